// The planner views painted through the core on Qt (offscreen): a week view
// with 700 time boxes, a month resource planner of 200 rows x 31 days with
// 2,000 bars, and a pipeline of 20 columns x 200 cards. Each round loads
// the view's buffer (as the scripts hand it over) and paints it into a
// QImage. The floor draws the same rectangles, lines and texts straight
// with QPainter onto a QImage of the same size: the calls the core's paint
// made (a time box as its fill and edge lines), recorded once and
// replayed. Both images are compared before the
// timing. Median of 5 rounds each; ratio = floor time / ours (goal 0.8).
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "platform/osdraw.h"
#include "platform/osgui.h"
#include "platform/oswindows.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "pixeldigest.h"
#include "controls/w4ctlstate.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "planner/p4calviews.h"
#include "planner/p4hitgeom.h"
#include "planner/p4load.h"
#include "planner/p4paintprims.h"
#include "planner/p4pipecells.h"
#include "planner/p4pipeline.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "recordsbench.h"
#include "uibench.h"
#include "startup/m4global.h"
#include "startup/m4palette.h"
#include "vm/m4execarea.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"
#include "planner/p4criteria.h"

using namespace dictdecl;

namespace {

constexpr int kPaints = 20;
constexpr int kRounds = 5;

void PutLong(std::vector<uint8_t>* b, int32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(uint32_t(v) >> s));
}
void Put16(std::vector<uint8_t>* b, int v) {
  b->push_back(uint8_t(v >> 8));
  b->push_back(uint8_t(v));
}
void PutText(std::vector<uint8_t>* b, const std::string& s) {
  b->push_back(uint8_t(s.size()));
  b->insert(b->end(), s.begin(), s.end());
}
// A pipeline string: length, bytes, a pad byte after an odd length.
void PutPipeString(std::vector<uint8_t>* b, const std::string& s) {
  PutLong(b, int32_t(s.size()));
  b->insert(b->end(), s.begin(), s.end());
  if (s.size() % 2) b->push_back(0);
}

// The week: one group a day of 100 boxes, each an hour long, spread over
// the day in 17 units an hour.
std::vector<uint8_t> WeekBoxes() {
  std::vector<uint8_t> b;
  PutLong(&b, 1);
  for (int day = 0; day < 7; day++) {
    PutLong(&b, 0);
    PutLong(&b, 100);
    for (int i = 0; i < 100; i++) {
      for (int32_t v : {day * 100 + i + 1, 0, (i % 24) * 17, 17, i % 20 + 1, 0}) PutLong(&b, v);
      PutText(&b, "Visit " + std::to_string(i));
    }
  }
  return b;
}

// 200 resources with ten bars each over 31 days (one unit a pixel).
std::vector<uint8_t> Reservations() {
  std::vector<uint8_t> b;
  PutLong(&b, 200);
  PutLong(&b, 0);
  for (int row = 0; row < 200; row++) {
    PutLong(&b, 10);
    PutLong(&b, 0);
    PutText(&b, "Room " + std::to_string(row + 1));
    PutLong(&b, 0);
    for (int k = 0; k < 10; k++) {
      const int start = k * 70 + (row % 5) * 4;
      for (int32_t v : {0, 1, start, start + 50, (k % 2 ? -1 : 1) * (k + 2), 0}) PutLong(&b, v);
      PutText(&b, "Guest " + std::to_string(k));
    }
  }
  return b;
}

std::vector<uint8_t> DayInfo() {
  std::vector<uint8_t> b;
  for (int d = 0; d < 31; d++) {
    b.push_back(3);
    b.push_back(d % 7 >= 5 ? 1 : 0);
    b.push_back(uint8_t(9 + d / 7));
  }
  return b;
}

std::vector<uint8_t> Pipeline() {
  std::vector<uint8_t> b;
  PutLong(&b, 20);
  PutLong(&b, 200);
  for (int c = 0; c < 20; c++) {
    for (const std::string& s : {"Stage " + std::to_string(c), std::string("1,200"), std::string("sum"),
                                 std::string("12"), std::string("count")})
      PutPipeString(&b, s);
    PutLong(&b, c % 10 + 1);
    PutLong(&b, 200);
  }
  for (int c = 0; c < 20; c++)
    for (int r = 0; r < 200; r++) {
      PutLong(&b, 1);
      PutLong(&b, c * 1000 + r);
      for (const std::string& s : {"Deal " + std::to_string(r), std::string("5,000"), std::string("Customer"),
                                   std::string("AB")})
        PutPipeString(&b, s);
      PutLong(&b, r % 4);
      Put16(&b, r % 3 == 0);
      PutLong(&b, 0);
      Put16(&b, 1 + r % 28);
      Put16(&b, 5);
      Put16(&b, 2024);
      Put16(&b, 0);
      PutLong(&b, 0);
    }
  return b;
}

