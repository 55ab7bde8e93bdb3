// The report designer's work on a large definition: 2,000 rows (20 sets of
// 10 lines with 9 fields each) re-sorted and laid out again after each of
// 1,000 single-field moves, and the sections pane painted 100 times into an
// offscreen 1200 x 1820 QImage through the core's drawing calls. The floor
// is plain Qt and the standard library: one std::stable_sort with the same
// comparison per move, and QPainter drawing the same boxes, lines and
// texts straight. Ratio = floor time / ours (goal 0.8).
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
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
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "forms/g4repgenlayout.h"
#include "forms/g4repgenpaint.h"
#include "forms/g4reporder.h"
#include "records/m4companies.h"
#include "recordsbench.h"
#include "uibench.h"
#include "startup/m4global.h"
#include "values/m4val.h"
#include "vm/m4execarea.h"
#include "winmgr/w4window.h"

using namespace dictdecl;

namespace {

constexpr int kSets = 20, kLines = 10, kFieldsPerLine = 9, kMoves = 1000, kPaints = 100, kRounds = 5;

RepGenView BigDefinition() {
  RepGenView v;
  v.baseWidth = 1100;
  for (int s = 0; s < kSets; s++) {
    RepGenRowType set;
    set.type = kRgRegister;
    set.left = s;
    set.right = 1;
    set.cond2 = "ItemVc";
    set.cond1 = "it" + std::to_string(s);
    v.rows.push_back(set);
    RepGenRowType section;
    section.type = kRgSection;
    section.setNo = int16_t(s);
    section.kind = 1;
    v.rows.push_back(section);
    for (int l = 0; l < kLines; l++) {
      RepGenRowType line;
      line.type = kRgRow;
      line.setNo = int16_t(s);
      line.sectNo = 1;
      line.lineNo = l;
      SetM4IntVal(&line.height, 15);
      v.rows.push_back(line);
      for (int f = 0; f < kFieldsPerLine; f++) {
        RepGenRowType field;
        field.type = kRgField;
        field.setNo = int16_t(s);
        field.sectNo = 1;
        field.lineNo = l;
        field.left = 10 + f * 120;
        field.right = field.left + 100;
        field.cond1 = "Field " + std::to_string(f);
        v.rows.push_back(field);
      }
    }
  }
  return v;
}

// One move: the field's Left and Right one point along (back and forth),
// refused when it would overlap.
void MoveField(RepGenView& v, int move) {
  const int index = 2 + (move * 37) % int(v.rows.size() - 2);
  RepGenRowType& r = v.rows[size_t(index)];
  if (!RepGenIsFieldRow(r.type)) return;
  RepGenRowType moved = r;
  const int delta = move % 2 ? -1 : 1;
  moved.left += delta;
  moved.right += delta;
  if (!RepGenOverlapTest(v, index, moved)) r = moved;
}

// The sections pane as UpdateRepGenD lays it out, drawn into the window.
void PaintSections(short wn, const RepGenView& v) {
  M4Rect pos{2, 1, 1820, 1200};
  int lowest = -1, highest = -1;
  RepGenMaxSet(v, &lowest, &highest);
  ScreenIntRepGen2(wn, v, &pos, -1, kRgReportStart);
  ScreenIntRepGen2(wn, v, &pos, -1, kRgReportEnd);
  for (int set = lowest; set <= highest && set >= 0; set++) {
    if (RepGenSetDefined(v, set)) ScreenIntRepGen2(wn, v, &pos, short(set), 0);
    for (short kind = 1; kind <= 3; kind++) ScreenIntRepGen2(wn, v, &pos, short(set), kind);
  }
}

// The floor: the same headers, frames and texts with QPainter.
void PaintFloor(QPainter& p, const RepGenView& v) {
  QFont font = QApplication::font();
  font.setPixelSize(9);
  p.setFont(font);
  const QColor header(235, 235, 235);
  int top = 2;
  for (size_t i = 0; i < v.rows.size(); i++) {
    const RepGenRowType& s = v.rows[i];
    if (s.type != kRgSection) continue;
    p.fillRect(QRect(1, top, 1100, 17), header);
    p.setPen(Qt::black);
    p.drawText(QPoint(16, top + 12), QStringLiteral("Section"));
    int y = 21;
    for (size_t j = i + 1; j < v.rows.size(); j++) {
      const RepGenRowType& r = v.rows[j];
      if (!RepGenIsSectionItem(r.type) || r.setNo != s.setNo) break;
      if (RepGenIsFieldRow(r.type)) {
        const QRect box(1 + r.left, top + y - 18, r.right - r.left + 1, 15);
        p.setPen(Qt::black);
        p.drawRect(box);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(r.cond1));
      } else if (r.type == kRgRow) {
        y += 16;
      }
    }
    top += y;
  }
  p.fillRect(QRect(1, top, 1100, 8), QColor(200, 200, 255));
}

}  // namespace

