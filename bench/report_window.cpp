// Painting report windows and form layouts: a screen report of 10,000
// rows (three texts a line, a divider every tenth line) painted page by
// page from top to bottom into an offscreen QImage through the core's
// drawing calls, and a form of 500 objects (texts, fields, frames, lines)
// painted 100 times at zoom 2. The floor is plain Qt: QPainter drawing the
// same strings, rules and boxes straight at the same places. Ratio =
// floor time / ours (goal 0.8).
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "platform/osgui.h"
#include "platform/oswindows.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "forms/g4docmarks.h"
#include "forms/g4paintstandins.h"
#include "output/r4reppaint.h"
#include "output/r4screenlines.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "recordsbench.h"
#include "uibench.h"
#include "startup/m4global.h"
#include "values/m4val.h"
#include "vm/m4execarea.h"
#include "winmgr/w4contentrect.h"
#include "winmgr/w4window.h"

using namespace dictdecl;

namespace {

constexpr int kLines = 10000 / 3, kLineHeight = 15, kObjects = 500, kLayoutPaints = 100, kRounds = 5;
constexpr int kWidth = 800, kHeight = 620;

// The report's rows: per line an item code, a name and a right-aligned
// amount at the positions 0, 100 and 300 (the report sets no column
// table, so a column is its position); a divider under every tenth line.
void WriteReport(int wn) {
  StartScreenPrint(wn);
  for (int l = 0; l < kLines; l++) {
    const int32_t line = l * kLineHeight;
    const std::string n = std::to_string(l);
    ScreenRowArgs a;
    a.line = line;
    a.column = 0;
    a.text = "IT" + n;
    ScreenWrite(wn, a);
    a.column = 100;
    a.text = "Item number " + n + " of the stock list";
    ScreenWrite(wn, a);
    a.column = 300;
    a.right = true;
    a.text = std::to_string(l * 37 % 10000) + ".50";
    ScreenWrite(wn, a);
    if (l % 10 == 9) {
      ScreenRowArgs d;
      d.line = line + 6;
      d.kind = kScreenRowDivider;
      d.column = 0;
      d.column2 = 1;
      d.pattern = 2;
      ScreenWrite(wn, d);
    }
  }
  RedoRowbreak(wn);
}

// The floor's page: the same rows at the same places.
void PaintReportFloor(QPainter& p, int scroll, int height) {
  QFont font("Times");
  font.setPixelSize(12);
  p.setFont(font);
  p.setPen(Qt::black);
  const QFontMetrics m(font);
  for (int l = scroll / kLineHeight - 2; l < kLines && l * kLineHeight - scroll < height + 20; l++) {
    if (l < 0) continue;
    const int y = 20 + l * kLineHeight - scroll;
    const std::string n = std::to_string(l);
    p.drawText(QPoint(10, y), QString::fromStdString("IT" + n));
    p.drawText(QPoint(110, y), QString::fromStdString("Item number " + n + " of the stock list"));
    const QString amount = QString::fromStdString(std::to_string(l * 37 % 10000) + ".50");
    p.drawText(QPoint(310 - m.horizontalAdvance(amount), y), amount);
    if (l % 10 == 9) p.drawLine(10, y + 18, 490, y + 18);
  }
}

m4val Units(int n) {
  m4val v{};
  SetM4IntVal(&v, n);
  return v;
}

// A form of 500 objects on a grid of 20 by 25 cells of 30 by 36 units.
void FillForm(FileDesc2* reg, void* image) {
  for (int i = 0; i < kObjects; i++) {
    row r(reg);
    const int left = (i % 20) * 30, top = (i / 20) * 36;
    const int kinds[4] = {1, 4, 3, 2};
    r.set_integer("unitType", int16_t(kinds[i % 4]));
    r.set_val("unitH1", Units(left));
    r.set_val("unitV1", Units(top));
    r.set_val("unitH2", Units(left + 26));
    r.set_val("unitV2", Units(top + 14));
    hstring text;
    text.copyc(("Text " + std::to_string(i)).c_str());
    r.set_string("unitText", text);
    MatRowPut(reg, 0, image, i, r.get_dpr());
  }
}

void PaintFormFloor(QPainter& p) {
  QFont font("Helvetica");
  font.setPixelSize(12);
  p.setFont(font);
  p.fillRect(QRect(0, 0, 1200, 1820), Qt::white);
  p.setPen(Qt::black);
  for (int i = kObjects - 1; i >= 0; i--) {
    const int left = (i % 20) * 60, top = (i / 20) * 72 + 20;
    const QRect r(left, top, 52, 28);
    switch (i % 4) {
      case 0: p.drawText(r, Qt::AlignLeft, QString::fromStdString("Text " + std::to_string(i))); break;
      case 1:
        p.drawRect(r);
        p.drawText(r, Qt::AlignLeft, QString::fromStdString("Text " + std::to_string(i)));
        break;
      case 2: p.drawRect(r); break;
      default: p.drawLine(r.topLeft(), r.bottomRight()); break;
    }
  }
}

long Painted(const QImage& image) {
  long painted = 0;
  const QRgb white = QColor(Qt::white).rgb();
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) painted += image.pixel(x, y) != white;
  return painted;
}

}  // namespace

