// Opening and closing windows against a toolkit creating and deleting
// one: 1,000 windows a round (opened and closed 50 at a time, the table
// holds 99) of a 30-control definition (15 edit fields on window
// variables, 15 buttons), against Qt 6 offscreen creating and deleting a
// QWidget with 15 QLineEdit and 15 QPushButton children. The table's
// bookkeeping should cost no more than a toolkit window: goal ratio 1.0.
// Also printed: the resident memory grown over rounds 2 to 10, and the
// idle tick with 99 list windows open (no peer has this tick).
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/amain/engine/d4regs.h"
#include "platform/osheadless.h"
#include "platform/osrunloop.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "uibench.h"
#include "defs/d8controls.h"
#include "engine/d4types.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "winmgr/w4close.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

constexpr int kWindows = 1000;
constexpr int kBatch = 50;
const int kRounds = getenv("WINBENCH_ROUNDS") ? atoi(getenv("WINBENCH_ROUNDS")) : 10;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void DefineWindows() {
  WindowBeginDef("BenchWClass", 0, "Bench", "");
  for (int i = 0; i < 15; i++) {
    const std::string name = "Var" + std::to_string(i);
    Edit3Field(100, 20 + 20 * i, 120, ("Field " + std::to_string(i)).c_str(), M4Str, 1, 40, -1, 0, "",
               name.c_str());
  }
  for (int i = 0; i < 15; i++) PushButton(300, 20 + 20 * i, 380, 38 + 20 * i, 100 + i, "Button");
  EndWindowDef();
  // A list window shows a register.
  DeclareRegister("BenchLVc", {{"Code", M4Str, 20}}, {{"Code"}});
  WindowBeginDef("BenchLClass", 1, "Bench list", "");
  Use2View("BenchLVc");
  EndWindowDef();
}

// What an event loop does between batches. Ours: one pass of the run loop,
// which delivers the toolkit's posted events and destroys the windows
// closed in the batch (a closed window waits for that pass). The toolkit's
// side: its posted events delivered, deferred deletes included. Without
// it the closed windows pile up over the rounds and every widget's
// removal searches a growing queue.
void SettleOurs() { (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs()); }

void SettleQt() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double OursRound() {
  const auto start = std::chrono::steady_clock::now();
  for (int done = 0; done < kWindows; done += kBatch) {
    int opened[kBatch];
    for (int i = 0; i < kBatch; i++) opened[i] = WOpen("BenchWClass", nullptr, 0, 0, nullptr);
    for (int i = 0; i < kBatch; i++) WClose(short(opened[i]), 1);
    SettleOurs();
  }
  return Seconds(start);
}

double QtRound() {
  const auto start = std::chrono::steady_clock::now();
  for (int done = 0; done < kWindows; done += kBatch) {
    QWidget* windows[kBatch];
    for (int i = 0; i < kBatch; i++) {
      auto* w = new QWidget;
      for (int c = 0; c < 15; c++) new QLineEdit(w);
      for (int c = 0; c < 15; c++) new QPushButton("Button", w);
      windows[i] = w;
    }
    for (int i = 0; i < kBatch; i++) delete windows[i];
    SettleQt();
  }
  return Seconds(start);
}

uint32_t g_clock = 5000;
uint32_t BenchClock() { return g_clock; }

}  // namespace

int main(int argc, char** argv) {
  StartUiBenchCore();
  DefineWindows();
  QApplication app(argc, argv);

  if (WOpen("BenchWClass", nullptr, 0, 0, nullptr) != 1) {
    std::fprintf(stderr, "the bench window does not open\n");
    return 1;
  }
  WClose(short(1), 1);

  benchratio::Table table("Opening and closing 1,000 windows of 30 controls against Qt 6 offscreen", kRounds);
  table.SetGoal("winmgr/open-close", 1.0);
  for (int round = 1; round <= kRounds; round++) {
    const double ours = OursRound();
    const double qt = QtRound();
    table.AddPair("winmgr/open-close-1000", "Qt 6", ours, qt);
  }
  // Our side alone: what the process holds more after round 10 than after
  // round 2 (a leak per window would show here).
  long afterSecond = 0;
  for (int round = 1; round <= kRounds; round++) {
    (void)OursRound();
    if (round == 2) afterSecond = ResidentKiB();
    if (getenv("WINBENCH_TRACE")) std::printf("round %d: %ld KiB\n", round, ResidentKiB());
  }
  const long growth = ResidentKiB() - afterSecond;

  // The idle tick with 99 list windows, none due for a reload.
  SetWinClock(BenchClock);
  for (int i = 0; i < 99; i++) WOpen("BenchLClass", nullptr, 0, 0, nullptr);
  for (int w = 1; w <= 99; w++) WindowDesc(w)->lastListLoad = g_clock;
  constexpr int kTicks = 100000;
  DoIdle(0, 0, 0, false, false);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTicks; i++) DoIdle(0, 0, 0, false, false);
  const double perTick = Seconds(start) / kTicks;

  table.Print();
  std::printf("\nresident memory grown over rounds 2 to %d: %ld KiB (goal below 64 KiB: %s)\n", kRounds, growth,
              growth < 64 ? "met" : "NOT met");
  std::printf("DoIdle with 99 list windows: %.2f us a tick (goal at most 20 us: %s)\n", perTick * 1e6,
              perTick * 1e6 <= 20 ? "met" : "NOT met");
  return 0;
}
