#include "output/r4repobj.h"

#include <atomic>

namespace {
std::atomic<int64_t> g_chunks{0};
std::atomic<int64_t> g_bytes{0};
}  // namespace

void DoRepObj(const void*, int size, int, unsigned char* cancelled, int*) {
  g_chunks++;
  g_bytes += size > 0 ? size : 0;
  if (cancelled) *cancelled = 0;
}

int64_t RepObjChunksTaken() { return g_chunks.load(); }
int64_t RepObjBytesTaken() { return g_bytes.load(); }
