// The idle-task scheduler against libevent timers: a tick with nothing due,
// and one round of schedule-run-reschedule of 25 and 1,000 periodic tasks.
// Our side runs on an injected monotonic clock that each round moves one
// interval on, so every task runs and is rescheduled; libevent's round adds
// every timer with a zero timeout and runs one loop pass.
#include <benchmark/benchmark.h>
#include <event2/event.h>

#include <new>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4idle.h"
#include "platform/osrunloop.h"
#include "startup/m4startup.h"

namespace {

uint64_t gClock = 1000000;
uint64_t bench_clock() { return gClock; }
int64_t gRuns = 0;

int count_run(idle_task*) {
  gRuns++;
  return -1;
}

void add_tasks(int n) {
  for (int i = 0; i < n; i++) {
    void* memory = m4malloc(int(sizeof(idle_task)));
    new (memory) idle_task(kTaskNoAction1, kTaskBuiltIn, 1, "BENCH", "bench", "", "");
  }
}

void TickNothingDue_tarno(benchmark::State& state) {
  RemoveAllTask();
  add_tasks(25);
  for (auto _ : state) TreatIdleTaskQueue();
  RemoveAllTask();
}

void on_timer(evutil_socket_t, short, void*) { gRuns++; }

void TickNothingDue_libevent(benchmark::State& state) {
  event_base* base = event_base_new();
  std::vector<event*> events;
  timeval second{1000, 0};
  for (int i = 0; i < 25; i++) {
    events.push_back(event_new(base, -1, EV_PERSIST, on_timer, nullptr));
    event_add(events.back(), &second);
  }
  for (auto _ : state) event_base_loop(base, EVLOOP_NONBLOCK);
  for (event* e : events) event_free(e);
  event_base_free(base);
}

void Reschedule_tarno(benchmark::State& state) {
  RemoveAllTask();
  add_tasks(int(state.range(0)));
  for (auto _ : state) {
    gClock += 1000;
    TreatIdleTaskQueue();
  }
  RemoveAllTask();
}

struct LibeventTask {
  event* ev;
};

void on_reschedule(evutil_socket_t, short, void*) { gRuns++; }

void Reschedule_libevent(benchmark::State& state) {
  event_base* base = event_base_new();
  std::vector<LibeventTask> tasks(size_t(state.range(0)));
  const timeval now{0, 0};
  for (LibeventTask& t : tasks) t.ev = event_new(base, -1, 0, on_reschedule, &t);
  for (auto _ : state) {
    for (LibeventTask& t : tasks) event_add(t.ev, &now);
    event_base_loop(base, EVLOOP_NONBLOCK);
  }
  for (LibeventTask& t : tasks) event_free(t.ev);
  event_base_free(base);
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  InitThreads();
  SetupGlobals();
  InstallLayerSeams();
  OSSetClock(bench_clock);
  SetIdleTaskAction(kTaskNoAction1, count_run);
  benchratio::RegisterRounds([] {
    benchmark::RegisterBenchmark("idle/tick-nothing-due/ours", TickNothingDue_tarno);
    benchmark::RegisterBenchmark("idle/tick-nothing-due/libevent", TickNothingDue_libevent);
    for (int n : {25, 1000}) {
      benchmark::RegisterBenchmark("idle/reschedule/ours", Reschedule_tarno)->Arg(n);
      benchmark::RegisterBenchmark("idle/reschedule/libevent", Reschedule_libevent)->Arg(n);
    }
  });
  benchratio::Table table("Idle-task scheduler against libevent timers (time per round)");
  // Our time at most 1.5 times libevent's at 25 tasks.
  table.SetGoal("idle/reschedule/25", 1 / 1.5);
  return benchratio::RunAndPrint(argc, argv, table, {"libevent"});
}
