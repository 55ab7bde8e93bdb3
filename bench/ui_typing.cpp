// Typing into a native edit field under the desktop shell (Qt's offscreen
// platform): 10,000 key presses sent by QTest into a core window's edit
// field (its formatter checks each proposed text, its delegate hands each
// change to the core's field editor), against the same key presses into a
// bare QLineEdit. Every 50 keys both select their whole text, so that the
// text is typed over and stays within the field's length. Median of 5
// rounds each; ratio = bare QLineEdit's time / ours (goal 0.8: each key
// also passes the core's field rules).
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/osgui.h"
#include "platform/oswindows.h"
#include "amac/qt/qtwindow.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "uibench.h"
#include "controls/w4fields.h"
#include "defs/d8build.h"
#include "defs/d8controls.h"
#include "defs/d8keys.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4types.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kKeys = 10000;
constexpr int kRounds = 5;
const char kTyped[] = "abcdefghijklmnopqrstuvwxyz0123456789";

void Define() {
  StRc(ggp, nullptr, "TypingVc", 0, "", "", 0);
  Rec2Field(ggp, "Code", M4Str, 60, "", 0);
  Key2Begin("Code", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  EndRc(ggp);
  WindowBeginDef("TypingDClass", kWinRecord, "Typing", "");
  Use2View("TypingVc");
  Edit1Field(100, 20, 300, "Code", 3, "Code", 0, "");
  EndWindowDef();
}

double Type(QLineEdit* field) {
  const double start = benchratio::Now();
  for (int i = 0; i < kKeys; i++) {
    if (i % 50 == 0) field->selectAll();
    QTest::keyClick(field, kTyped[i % (sizeof kTyped - 1)]);
  }
  return benchratio::Now() - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  StartUiBenchCore();
  Define();
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }
  const int wn = OSOpenM4Window(-1, 0, "TypingDClass", nullptr, 0, nullptr, nullptr, 0);
  TarnoWindow* window = NativeWindowOf(wn);
  auto* ours = window ? window->findChild<QLineEdit*>(QStringLiteral("field_0")) : nullptr;
  if (!ours) {
    std::fprintf(stderr, "the typing window has no field\n");
    return 1;
  }
  SetRs(wn, kRsNew);
  window->show();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window)) {
    std::fprintf(stderr, "the typing window does not become active\n");
    return 1;
  }
  ours->setFocus();
  QLineEdit bare;
  bare.show();

  std::vector<double> oursTimes, bareTimes;
  for (int round = 0; round < kRounds; round++) {
    oursTimes.push_back(Type(ours));
    bareTimes.push_back(Type(&bare));
  }
  // Both typed the same keys, and the core's editor holds what the field
  // shows.
  benchratio::Check(ours->text() == bare.text(), "the two fields hold the same text");
  benchratio::Check(EFText(wn) == ours->text().toStdString(),
                    "the core's editor follows the field (" + EFText(wn) + " / " + ours->text().toStdString() + ")");
  benchratio::Table table("10,000 key presses into an edit field under the desktop shell (offscreen), median of 5");
  table.SetGoal("ui_typing", 0.8);
  table.AddPair("ui_typing/keys-10000", "bare QLineEdit", Median(oursTimes), Median(bareTimes));
  table.Print();
  return 0;
}
