// Field editing and matrix rows against a toolkit doing the same work.
// (a) 100,000 edit cycles: enter a field, type five keys, leave it (the
// text parsed into a decimal, a date or a text field in turn), against
// Qt 6 offscreen typing the same keys into a QLineEdit (a QDoubleValidator
// on the decimal) and converting the text on leaving (toDouble,
// QDate::fromString, a copy). Headless: no drawing on our side.
// (b) 10,000 rounds of inserting a row, deleting it and cutting trailing
// blank rows on a 2,000-row matrix, against QStandardItemModel insertRow,
// removeRow and a blank scan of the same rows. Goal ratio 1.0 for both.
#include <QApplication>
#include <QDate>
#include <QDoubleValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/oswindows.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "uibench.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "defs/d8build.h"
#include "defs/d8controls.h"
#include "defs/d8keys.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4types.h"
#include "records/m4fields.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "defs/d8lookup.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kCycles = 100000;
constexpr int kRowRounds = 10000;
constexpr int kRows = 2000;
const int kRounds = getenv("CTLBENCH_ROUNDS") ? atoi(getenv("CTLBENCH_ROUNDS")) : 3;

const char* const kKeys[3] = {"12.50", "15.12", "Bolts"};

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void Define() {
  StRc(ggp, nullptr, "BenchIVVc", 0, "", "", 0);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Sum", M4Val, 0, "", 0);
  Rec2Field(ggp, "InvDate", M4Date, 0, "", 0);
  Rec2Field(ggp, "Comment", M4Str, 60, "", 0);
  Rec2Field(ggp, "Math", M4Matrix, 0, "", 0);
  StAr("Rows", 1);
  Ar2Field(ggp, "ArtCode", M4Str, 20, "");
  Ar2Field(ggp, "Quant", M4Val, 0, "");
  EndAr();
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  EndRc(ggp);
  WindowBeginDef("BenchIVDClass", kWinRecord, "Bench", "");
  Use2View("BenchIVVc");
  Edit1Field(100, 20, 120, "Sum", 3, "Sum", 0, "");
  Edit1Field(100, 40, 120, "Date", 3, "InvDate", 0, "");
  Edit1Field(100, 60, 200, "Comment", 3, "Comment", 0, "");
  MatrixBegin(4, 120, -10, -40, 30000);
  Mc3(1, 60, -1, 3, -1, "ArtCode", 0, "", "Item", 0, 0);
  Mc3(1, 60, -1, 3, -1, "Quant", 0, "", "Qty", 0, 0);
  EndWindowDef();
}

double OursEdit(int w, const int* fields) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCycles; i++) {
    const int k = i % 3;
    EFGoto2(short(w), short(fields[k]), 1);
    for (const char* p = kKeys[k]; *p; p++) M4EditKey(w, static_cast<unsigned char>(*p));
    EFDesel(w);
  }
  return Seconds(start);
}

double QtEdit(QLineEdit* lines) {
  double sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCycles; i++) {
    const int k = i % 3;
    QLineEdit& line = lines[k];
    line.selectAll();
    for (const char* p = kKeys[k]; *p; p++) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(*p)));
      QApplication::sendEvent(&line, &press);
    }
    if (k == 0) sink += line.text().toDouble();
    if (k == 1) sink += QDate::fromString(line.text(), "dd.MM").day();
    if (k == 2) sink += line.text().size();
  }
  if (sink < 0) std::puts("");
  return Seconds(start);
}

double OursRows(int w) {
  const auto start = std::chrono::steady_clock::now();
  int blank = 0;
  for (int i = 0; i < kRowRounds; i++) {
    InsertRow(w, kRows / 2, 1);
    MatDelRow(w, kRows / 2);
    MatTestRows(nullptr, w, &blank);
  }
  return Seconds(start);
}

double QtRows(QStandardItemModel& model) {
  const auto start = std::chrono::steady_clock::now();
  int last = 0;
  for (int i = 0; i < kRowRounds; i++) {
    model.insertRow(kRows / 2);
    model.removeRow(kRows / 2);
    for (int r = model.rowCount() - 1; r >= 0; r--) {
      const QStandardItem* a = model.item(r, 0);
      const QStandardItem* b = model.item(r, 1);
      if ((a && !a->text().isEmpty()) || (b && !b->text().isEmpty())) {
        last = r;
        break;
      }
    }
  }
  if (last < 0) std::puts("");
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  StartUiBenchCore();
  Define();
  QApplication app(argc, argv);

  const int w = WOpen("BenchIVDClass", nullptr, 0, 0, nullptr);
  if (w <= 0) {
    std::fprintf(stderr, "the bench window does not open\n");
    return 1;
  }
  SetRs(w, kRsNew);
  FileDesc2* reg = WindowFile(w);
  int fields[3] = {0, 0, 0};
  const char* names[3] = {"Sum", "InvDate", "Comment"};
  for (int cn = 0; cn < WdCnt(short(w), kR4Controls); cn++) {
    const Cdesc* cd = GetCdescp(short(w), short(cn));
    for (int k = 0; k < 3; k++)
      if (cd->kind == k4EditField && cd->fieldOffset == F4GetOff(reg, names[k])) fields[k] = cn + 1;
  }
  for (int r = 0; r < kRows; r++) InsertRow(w, r, 1);
  char* rows = reinterpret_cast<char*>(MatGeth(w));
  const int artCode = RecordRowFieldNumber(reg, "ArtCode");
  const unsigned char code[] = "\x03" "A01";
  for (int r = 0; r < kRows; r++) F3RowSet(reg, rows + int64_t(r) * WindowMatrix(w)->rowLength, artCode, code);

  QLineEdit lines[3];
  lines[0].setValidator(new QDoubleValidator(&lines[0]));
  QStandardItemModel model(kRows, 2);
  for (int r = 0; r < kRows; r++) model.setItem(r, 0, new QStandardItem("A01"));

  benchratio::Table table("Field editing and matrix rows against Qt 6 offscreen", kRounds);
  table.SetGoal("controls/edit", 1.0);
  table.SetGoal("controls/rows", 1.0);
  for (int round = 1; round <= kRounds; round++) {
    table.AddPair("controls/edit-100000", "Qt 6", OursEdit(w, fields), QtEdit(lines));
    table.AddPair("controls/rows-10000", "Qt 6", OursRows(w), QtRows(model));
  }
  table.Print();
  return 0;
}
