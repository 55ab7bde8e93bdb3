#include "m4time.h"

#include <time.h>

namespace {
uint64_t g_start_ns = 0;

uint64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}
}  // namespace

void InitTiming() { g_start_ns = monotonic_ns(); }

uint64_t MillisecondsSinceStart() { return (monotonic_ns() - g_start_ns) / 1000000u; }
