// Repainting a window of 200 controls through the core's painters: 60
// labels (a third of them label variables), 60 titled frames, 60
// self-drawn check boxes, 20 line controls and a restaurant table view of
// 50 tables, against Qt 6's QPainter drawing the same lines, rectangles
// and texts onto a QImage of the window's size. Goal ratio (Qt time /
// ours) 0.8: label variables, look-ups and per-control clipping come on
// top of the same drawing.
//
// The window is a native one of the desktop side (offscreen), and our
// repaint draws through the Qt back end into a QImage of the window's
// view, as the view's own paint does; the calls the core made are counted
// through the recording sink once, outside the timing.
#include <QImage>
#include <QWidget>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osgui.h"
#include "amac/qt/qtdraw.h"
#include "amac/shellviews.h"
#include "platform/oswindows.h"
#include "amac/shellwindows.h"
#include "base/m4hand.h"
#include "benchratio.h"
#include "controls/w4control.h"
#include "controls/w4labels.h"
#include "controls/w4mouse.h"
#include "controls/w4paint.h"
#include "controls/w4paintframes.h"
#include "controls/w4painthooks.h"
#include "defs/d8build.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winspecial.h"
#include "defs/d8winviews.h"
#include "planner/p4paint.h"
#include "uibench.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

const int kRepaints = getenv("PAINTBENCH_REPAINTS") ? atoi(getenv("PAINTBENCH_REPAINTS")) : 2000;
const int kRounds = getenv("PAINTBENCH_ROUNDS") ? atoi(getenv("PAINTBENCH_ROUNDS")) : 3;
constexpr int kTables = 50;
constexpr int kWidth = 640, kHeight = 660;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void Define() {
  WindowBeginDef("BenchPaintWClass", 0, "Bench", "");
  SetWRect(20, 40, 20 + kWidth, 40 + kHeight);
  for (int k = 0; k < 60; k++) {
    const char* text = k % 3 == 0 ? "$companyname" : k % 3 == 1 ? "$programversion" : "Label";
    StaticText(10 + (k % 6) * 100, 10 + (k / 6) * 20, text, 0, 0, 0);
  }
  for (int k = 0; k < 60; k++) {
    const int top = 220 + (k / 6) * 20, left = 10 + (k % 6) * 100;
    AddFrame(MakeRect(left, top, left + 90, top + 10), "Frame", 0, 0);
  }
  for (int k = 0; k < 20; k++) WindowLine(10 + k * 30, 430, 30 + k * 30, 431, k % 3);
  RestaurantTableView(10, 440, 610, 650);
  EndWindowDef();
}

std::vector<uint8_t> Layout() {
  std::vector<uint8_t> b;
  for (int k = 0; k < kTables; k++) {
    const int v[5] = {(k / 10) * 40, (k % 10) * 60, 30, 50, 7};
    for (int x : v) {
      b.push_back(uint8_t(x >> 8));
      b.push_back(uint8_t(x));
    }
    for (int t = 0; t < 4; t++) {
      b.push_back(2);
      b.push_back('T');
      b.push_back(uint8_t('0' + t));
    }
  }
  b.push_back(0xFF);
  b.push_back(0xFF);
  return b;
}

// One repaint: the window's painters, the restaurant table layout's (the
// class painter of table layout windows), then the 60 check boxes the
// report generator's preview would draw.
void RepaintOurs(int w) {
  static const unsigned char label[] = "\x05" "Check";
  PaintAll(short(w));
  PaintTableLayout(short(w));
  for (int k = 0; k < 60; k++) {
    M4Rect r{int16_t(330 + (k / 6) * 16), int16_t(10 + (k % 6) * 100), int16_t(346 + (k / 6) * 16),
             int16_t(100 + (k % 6) * 100)};
    PaintM4CheckboxNoOS(short(w), short(k), &r, label, short(k & 1), 1, 1);
  }
}

// The same shapes with QPainter.
void RepaintToolkit(QImage& image) {
  QPainter p(&image);
  p.fillRect(image.rect(), Qt::white);
  p.setPen(Qt::black);
  for (int k = 0; k < 60; k++) p.drawText(10 + (k % 6) * 100, 10 + (k / 6) * 20, QStringLiteral("Acme Ltd"));
  for (int k = 0; k < 60; k++) {
    const int top = 220 + (k / 6) * 20, left = 10 + (k % 6) * 100;
    p.drawText(left + 8, top + 4, QStringLiteral("Frame"));
    p.setPen(QColor(192, 192, 192));
    p.drawLine(left + 40, top + 3, left + 90, top + 3);
    p.setPen(Qt::black);
  }
  for (int k = 0; k < 20; k++) p.drawLine(10 + k * 30, 429, 30 + k * 30, 431);
  for (int k = 0; k < 60; k++) {
    const int top = 330 + (k / 6) * 16, left = 10 + (k % 6) * 100;
    p.drawRect(left + 26, top + 4, 12, 12);
    p.drawText(left + 30, top + 12, QStringLiteral("Check"));
  }
  for (int k = 0; k < kTables; k++) {
    const QRect box(10 + (k % 10) * 60, 440 + (k / 10) * 40, 50, 30);
    p.fillRect(box, QColor(0, 160, 0));
    p.drawRect(box);
    for (int t = 1; t <= 3; t++) p.drawText(box.left() + 5, box.top() + 20 * t, QStringLiteral("T1"));
  }
}

}  // namespace

int main() {
  StartUiBenchCore();
  Define();
  gShellStubAlert = nullptr;
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }
  InstallPaintPorts();

  const int w = WOpen("BenchPaintWClass", nullptr, 0, 0, nullptr);
  auto* view = w > 0 ? static_cast<QWidget*>(ViewForTab(w, 0)) : nullptr;
  if (w <= 0 || !view) {
    std::fprintf(stderr, "the bench window does not open\n");
    return 1;
  }
  SetWindowPort(int16_t(w));
  const std::vector<uint8_t> layout = Layout();
  if (acdesc* tables = WindowAcpOfType(w, kTableView))
    tables->buf1 = M4HandleFromMem(layout.data(), int(layout.size()));
  CreateLabels(w);

  QImage ourImage(view->size(), QImage::Format_ARGB32_Premultiplied);
  QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
  auto repaint = [&] {
    QPainter p(&ourImage);
    p.fillRect(ourImage.rect(), Qt::white);
    QtDrawContext context(view, &p);
    RepaintOurs(w);
  };
  long long calls = 0;
  SetOSDrawSink([&calls](const OSDrawCall&) { calls++; });
  repaint();
  SetOSDrawSink(OSDrawSink());

  double ours = 1e9, toolkit = 1e9;
  for (int round = 0; round < kRounds; round++) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepaints; i++) repaint();
    ours = std::min(ours, Seconds(start));
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepaints; i++) RepaintToolkit(image);
    toolkit = std::min(toolkit, Seconds(start));
  }
  if (getenv("PAINTBENCH_SAVE")) ourImage.save(getenv("PAINTBENCH_SAVE"));
  // Both drew: the table boxes reached both images.
  benchratio::Check(ourImage.pixel(40, 470) != QColor(Qt::white).rgb(), "the painters drew into the image");
  benchratio::Check(image.pixel(40, 470) != QColor(Qt::white).rgb(), "QPainter drew into its image");
  benchratio::Table table("bench_paint_window", kRounds);
  table.SetGoal("repaint 200 controls", 0.8);
  table.AddPair("repaint 200 controls", "qt6_qpainter", ours, toolkit);
  std::printf("primitive calls per repaint: %lld; image %d x %d\n", calls, view->width(), view->height());
  table.Print();
  return 0;
}