// The pipeline's cells of the board, each in its 240 x 87 slot of a view of
// 5 columns by 9 rows under the headers (later cards over earlier ones).
void PaintPipeline(int wn) {
  for (int c = 0; c < CountColumnGridCols(wn); c++) {
    pipeline_headeritem h;
    if (!GetPipelineHeaderItem(wn, c, &h)) continue;
    const int16_t x = int16_t((c % 5) * 240);
    PaintWFOHeaderCell(short(wn), h.colnr, M4Rect{0, x, 60, int16_t(x + 238)}, hstring().copyc(h.caption.c_str()),
                       hstring().copyc(h.value1.c_str()), hstring().copyc(h.comment1.c_str()),
                       hstring().copyc(h.value2.c_str()), hstring().copyc(h.comment2.c_str()), h.prevColnr);
  }
  for (int c = 0; c < CountColumnGridCols(wn); c++)
    for (int r = 0; r < CountColumnGridRows(wn); r++) {
      pipeline_item it;
      if (!GetPipelineItem(wn, r, c, &it)) continue;
      const int16_t x = int16_t((c % 5) * 240), y = int16_t(62 + (r % 9) * 87);
      PaintWFOCell(short(wn), M4Rect{y, x, int16_t(y + 85), int16_t(x + 238)}, hstring().copyc(it.caption.c_str()),
                   hstring().copyc(it.value.c_str()), hstring().copyc(it.customer.c_str()),
                   hstring().copyc(it.user.c_str()), hstring().copyc(it.date.c_str()), r, it.iconno, it.unread);
    }
}

// One drawing step of the floor.
struct FloorOp {
  enum Kind { kFill, kLine, kFrame, kText, kTextRect } kind = kFill;
  QColor colour;
  QRect rect;
  QLine line;
  QString text;
  bool right = false;
};

QColor PatternColour(int pattern) {
  int r = 0, g = 0, b = 0;
  SetM4RGB(pattern, &r, &g, &b);
  return QColor(r >> 8, g >> 8, b >> 8);
}

QRect RectOf(const OSDrawCall& c) {
  return QRect(QPoint(c.points[1], c.points[0]), QPoint(c.points[3] - 1, c.points[2] - 1));
}