int main(int argc, char** argv) {
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_report_window", 0);
  (void)argc;
  StartRecordWindowBench();
  Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
           {RecordField, "Scaling", M4Int}, {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
  Declare({{RecordBegin, "DocVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Zoom", M4Int},
           {RecordField, "ShowGrid", M4Int}, {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
           {ArrayField, "unitType", M4Int}, {ArrayField, "unitH1", M4Val}, {ArrayField, "unitV1", M4Val},
           {ArrayField, "unitH2", M4Val}, {ArrayField, "unitV2", M4Val}, {ArrayField, "unitJust", M4Int},
           {ArrayField, "unitField", M4Int}, {ArrayField, "unitStyle", M4Str, 20},
           {ArrayField, "unitText", M4Str, 60}, {ArrayField, "unitNotFirst", M4Int},
           {ArrayField, "unitNotMiddle", M4Int}, {ArrayField, "unitNotLast", M4Int},
           {ArrayField, "unitNotSingle", M4Int}, {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
           {EndRecord}});
  SetWindowDefsFromObjectsOff(true);
  WindowBeginDef("RepWClass", 4, "Report", "");
  SetWRect(0, 0, kHeight, kWidth);
  Use2View("RcVc");
  EndWindowDef();
  WindowBeginDef("DocWClass", 11, "Layout", "");
  SetWRect(0, 0, 1820, 1200);
  Use2View("DocVc");
  EndWindowDef();
  recordsbench::CreateOursDb(start.folder, 16 << 20);
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }
  const int rep = OSOpenM4Window(-1, 0, "RepWClass", nullptr, 0, nullptr, nullptr, 0);
  benchratio::Check(rep > 0, "the report window opens");
  auto* repView = static_cast<QWidget*>(ViewForTab(rep, 0));
  benchratio::Check(repView != nullptr, "the report window has its view");
  // The report body's rectangle, as opening a report window sets it.
  SetRpRt(short(rep));
  WriteReport(rep);
  benchratio::Check(ScreenRepRows(rep).size() > 10000, "the report has its rows");
  acdesc* bar = WindowAcd(rep, FirstScrollbar(rep));
  benchratio::Check(bar != nullptr, "the report window scrolls");
  const int content = ScreenRepContentHeight(rep);

  benchratio::Table t("report windows: a 10,000-row report painted page by page, a 500-object form painted 100 times");
  {
    QImage ours(QSize(kWidth, kHeight), QImage::Format_ARGB32_Premultiplied);
    QImage floor(QSize(kWidth, kHeight), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> oursTimes, floorTimes;
    const int page = kHeight - 60;
    long oursPainted = 0, floorPainted = 0;
    for (int round = 0; round < kRounds; round++) {
      double t0 = benchratio::Now();
      for (int scroll = 0; scroll <= content; scroll += page) {
        ours.fill(Qt::white);
        QPainter p(&ours);
        QtDrawContext context(repView, &p);
        bar->scroll = scroll;
        SetThreadgWn(int16_t(rep));
        SetThreadgTn(0);
        UpSRep(short(rep), 20);
      }
      oursTimes.push_back(benchratio::Now() - t0);
      oursPainted = Painted(ours);
      t0 = benchratio::Now();
      for (int scroll = 0; scroll <= content; scroll += page) {
        floor.fill(Qt::white);
        QPainter p(&floor);
        PaintReportFloor(p, scroll, kHeight - 40);
      }
      floorTimes.push_back(benchratio::Now() - t0);
      floorPainted = Painted(floor);
    }
    if (oursPainted <= 10 || floorPainted <= 10)
      std::fprintf(stderr, "painted samples: ours %ld, Qt %ld\n", oursPainted, floorPainted);
    benchratio::Check(oursPainted > 10 && floorPainted > 10, "both painted the report's last page");
    t.SetGoal("report/pages", 0.8);
    t.AddPair("report/pages", "QPainter", benchratio::Percentile(oursTimes, 0.5),
              benchratio::Percentile(floorTimes, 0.5));
  }
  {
    const int doc = OSOpenM4Window(-1, 0, "DocWClass", nullptr, 0, nullptr, nullptr, 0);
    benchratio::Check(doc > 0, "the layout window opens");
    SetRpRt(short(doc));
    auto* docView = static_cast<QWidget*>(ViewForTab(doc, 0));
    benchratio::Check(docView != nullptr, "the layout window has its view");
    FileDesc2* reg = WindowFile(doc);
    benchratio::Check(reg != nullptr && GetRa(doc) != nullptr, "the layout window has its form");
    record form(reg, GetRa(doc), nullptr);
    form.set_integer("Zoom", 2);
    form.abandon();
    FillForm(reg, GetRa(doc));
    DocLayoutScale() = 2.0;
    DocViewMode() = -1;
    QImage ours(QSize(1200, 1820), QImage::Format_ARGB32_Premultiplied);
    QImage floor(QSize(1200, 1820), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> oursTimes, floorTimes;
    for (int round = 0; round < kRounds; round++) {
      double t0 = benchratio::Now();
      for (int i = 0; i < kLayoutPaints; i++) {
        ours.fill(Qt::white);
        QPainter p(&ours);
        QtDrawContext context(docView, &p);
        SetThreadgWn(int16_t(doc));
        SetThreadgTn(0);
        UpSDoc(GetThreadExec(), short(doc));
      }
      oursTimes.push_back(benchratio::Now() - t0);
      t0 = benchratio::Now();
      for (int i = 0; i < kLayoutPaints; i++) {
        floor.fill(Qt::white);
        QPainter p(&floor);
        PaintFormFloor(p);
      }
      floorTimes.push_back(benchratio::Now() - t0);
    }
    benchratio::Check(Painted(ours) > 1000 && Painted(floor) > 1000, "both painted the form");
    t.SetGoal("layout/paint", 0.8);
    t.AddPair("layout/paint", "QPainter", benchratio::Percentile(oursTimes, 0.5),
              benchratio::Percentile(floorTimes, 0.5));
  }
  t.Print();
  return 0;
}
