// Internals shared by the readers of outside text (m4xml, m4json, m4mime,
// m4httphdr): the growth of their pointer arrays, their problem lines and
// their nesting bounds.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4log.h"
#include "values/instream.h"

// Nesting bounds. The readers descend by recursion; beyond these depths a
// hostile text could otherwise exhaust the thread's stack. Documents from
// real peers stay far below them.
constexpr int kXmlMaxDepth = 256;
constexpr int kJsonMaxDepth = 256;
constexpr int kMimeMaxDepth = 32;

// Makes room in the array at *items (an allocator block or null) for
// element count + 1 of size bytes each, doubling the block so that a run of
// appends copies each element only a few times. False, with the array
// unchanged, when the array would pass the allocator's largest request:
// the caller stops appending and reports the problem.
template <class T>
[[nodiscard]] bool GrowParseArray(T** items, int32_t count) {
  int64_t need = (int64_t(count) + 1) * int64_t(sizeof(T));
  // The requested size, not the block's room: a move keeps only that.
  if (*items && need <= m4blocksize(*items)) return true;
  if (need > int64_t(kMmMaxRequest)) return false;
  int64_t want = need < 64 ? 64 : need * 2;
  if (want > int64_t(kMmMaxRequest)) want = need;
  void* grown = *items ? m4realloc(*items, int(want)) : m4malloc(int(want));
  if (!grown) return false;
  *items = static_cast<T*>(grown);
  return true;
}

// One problem line of a reader: prefix ("xml problem: ") and reason, as
// message 0 at the level that is always written.
inline void LogParseProblem(const char* prefix, const char* reason) {
  hstring line;
  line.catc(prefix).catc(reason);
  LogText(0, line, kVerbSilent, nullptr);
}

// Index of the first byte c in p[0..len), or len.
inline int IndexOfByte(const char* p, int len, char c) {
  const void* hit = len > 0 ? memchr(p, c, size_t(len)) : nullptr;
  return hit ? int(static_cast<const char*>(hit) - p) : len;
}

// Moves the stream to its end, so that every enclosing reader stops.
inline void SkipToEnd(instream& s) { s.skip(s.last + 1 - s.position); }

// Releases each of count nodes and frees their array (a node's destructor).
template <class Node>
void ReleaseChildren(Node** children, int32_t count) {
  for (int i = 0; i < count; i++) children[i]->release();
  m4free(children);
}
