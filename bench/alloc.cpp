// The system allocator against the C library's malloc: one and four
// threads doing alloc/free pairs over a set of live blocks, small (16..128
// bytes) and mixed (16 bytes..16 KiB) sizes, and foreign frees (one thread
// allocates, another frees, the owner drains; the blocks pass through one
// locked queue that both sides share). Prints the shared ratio table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"

namespace {

constexpr int kTableSize = 4096;  // power of two
constexpr int kLive = 512;        // live blocks per thread in the pair cases
constexpr int kPairsPerIteration = 1024;
constexpr int kBatch = 64;        // blocks per hand-over in the foreign case
constexpr int kRingBatches = 64;

struct Workload {
  std::vector<int> sizes;
  std::vector<int> slots;
};

uint64_t Next(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

Workload MakeWorkload(bool mixed) {
  Workload w;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < kTableSize; i++) {
    int size;
    if (!mixed) {
      size = 16 + int(Next(state) % 113);
    } else {
      // Log-uniform over 16 B .. 16 KiB: each power of two equally often.
      int shift = 4 + int(Next(state) % 10);
      size = (1 << shift) + int(Next(state) % uint64_t(1 << shift));
    }
    w.sizes.push_back(size);
    w.slots.push_back(int(Next(state) % kLive));
  }
  return w;
}

const Workload& Small() {
  static const Workload w = MakeWorkload(false);
  return w;
}
const Workload& Mixed() {
  static const Workload w = MakeWorkload(true);
  return w;
}

// A benchmark thread other than the main one takes an allocator context
// when it first allocates and retires it when it ends, as the system's
// threads do.
struct ThreadContext {
  ThreadContext() {
    if (!thread_mm_initialized()) {
      init_thread_mm();
      owned = true;
    }
  }
  ~ThreadContext() {
    if (owned) mm_shutdown_this_thread();
  }
  bool owned = false;
};

struct Tarno {
  static void Enter() { static thread_local ThreadContext context; }
  static void* Alloc(int n) { return m4malloc(n); }
  static void Free(void* p) { m4free(p); }
  static void Drain() { mm_thread_cleanup_now(); }
};

struct Glibc {
  static void Enter() {}
  static void* Alloc(int n) { return malloc(size_t(n)); }
  static void Free(void* p) { free(p); }
  static void Drain() {}
};

template <class A>
void Pairs(benchmark::State& state, const Workload* w) {
  A::Enter();
  void* live[kLive] = {};
  unsigned i = 0;
  for (auto _ : state) {
    for (int k = 0; k < kPairsPerIteration; k++, i++) {
      unsigned at = i & (kTableSize - 1);
      int slot = w->slots[at];
      A::Free(live[slot]);
      auto* p = static_cast<char*>(A::Alloc(w->sizes[at]));
      p[0] = char(k);
      live[slot] = p;
    }
  }
  for (void*& p : live) A::Free(p);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPairsPerIteration);
}

// The hand-over between the allocating thread (0) and the freeing one (1):
// a bounded queue of batches under a lock; each side waits on it when the
// queue is full or empty.
class BatchQueue {
 public:
  void Push(void* const* batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return produced_ - consumed_ < kRingBatches; });
    std::copy(batch, batch + kBatch, batches_[produced_ % kRingBatches]);
    produced_++;
    changed_.notify_all();
  }
  void Pop(void** batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return produced_ != consumed_; });
    std::copy(batches_[consumed_ % kRingBatches], batches_[consumed_ % kRingBatches] + kBatch, batch);
    consumed_++;
    changed_.notify_all();
  }
  void WaitEmpty() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return produced_ == consumed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t produced_ = 0, consumed_ = 0;
  void* batches_[kRingBatches][kBatch];
};
BatchQueue g_queue;

template <class A>
void Foreign(benchmark::State& state, const Workload* w) {
  A::Enter();
  void* batch[kBatch];
  if (state.thread_index() == 0) {
    unsigned i = 0, pushed = 0;
    for (auto _ : state) {
      for (int k = 0; k < kBatch; k++, i++) {
        auto* p = static_cast<char*>(A::Alloc(w->sizes[i & (kTableSize - 1)]));
        p[0] = char(k);
        batch[k] = p;
      }
      g_queue.Push(batch);
      // The owner takes its blocks back now and then, as a worker loop does.
      if (++pushed % 16 == 0) A::Drain();
    }
    // Both threads run the same number of iterations: wait for the last
    // batches to be freed, then take them back.
    g_queue.WaitEmpty();
    A::Drain();
  } else {
    for (auto _ : state) {
      g_queue.Pop(batch);
      for (int k = 0; k < kBatch; k++) A::Free(batch[k]);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

// Each case's two sides one after the other.
void Register() {
  struct Kind {
    const char* name;
    const Workload* w;
  };
  const Kind kinds[] = {{"small", &Small()}, {"mixed", &Mixed()}};
  for (const Kind& kind : kinds) {
    for (int threads : {1, 4}) {
      std::string name = std::string("pairs/") + kind.name + "/";
      benchmark::RegisterBenchmark((name + "ours").c_str(), Pairs<Tarno>, kind.w)->Threads(threads)->UseRealTime();
      benchmark::RegisterBenchmark((name + "glibc").c_str(), Pairs<Glibc>, kind.w)->Threads(threads)->UseRealTime();
    }
    std::string name = std::string("foreign/") + kind.name + "/";
    benchmark::RegisterBenchmark((name + "ours").c_str(), Foreign<Tarno>, kind.w)->Threads(2)->UseRealTime();
    benchmark::RegisterBenchmark((name + "glibc").c_str(), Foreign<Glibc>, kind.w)->Threads(2)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  benchratio::RegisterRounds(Register);
  benchratio::Table table("The system allocator against glibc malloc (time per iteration)");
  return benchratio::RunAndPrint(argc, argv, table, {"glibc"});
}
