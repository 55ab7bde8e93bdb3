// Finding what lies under a press: 1,000,000 presses at random points of a
// window with 200 push buttons and a restaurant table view
// of 50 tables, located by M4HitControl (the control under the point,
// then the table under it), against Qt 6 offscreen locating the same
// points with QWidget::childAt over 200 child widgets at the same
// rectangles. Goal ratio (Qt time / ours) 1.0: finding the control under
// a press may not cost more than the toolkit's own look-up.
#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "amac/shellwindows.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "uibench.h"
#include "controls/w4control.h"
#include "controls/w4ctlrect.h"
#include "controls/w4mouse.h"
#include "controls/w4track.h"
#include "defs/d8build.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "defs/d8winspecial.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

// HITBENCH_PRESSES gives a shorter run (a debug build).
const int kPresses = getenv("HITBENCH_PRESSES") ? atoi(getenv("HITBENCH_PRESSES")) : 1000000;
constexpr int kButtons = 200;
constexpr int kTables = 50;
const int kRounds = getenv("HITBENCH_ROUNDS") ? atoi(getenv("HITBENCH_ROUNDS")) : 3;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Button k: a 20 x 16 cell of a 20-column grid.
M4Rect ButtonRect(int k) {
  const int left = 10 + (k % 20) * 30, top = 10 + (k / 20) * 20;
  return MakeRect(left, top, left + 20, top + 16);
}

void Define() {
  WindowBeginDef("BenchTableWClass", 0, "Bench", "");
  for (int k = 0; k < kButtons; k++) {
    const M4Rect r = ButtonRect(k);
    PushButton(r.left, r.top, r.right, r.bottom, 0, "B");
  }
  RestaurantTableView(10, 220, 610, 620);
  EndWindowDef();
}

std::vector<uint8_t> Layout() {
  std::vector<uint8_t> b;
  for (int k = 0; k < kTables; k++) {
    const int v[5] = {(k / 10) * 40, (k % 10) * 30, 20, 25, 7};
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

double Ours(int w, const std::vector<int32_t>& points, int* taken) {
  *taken = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t p : points) {
    if (M4HitControl(w, w, p, false, false, nullptr)) ++*taken;
    M4StopTrack(0);
  }
  return Seconds(start);
}

double Toolkit(QWidget& top, const std::vector<int32_t>& points, int* found) {
  *found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t p : points)
    if (top.childAt(M4PointH(p), M4PointV(p))) ++*found;
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  StartUiBenchCore();
  Define();
  // Push buttons have no native view on the toolkit yet; the benchmark
  // does not stop at the note of the missing view.
  gShellStubAlert = nullptr;

  const int w = WOpen("BenchTableWClass", nullptr, 0, 0, nullptr);
  if (w <= 0) {
    std::fprintf(stderr, "the bench window does not open\n");
    return 1;
  }
  acdesc* view = WindowAcpOfType(w, kTableView);
  const std::vector<uint8_t> layout = Layout();
  view->buf1 = M4HandleFromMem(layout.data(), int(layout.size()));

  // The toolkit starts after the window opened on the headless layer (the
  // core's window draws itself; only the peer uses Qt).
  QApplication app(argc, argv);
  // The same rectangles as child widgets (the table view is one child).
  QWidget top;
  top.resize(640, 660);
  for (int cn = 0; cn < WdCntControls(short(w)); cn++) {
    M4Rect r{};
    GetContRect(w, cn, &r, false, false);
    auto* child = new QWidget(&top);
    child->setGeometry(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1);
  }
  std::mt19937 random(86);
  std::uniform_int_distribution<int> h(0, 639), v(0, 659);
  std::vector<int32_t> points(kPresses);
  for (int32_t& p : points) p = MakeM4Point(v(random), h(random));

  benchratio::Table table("Finding the control under a press against Qt 6 offscreen", kRounds);
  table.SetGoal("hittest/press", 1.0);
  for (int round = 1; round <= kRounds; round++) {
    int taken = 0, found = 0;
    const double ours = Ours(w, points, &taken);
    const double qt = Toolkit(top, points, &found);
    table.AddPair("hittest/press-1000000", "Qt 6", ours, qt);
    if (round == 1) std::printf("tables pressed %d, Qt children found %d\n", taken, found);
  }
  table.Print();
  return 0;
}
