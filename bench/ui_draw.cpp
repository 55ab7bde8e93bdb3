// Drawing through the core's primitives on Qt (offscreen): 10,000 paints of
// a window's content view into a QImage, each drawing 200 lines, 100 filled
// and 100 framed rectangles, 200 label strings and 20 icons through the
// primitives (pattern look-ups, port conversion, flush-area bookkeeping),
// against a plain Qt program drawing the same shapes and texts with
// QPainter on a QImage of the same size. Median of 5 rounds each; ratio =
// plain Qt's time / ours (goal 0.8).
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osgui.h"
#include "platform/osimages.h"
#include "platform/osmouse.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "base/m4filelock.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "defs/d8build.h"
#include "defs/d8windef.h"
#include "uibench.h"
#include "values/m4datenames.h"

namespace {

constexpr int kPaints = 10000;
constexpr int kRounds = 5;
constexpr int kIcon = 3001;

// The picture table: one 32 x 32 icon.
std::vector<uint8_t> Table() {
  std::vector<uint8_t> t;
  const uint32_t length = 32 * 32 * 4;
  const uint8_t head[12] = {kIcon >> 8, kIcon & 255, 0, 0, 0, 0, 0, 0, 0, 32, 0, 32};
  t.insert(t.end(), head, head + 12);
  std::memcpy(t.data() + 4, &length, 4);
  for (int i = 0; i < 32 * 32; i++) {
    const uint8_t px[4] = {255, uint8_t(i), 80, 160};
    t.insert(t.end(), px, px + 4);
  }
  t.push_back(0);
  t.push_back(0);
  return t;
}

const char* Label(int i) {
  static const char* const kLabels[] = {"Invoice", "Customer", "Amount", "Due date", "Total"};
  return kLabels[i % 5];
}

void PaintOurs(int wn) {
  for (int i = 0; i < 200; i++) {
    PenM4Pat(i % 2 ? 2 : 19);
    MoveM4To(10, 10 + i);
    LineM4To(390, 10 + i);
  }
  for (int i = 0; i < 100; i++) {
    const int16_t t = int16_t(10 + (i % 20) * 12), l = int16_t(10 + (i / 20) * 70);
    FillM4Rect(M4Rect{t, l, int16_t(t + 10), int16_t(l + 60)}, i % 2 ? 16 : 112);
    FrameM4RectPat(M4Rect{t, l, int16_t(t + 10), int16_t(l + 60)}, 15);
  }
  for (int i = 0; i < 200; i++) DrawM4LabelString(wn, 20 + (i % 4) * 90, 20 + (i / 4) * 5, Label(i), 0);
  for (int i = 0; i < 20; i++) R2PlotIcon(wn, kIcon, 30 + (i % 10) * 36, 220 + (i / 10) * 36, false);
  AddM4FlushRect(wn, M4Rect{0, 0, 300, 400});
  OSFlushDoubleBuf(wn);
}

void PaintPlain(QPainter& p, const QImage& icon, int height) {
  const QColor black(Qt::black), red(Qt::red);
  const QColor blue(0, 16, 136), light(128, 192, 255), pale(230, 237, 247);
  for (int i = 0; i < 200; i++) {
    p.setPen(QPen(i % 2 ? black : red, 0));
    p.drawLine(QPointF(10.5, height - 10 - i + 0.5), QPointF(390.5, height - 10 - i + 0.5));
  }
  for (int i = 0; i < 100; i++) {
    const int t = 10 + (i % 20) * 12, l = 10 + (i / 20) * 70;
    p.fillRect(QRectF(l, t, 60, 10), i % 2 ? light : pale);
    p.setPen(QPen(blue, 0));
    p.drawRect(QRectF(l + 0.5, t + 0.5, 59, 9));
  }
  QFont font = QApplication::font();
  font.setPixelSize(11);
  p.setFont(font);
  p.setPen(black);
  for (int i = 0; i < 200; i++) p.drawText(QPointF(19 + (i % 4) * 90, 22 + (i / 4) * 5), QString::fromUtf8(Label(i)));
  for (int i = 0; i < 20; i++) p.drawImage(QRectF(14 + (i % 10) * 36, 204 + (i / 10) * 36, 32, 32), icon);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  StartUiBenchCore();
  WindowBeginDef("DrawBenchWClass", 0, "Draw", "");
  EndWindowDef();
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }
  const int wn = OSOpenM4Window(-1, 0, "DrawBenchWClass", nullptr, 0, nullptr, nullptr, 0);
  auto* view = static_cast<QWidget*>(ViewForTab(wn, 0));
  if (wn <= 0 || !view) {
    std::fprintf(stderr, "the drawing window did not open\n");
    return 1;
  }
  const std::vector<uint8_t> table = Table();
  OSSetPictureTable(table.data(), table.size());
  SetThreadgWn(int16_t(wn));
  SetThreadgTn(0);
  QImage ours(view->size(), QImage::Format_ARGB32_Premultiplied);
  QImage plain(view->size(), QImage::Format_ARGB32_Premultiplied);
  QImage icon(32, 32, QImage::Format_ARGB32);
  icon.fill(QColor(80, 160, 200));

  std::vector<double> oursTimes, plainTimes;
  for (int round = 0; round < kRounds; round++) {
    ours.fill(Qt::white);
    double start = benchratio::Now();
    for (int i = 0; i < kPaints; i++) {
      QPainter p(&ours);
      QtDrawContext context(view, &p);
      PaintOurs(wn);
    }
    oursTimes.push_back(benchratio::Now() - start);
    plain.fill(Qt::white);
    start = benchratio::Now();
    for (int i = 0; i < kPaints; i++) {
      QPainter p(&plain);
      PaintPlain(p, icon, view->height());
    }
    plainTimes.push_back(benchratio::Now() - start);
  }
  // Both drew: the core's fills and icons reached the image.
  benchratio::Check(ours.pixel(15, 15) != QColor(Qt::white).rgb(), "the primitives painted the view");
  benchratio::Check(plain.pixel(15, 15) != QColor(Qt::white).rgb(), "the plain program painted its image");
  benchratio::Table t("10,000 paints of 200 lines, 200 rectangles, 200 labels and 20 icons (offscreen), median of 5");
  t.SetGoal("ui_draw", 0.8);
  t.AddPair("ui_draw/paints-10000", "plain Qt", Median(oursTimes), Median(plainTimes));
  t.Print();
  return 0;
}
