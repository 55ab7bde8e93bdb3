// Keys and menus of the window shell against the toolkit they sit behind.
// (a) 1,000,000 key events (Tab, Shift+Tab, the four arrows, Command+S
// with a matching short key and Command+Q without one) routed by the core
// in a record window with 40 fields and a 20-row matrix (window key
// commands, then the navigation keys, then the window's own keys), against
// Qt delivering the same key presses to a focused QLineEdit (offscreen).
// Return is left out: in a record window it stores the record.
// (b) 100,000 menu updates for a front window that changes each time (a
// stored record, a new record, a list), each item's state computed from
// the window, against a Qt program setting the enabled state of 80
// QActions. Median of 5 rounds; ratio = Qt's time / ours (goals: (a) 1.0,
// (b) 0.5).
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/osmenus.h"
#include "amac/shellwindows.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "commands/w4keys.h"
#include "commands/w4menukeys.h"
#include "commands/w4menus.h"
#include "controls/w4fields.h"
#include "defs/d8build.h"
#include "defs/d8controls.h"
#include "defs/d8keys.h"
#include "defs/d8langtable.h"
#include "defs/d8matrix.h"
#include "defs/d8menus.h"
#include "defs/d8windef.h"
#include "engine/d4types.h"
#include "uibench.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

const int kKeyEvents = getenv("SHELL_KEYS_EVENTS") ? atoi(getenv("SHELL_KEYS_EVENTS")) : 1000000;
const int kMenuUpdates = getenv("SHELL_KEYS_MENUS") ? atoi(getenv("SHELL_KEYS_MENUS")) : 100000;
constexpr int kRounds = 5;

struct Key {
  uint32_t code;
  bool shift, command;
  Qt::Key qt;
  Qt::KeyboardModifiers mods;
};
const Key kKeys[] = {
    {9, false, false, Qt::Key_Tab, Qt::NoModifier},
    {9, true, false, Qt::Key_Backtab, Qt::ShiftModifier},
    {0xF701, false, false, Qt::Key_Down, Qt::NoModifier},
    {0xF700, false, false, Qt::Key_Up, Qt::NoModifier},
    {0xF703, false, false, Qt::Key_Right, Qt::NoModifier},
    {0xF702, false, false, Qt::Key_Left, Qt::NoModifier},
    {'s', false, true, Qt::Key_S, Qt::ControlModifier},
    {'q', false, true, Qt::Key_Q, Qt::ControlModifier},
};
constexpr int kKeyKinds = sizeof kKeys / sizeof kKeys[0];

void Define() {
  StRc(ggp, nullptr, "KeysVc", 0, "", "", 0);
  for (int i = 0; i < 40; i++) Rec2Field(ggp, ("F" + std::to_string(i)).c_str(), M4Str, 20, "", 0);
  StAr("Rows", 0);
  Ar2Field(ggp, "A", M4Str, 20, "");
  Ar2Field(ggp, "B", M4Str, 20, "");
  EndAr();
  Key2Begin("F0", 1, 0, 1, 0, -1);
  Key2Seg("F0");
  EndRc(ggp);
  WindowBeginDef("KeysDClass", kWinRecord, "Keys", "");
  SetWRect(20, 40, 820, 900);
  Use2View("KeysVc");
  for (int i = 0; i < 40; i++) {
    const std::string f = "F" + std::to_string(i);
    Edit1Field(100 + 250 * (i % 2), 20 + 16 * (i / 2), 120, f.c_str(), 1, f.c_str(), 0, "");
  }
  MatrixBegin(4, 400, -10, -40, 20);
  Mc3(0, 60, -1, 3, -1, "A", 0, "", "A", 0, 0);
  Mc3(1, 60, -1, 3, -1, "B", 0, "", "B", 0, 0);
  EndWindowDef();
  WindowBeginDef("KeysLClass", kWinList, "Keys", "");
  Use2View("KeysVc");
  EndWindowDef();
}