int main(int argc, char** argv) {
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_designer", 0);
  (void)argc;
  StartRecordWindowBench();
  Declare({{RecordBegin, "DbVc"}, {RecordField, "code", M4Str, 20}, {MainKeyBegin, "code"}, {KeySegment, "code"},
           {EndRecord}});
  SetWindowDefsFromObjectsOff(true);
  WindowBeginDef("RepGenDClass", 0, "Designer", "");
  SetWRect(0, 0, 1200, 1820);
  Use2View("DbVc");
  EndWindowDef();
  recordsbench::CreateOursDb(start.folder, 16 << 20);
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }
  const int wn = OSOpenM4Window(-1, 0, "RepGenDClass", nullptr, 0, nullptr, nullptr, 0);
  benchratio::Check(wn > 0, "the designer window opens");
  auto* view = static_cast<QWidget*>(ViewForTab(wn, 0));
  benchratio::Check(view != nullptr, "the designer window has its view");
  SetThreadgWn(int16_t(wn));
  SetThreadgTn(0);

  benchratio::Table t("report designer: 1,000 field moves on 2,000 rows re-sorted, 100 paints of the sections pane");
  // Moves, each followed by the canonical sort and the overlap test.
  {
    const RepGenView base = BigDefinition();
    std::vector<double> ours, floor;
    for (int round = 0; round < kRounds; round++) {
      RepGenView v = base;
      double t0 = benchratio::Now();
      for (int m = 0; m < kMoves; m++) {
        MoveField(v, m);
        SortRepGenRows(v);
      }
      ours.push_back(benchratio::Now() - t0);
      RepGenView f = base;
      t0 = benchratio::Now();
      for (int m = 0; m < kMoves; m++) {
        MoveField(f, m);
        std::stable_sort(f.rows.begin(), f.rows.end(),
                         [](const RepGenRowType& a, const RepGenRowType& b) { return RepGenRowComp(a, b) < 0; });
      }
      floor.push_back(benchratio::Now() - t0);
    }
    t.SetGoal("designer/moves", 0.8);
    t.AddPair("designer/moves", "std::stable_sort", benchratio::Percentile(ours, 0.5),
              benchratio::Percentile(floor, 0.5));
  }
  // Paints.
  {
    const RepGenView v = BigDefinition();
    const QSize size(1200, 1820);
    QImage ours(size, QImage::Format_ARGB32_Premultiplied), floor(size, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> oursTimes, floorTimes;
    for (int round = 0; round < kRounds; round++) {
      double t0 = benchratio::Now();
      for (int i = 0; i < kPaints; i++) {
        ours.fill(Qt::white);
        QPainter p(&ours);
        QtDrawContext context(view, &p);
        PaintSections(short(wn), v);
      }
      oursTimes.push_back(benchratio::Now() - t0);
      t0 = benchratio::Now();
      for (int i = 0; i < kPaints; i++) {
        floor.fill(Qt::white);
        QPainter p(&floor);
        PaintFloor(p, v);
      }
      floorTimes.push_back(benchratio::Now() - t0);
    }
    long painted = 0;
    const QRgb white = QColor(Qt::white).rgb();
    for (int y = 0; y < ours.height(); y += 4)
      for (int x = 0; x < ours.width(); x += 4) painted += ours.pixel(x, y) != white;
    benchratio::Check(painted > 1000, "the designer painted its sections");
    t.SetGoal("designer/paint", 0.8);
    t.AddPair("designer/paint", "QPainter", benchratio::Percentile(oursTimes, 0.5),
              benchratio::Percentile(floorTimes, 0.5));
  }
  t.Print();
  return 0;
}