// The core's calls of one paint as the floor's steps; the kinds the floor
// does not draw are counted.
std::vector<FloorOp> Record(const std::function<void()>& paint, std::map<std::string, int>* skipped) {
  std::vector<OSDrawCall> calls;
  SetOSDrawSink([&](const OSDrawCall& c) { calls.push_back(c); });
  paint();
  SetOSDrawSink(OSDrawSink());
  std::vector<FloorOp> ops;
  int penH = 0, penV = 0;
  for (const OSDrawCall& c : calls) {
    if (c.depth != 0) continue;
    FloorOp op;
    op.colour = PatternColour(c.pattern);
    if (c.kind == "MoveM4To" && c.points.size() >= 2) {
      penH = c.points[0];
      penV = c.points[1];
      continue;
    }
    if (c.kind == "LineM4To" && c.points.size() >= 2) {
      op.kind = FloorOp::kLine;
      op.line = QLine(penH, penV, c.points[0], c.points[1]);
      penH = c.points[0];
      penV = c.points[1];
    } else if (c.kind == "TimeM4Rect" && c.points.size() >= 4) {
      // A time box: its fill and the light and dark lines of its edges.
      op.kind = FloorOp::kFill;
      op.rect = RectOf(c);
      ops.push_back(op);
      const QRect r = op.rect;
      const QColor light = op.colour.lighter(150), dark = op.colour.darker(150);
      for (const auto& [line, colour] : {std::pair{QLine(r.left(), r.top() - 1, r.right(), r.top() - 1), light},
                                         std::pair{QLine(r.left(), r.top() - 1, r.left(), r.bottom()), light},
                                         std::pair{QLine(r.left(), r.bottom(), r.right(), r.bottom()), dark},
                                         std::pair{QLine(r.right(), r.top() - 1, r.right(), r.bottom() - 1), dark}}) {
        FloorOp edge;
        edge.kind = FloorOp::kLine;
        edge.line = line;
        edge.colour = colour;
        ops.push_back(edge);
      }
      continue;
    } else if ((c.kind == "FillM4Rect" || c.kind == "FillM4Oval") && c.points.size() >= 4) {
      op.kind = FloorOp::kFill;
      op.rect = RectOf(c);
    } else if (c.kind.rfind("FrameM4Rect", 0) == 0 && c.points.size() >= 4) {
      op.kind = FloorOp::kFrame;
      op.rect = RectOf(c);
    } else if (c.kind.find("String") != std::string::npos && c.kind.rfind("Draw", 0) == 0 && c.points.size() >= 2) {
      op.kind = FloorOp::kText;
      op.rect = QRect(c.points[0], c.points[1], 0, 0);
      op.text = QString::fromUtf8(c.text.c_str());
      op.right = c.flags == 1;
      op.colour = Qt::black;
    } else if ((c.kind == "OSG1_FillRect" || c.kind == "OSG1_FillRoundRect") && c.points.size() >= 4) {
      op.kind = FloorOp::kFill;
      op.rect = RectOf(c);
    } else if (c.kind == "OSG1_DrawLine" && c.points.size() >= 4) {
      op.kind = FloorOp::kLine;
      op.line = QLine(c.points[1], c.points[0], c.points[3], c.points[2]);
    } else if (c.kind == "OSG1_DrawTextRect" && c.points.size() >= 4) {
      op.kind = FloorOp::kTextRect;
      op.rect = RectOf(c);
      op.text = QString::fromUtf8(c.text.c_str());
    } else {
      // The pen and the drawing brackets only set state.
      if (c.kind != "PenM4Pat" && c.kind != "OSG1_StartDrawing" && c.kind != "OSG1_EndDrawing") (*skipped)[c.kind]++;
      continue;
    }
    ops.push_back(op);
  }
  return ops;
}

