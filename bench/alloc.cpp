// The system allocator against the C library's malloc: one and four
// threads doing alloc/free pairs over a set of live blocks, small (16..128
// bytes) and mixed (16 bytes..16 KiB) sizes, and foreign frees (one thread
// allocates, another frees, the owner drains). Prints, per case, the time
// of the system allocator divided by that of malloc: below 1 is faster.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "startup/m4global.h"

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
// a ring of batches with a single producer and a single consumer.
struct HandOver {
  void* batches[kRingBatches][kBatch];
  alignas(64) std::atomic<uint64_t> produced{0};
  alignas(64) std::atomic<uint64_t> consumed{0};
};
HandOver g_hand_over;

template <class A>
void Foreign(benchmark::State& state, const Workload* w) {
  A::Enter();
  HandOver& ring = g_hand_over;
  unsigned i = 0;
  if (state.thread_index() == 0) {
    uint64_t next = ring.produced.load(std::memory_order_relaxed);
    for (auto _ : state) {
      while (next - ring.consumed.load(std::memory_order_acquire) >= kRingBatches) {
      }
      void** batch = ring.batches[next % kRingBatches];
      for (int k = 0; k < kBatch; k++, i++) {
        auto* p = static_cast<char*>(A::Alloc(w->sizes[i & (kTableSize - 1)]));
        p[0] = char(k);
        batch[k] = p;
      }
      ring.produced.store(++next, std::memory_order_release);
      // The owner takes its blocks back now and then, as a worker loop does.
      if (next % 16 == 0) A::Drain();
    }
  } else {
    uint64_t next = ring.consumed.load(std::memory_order_relaxed);
    for (auto _ : state) {
      while (ring.produced.load(std::memory_order_acquire) == next) {
      }
      void** batch = ring.batches[next % kRingBatches];
      for (int k = 0; k < kBatch; k++) A::Free(batch[k]);
      ring.consumed.store(++next, std::memory_order_release);
    }
  }
  if (state.thread_index() == 0) {
    // Both threads run the same number of iterations: wait for the last
    // batches to be freed, then take them back.
    while (ring.consumed.load(std::memory_order_acquire) != ring.produced.load(std::memory_order_relaxed)) {
    }
    A::Drain();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

template <class A>
void Register(const char* allocator) {
  struct Kind {
    const char* name;
    const Workload* w;
  };
  const Kind kinds[] = {{"small", &Small()}, {"mixed", &Mixed()}};
  for (const Kind& kind : kinds) {
    for (int threads : {1, 4}) {
      std::string name = std::string("pairs/") + kind.name + "/" + allocator;
      benchmark::RegisterBenchmark(name.c_str(), Pairs<A>, kind.w)->Threads(threads)->UseRealTime();
    }
    std::string name = std::string("foreign/") + kind.name + "/" + allocator;
    benchmark::RegisterBenchmark(name.c_str(), Foreign<A>, kind.w)->Threads(2)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  benchmark::Initialize(&argc, argv);
  Register<Tarno>("tarno");
  Register<Glibc>("glibc");
  // Cases pair "tarno" and "glibc" runs; ratio = tarno time / glibc time.
  benchratio::PairReporter reporter("tarno", "glibc", "*");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"case (time per iteration)", 44, "tarno", "glibc", "ratio", 0, false,
                        "ratio = tarno time / glibc time (below 1: tarno faster)"});
  benchmark::Shutdown();
  return 0;
}