void Menus() {
  LangStructType* eng = FindLangTable("ENG", true, true, false);
  SetThreadCurLangStruct(eng);
  SetThreadLangStruct(eng);
  const int sizes[][2] = {{2, 12}, {3, 12}, {4, 21}, {5, 6}, {6, 4}};
  int total = 0;
  for (const auto& m : sizes) {
    StartNrMenu(m[0], ("Menu " + std::to_string(m[0])).c_str());
    for (int id = 1; id <= m[1]; id++) {
      // File's Command+S item has a command id nothing carries out.
      const int key = m[0] == 2 && id == 1 ? 'S' : 0;
      MenuItem(("Item " + std::to_string(id)).c_str(), key, m[0] == 2 && id == 1 ? 99 : id, 0);
    }
    M4EndMenu();
    total += m[1];
  }
  SetupMenus(0);
  benchratio::Check(total == 55, "the menus hold their items");
}

bool Route(int wn, const Key& k) {
  if (k.command && DoWindowKeyCommand(wn, int32_t(k.code))) return true;
  if (M4GenNavKeys(wn, int32_t(k.code), k.shift, false)) return true;
  return HandleDKey(int16_t(wn), int32_t(k.code), k.shift, false, k.command) != 0;
}

double OursKeys(int wn) {
  const double start = benchratio::Now();
  for (int i = 0; i < kKeyEvents; i++) (void)Route(wn, kKeys[i % kKeyKinds]);
  return benchratio::Now() - start;
}

double QtKeys(QLineEdit* edit) {
  const double start = benchratio::Now();
  for (int i = 0; i < kKeyEvents; i++) {
    const Key& k = kKeys[i % kKeyKinds];
    QKeyEvent press(QEvent::KeyPress, k.qt, k.mods);
    QApplication::sendEvent(edit, &press);
    if (!edit->hasFocus()) edit->setFocus();
  }
  return benchratio::Now() - start;
}

double OursMenus(const int* windows, int count) {
  const double start = benchratio::Now();
  for (int i = 0; i < kMenuUpdates; i++) AdjustMenus(windows[i % count]);
  return benchratio::Now() - start;
}

double QtMenus(std::vector<QAction*>& actions) {
  const double start = benchratio::Now();
  for (int i = 0; i < kMenuUpdates; i++) {
    const int kind = i % 3;
    for (size_t a = 0; a < actions.size(); a++) actions[a]->setEnabled(((a + size_t(kind)) % 3) != 0);
  }
  return benchratio::Now() - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  StartUiBenchCore();
  QApplication app(argc, argv);
  // A control kind the native windows do not draw yet is noted, not shown
  // in an alert that waits for the user.
  gShellStubAlert = [](const std::string&) {};
  Define();
  Menus();
  const int stored = WOpen("KeysDClass", nullptr, 0, 0, nullptr);
  const int fresh = WOpen("KeysDClass", nullptr, 0, 0, nullptr);
  const int list = WOpen("KeysLClass", nullptr, 0, 0, nullptr);
  benchratio::Check(stored > 0 && fresh > 0 && list > 0, "the windows open");
  SetRs(stored, kRsChanged);
  SetRs(fresh, kRsNew);
  benchratio::Check(EFGoto(short(stored), 1, 1), "the record window has a field to start in");

  QWidget form;
  QLineEdit edit(&form), other(&form);
  form.show();
  edit.setFocus();
  QMenu menus[5];
  std::vector<QAction*> actions;
  for (int i = 0; i < 80; i++) actions.push_back(menus[i % 5].addAction(QString("Item %1").arg(i)));

  std::vector<double> oursKeys, qtKeys, oursMenus, qtMenus;
  const int windows[] = {stored, fresh, list};
  for (int round = 0; round < kRounds; round++) {
    oursKeys.push_back(OursKeys(stored));
    qtKeys.push_back(QtKeys(&edit));
    oursMenus.push_back(OursMenus(windows, 3));
    qtMenus.push_back(QtMenus(actions));
  }
  benchratio::Table table("Keys and menus of the window shell (Qt offscreen), median of 5");
  table.SetGoal("shell_keys/keys", 1.0);
  table.SetGoal("shell_keys/menus", 0.5);
  table.AddPair("shell_keys/keys-1000000", "Qt key delivery to a QLineEdit", Median(oursKeys), Median(qtKeys));
  table.AddPair("shell_keys/menus-100000", "Qt 80 QAction::setEnabled", Median(oursMenus), Median(qtMenus));
  table.Print();
  return 0;
}