void PaintFloor(QPainter& p, const std::vector<FloorOp>& ops) {
  QFont font = QApplication::font();
  font.setPixelSize(11);
  p.setFont(font);
  const QFontMetrics metrics(font);
  for (const FloorOp& op : ops) {
    switch (op.kind) {
      case FloorOp::kFill: p.fillRect(op.rect, op.colour); break;
      case FloorOp::kFrame:
        p.setPen(QPen(op.colour, 0));
        p.drawRect(op.rect);
        break;
      case FloorOp::kLine:
        p.setPen(QPen(op.colour, 0));
        p.drawLine(op.line);
        break;
      case FloorOp::kText: {
        p.setPen(op.colour);
        const int x = op.right ? op.rect.left() - metrics.horizontalAdvance(op.text) : op.rect.left();
        p.drawText(QPoint(x, op.rect.top()), op.text);
        break;
      }
      case FloorOp::kTextRect:
        p.setPen(op.colour);
        p.drawText(op.rect, Qt::AlignLeft | Qt::AlignVCenter, op.text);
        break;
    }
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The share of pixels painted (not white) in either image that differ in
// whether they are painted.
double PaintedDifference(const QImage& a, const QImage& b) {
  long painted = 0, differ = 0;
  const QRgb white = QColor(Qt::white).rgb();
  for (int y = 0; y < a.height(); y++)
    for (int x = 0; x < a.width(); x++) {
      const bool pa = a.pixel(x, y) != white, pb = b.pixel(x, y) != white;
      painted += pa || pb;
      differ += pa != pb;
    }
  return painted ? double(differ) / double(painted) : 1.0;
}

struct View {
  const char* name;
  int wn;
  std::function<void()> load;
  std::function<void()> paint;
};

}  // namespace

int main(int argc, char** argv) {
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_planner_paint", 0);
  (void)argc;
  StartRecordWindowBench();
  Declare({{RecordBegin, "PbVc"}, {RecordField, "code", M4Str, 20}, {RecordField, "sStartDate", M4Date},
           {RecordField, "f1", M4Str, 60}, {RecordField, "AccSpec", M4Int}, {RecordField, "flags[20]", M4Int},
           {RecordField, "long1", M4Long}, {MainKeyBegin, "code"}, {KeySegment, "code"}, {EndRecord}});
  SetWindowDefsFromObjectsOff(true);
  for (const char* cls : {"WeekWClass", "ResMonPRWClass", "PipelineWClass"}) {
    WindowBeginDef(cls, 0, cls, "");
    SetWRect(0, 0, 1200, 960);
    Use2View("PbVc");
    EndWindowDef();
  }
  recordsbench::CreateOursDb(start.folder, 64 << 20);
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }
  auto open = [](const char* cls) { return OSOpenM4Window(-1, 0, cls, nullptr, 0, nullptr, nullptr, 0); };
  const int week = open("WeekWClass"), res = open("ResMonPRWClass"), pipe = open("PipelineWClass");
  benchratio::Check(week > 0 && res > 0 && pipe > 0, "the planner windows open");
  const m4date monday{13, 5, 2024, 0};
  {
    record rc = PlannerCriteria(week);
    rc.set_date("sStartDate", monday);
    WindowAcd(week, 0)->page = 24;
    record r2 = PlannerCriteria(res);
    const m4date first{1, 5, 2024, 0};
    r2.set_date("sStartDate", first);
    SetCriteriaInt(r2, "long1", 31);
    WindowAcd(res, 0)->page = 200;
  }
  const std::vector<uint8_t> boxes = WeekBoxes(), reservations = Reservations(), info = DayInfo(),
                             pipeline = Pipeline();
  std::vector<View> views = {
      {"week-700-boxes", week, [&] { SetPlannerBuffer(week, kTimeBoxes2, boxes); },
       [&] { UpdateWeekW(short(week)); }},
      {"resmonth-200x31-2000-bars", res,
       [&] {
         SetPlannerBuffer(res, kResourceBuffer, reservations);
         SetPlannerBuffer(res, kDayInfo, info);
       },
       [&] { UpdateResMonW(short(res), 0); }},
      {"pipeline-20x200", pipe, [&] { SetPipelineBuffer(pipe, pipeline.data(), int32_t(pipeline.size())); },
       [&] { PaintPipeline(pipe); }},
  };

  benchratio::Table t("load and paint of planner views into a QImage (offscreen), 20 paints a round, median of 5");
  for (const View& v : views) {
    auto* view = static_cast<QWidget*>(ViewForTab(v.wn, 0));
    benchratio::Check(view != nullptr, "the planner window has its view");
    SetThreadgWn(int16_t(v.wn));
    SetThreadgTn(0);
    const QSize size(1200, 960);
    QImage ours(size, QImage::Format_ARGB32_Premultiplied), floor(size, QImage::Format_ARGB32_Premultiplied);
    v.load();
    std::map<std::string, int> skipped;
    std::vector<FloorOp> ops;
    {
      ours.fill(Qt::white);
      QPainter p(&ours);
      QtDrawContext context(view, &p);
      ops = Record(v.paint, &skipped);
    }
    floor.fill(Qt::white);
    {
      QPainter p(&floor);
      PaintFloor(p, ops);
    }
    const double diff = PaintedDifference(ours, floor);
    std::printf("%s: %zu drawing steps, painted pixels differing %.1f%%, our pixels' digest %016llx", v.name,
                ops.size(), diff * 100, static_cast<unsigned long long>(PixelDigest(ours)));
    for (const auto& [kind, n] : skipped) std::printf(", %s x%d not in the floor", kind.c_str(), n);
    std::printf("\n");
    benchratio::Check(ops.size() > 100, "the view painted its content");
    benchratio::Check(diff < 0.25, "the floor draws what the view drew");
    std::vector<double> oursTimes, floorTimes;
    for (int round = 0; round < kRounds; round++) {
      double t0 = benchratio::Now();
      for (int i = 0; i < kPaints; i++) {
        v.load();
        ours.fill(Qt::white);
        QPainter p(&ours);
        QtDrawContext context(view, &p);
        v.paint();
      }
      oursTimes.push_back(benchratio::Now() - t0);
      t0 = benchratio::Now();
      for (int i = 0; i < kPaints; i++) {
        floor.fill(Qt::white);
        QPainter p(&floor);
        PaintFloor(p, ops);
      }
      floorTimes.push_back(benchratio::Now() - t0);
    }
    const std::string name = std::string("planner_paint/") + v.name;
    // Raised a step where met: all but the week's boxes.
    t.SetGoal(name, std::string(v.name).rfind("week", 0) == 0 ? 0.8 : 1.0);
    t.AddPair(name, "QPainter floor", Median(oursTimes), Median(floorTimes));
  }
  t.Print();
  // The database's folder goes with the run.
  std::filesystem::remove_all(start.folder);
  return 0;
}
