// Hand-over to the main thread under the desktop shell (Qt's offscreen
// platform): 100,000 calls from 4 workers while a window repaints, by
// OSPerformOnMainThread with our run loop pumping Qt, against a plain Qt
// program delivering them with QMetaObject::invokeMethod (queued) under
// QApplication::exec. Ratio = Qt's time / ours (goal 0.8: our passes also
// keep the run-loop modes and timers on every call); the p99 latency of a
// call (post to run) beside Qt's.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/osgui.h"
#include "platform/osmainthread.h"
#include "platform/osrunloop.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"

namespace {

constexpr int kWorkers = 4;
constexpr int kCalls = 100000;

std::vector<double> g_posted(kCalls), g_latency(kCalls);
int g_done = 0;

void handed(void* arg) {
  const auto i = size_t(reinterpret_cast<intptr_t>(arg));
  g_latency[i] = benchratio::Now() - g_posted[i];
  g_done++;
}

// A window that repaints every 16 ms while the calls arrive.
struct Painter {
  QWidget window;
  QTimer timer;
  Painter() {
    window.resize(400, 300);
    window.show();
    QObject::connect(&timer, &QTimer::timeout, [this] { window.update(); });
    timer.start(16);
  }
};

template <typename Post>
void run_workers(std::vector<std::thread>& workers, Post post) {
  for (int w = 0; w < kWorkers; w++) {
    workers.emplace_back([w, post] {
      for (int i = w; i < kCalls; i += kWorkers) {
        g_posted[size_t(i)] = benchratio::Now();
        post(i);
      }
    });
  }
}

double ours() {
  Painter painter;
  g_done = 0;
  const double start = benchratio::Now();
  std::vector<std::thread> workers;
  run_workers(workers, [](int i) { OSPerformOnMainThread(handed, reinterpret_cast<void*>(intptr_t(i)), false); });
  while (g_done < kCalls) OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 100);
  const double seconds = benchratio::Now() - start;
  for (auto& t : workers) t.join();
  return seconds;
}

double qt() {
  Painter painter;
  g_done = 0;
  const double start = benchratio::Now();
  std::vector<std::thread> workers;
  run_workers(workers, [](int i) {
    QMetaObject::invokeMethod(
        qApp,
        [i] {
          handed(reinterpret_cast<void*>(intptr_t(i)));
          if (g_done == kCalls) QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  });
  QApplication::exec();
  const double seconds = benchratio::Now() - start;
  for (auto& t : workers) t.join();
  return seconds;
}

}  // namespace

int main() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  InitThreads();
  SetupGlobals();
  InstallLayerSeams();
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }
  benchratio::Table table("main-thread hand-over under the desktop shell, 100,000 calls from 4 workers");
  table.SetGoal("handover", 0.8);
  double oursP99 = 0, qtP99 = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    const double o = ours();
    const double o99 = benchratio::Percentile(g_latency, 0.99);
    const double q = qt();
    const double q99 = benchratio::Percentile(g_latency, 0.99);
    table.AddPair("handover", "Qt queued", o, q);
    if (round == 0 || o99 < oursP99) oursP99 = o99;
    if (round == 0 || q99 < qtP99) qtP99 = q99;
  }
  table.AddAmount("handover", "p99 latency (us)", "Qt queued", oursP99 * 1e6, qtP99 * 1e6);
  table.Print();
  std::printf("p99 latency within 2x of Qt's: %s\n", oursP99 <= 2 * qtP99 ? "yes" : "NO");
  return 0;
}
