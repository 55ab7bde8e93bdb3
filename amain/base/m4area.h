// m4area: the growable byte area, a ring of fixed-size chunks into which
// bytes are appended without ever moving what is already there.
//
// Chunk (host byte order; lives in memory only, never stored or sent as
// such). One allocator block of exactly 8176 bytes, so that with the
// allocator's 16-byte header a chunk fills one 8192-byte block:
//   next         the following chunk; the last chunk's next is the head
//   prev         the preceding chunk; the head's prev is the tail, where
//                appends go
//   used         how many of the data bytes hold content, from the first
//   block        the allocation that releasing the chunk frees (itself)
//   line_chunk   head only: chunk where the line last found by the line
//   line_offset  reader starts, its offset there and its number (from 0);
//   line_number  line_chunk null means the cache is empty
//   data         8124 bytes
//
// An area is a pointer to its head chunk. Its content is the used bytes of
// the head, then of head->next, and so on round the ring back to the head;
// offsets count from 0 across the chunks in ring order. An empty area is a
// head with used 0 that is its own next and prev.
//
// Invariants:
//   1. Every chunk holds at most 8124 bytes. Appends fill only the tail and
//      add chunks after it, so an area built only by appending has every
//      chunk full but the last.
//   2. Merging and inserting in front leave partly filled or empty chunks
//      anywhere in the ring: readers walk the chunks and never assume that
//      a chunk other than the tail is full; any chunk's used may be 0.
//   3. A value appended across the end of the tail's room is split; readers
//      reassemble it.
//   4. The head's line cache, when set, names a chunk of the same area and
//      the first byte of line line_number. Every operation that removes,
//      moves or overwrites content empties it; appending leaves it alone.
//   5. A chunk never moves while it belongs to an area. Only M4AreaCutLeft
//      can make another chunk the head, and it stores the new head through
//      the caller's pointer.
//
// Walking an area in place:
//   const m4area* c = area;
//   do { use(c->data, c->used); c = c->next; } while (c != area);
//
// Ownership: an area belongs to whoever made it until it is handed to a
// send or a queue, which then frees it (FreeM4Area). All chunks come from
// the calling thread's allocator context; an area freed on another thread
// goes back through the allocator's foreign-free path. An area has no lock:
// one thread uses it at a time.
//
// No operation reports a failure; the allocator's own limits apply (an area
// flattened beyond its largest request stops the program there).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class hstring;
struct handle_dummy_struct;

constexpr int kM4AreaChunkData = 8124;
constexpr int kM4AreaChunkSize = 8176;

struct m4area {
  m4area* next;
  m4area* prev;
  uint16_t used;
  void* block;
  m4area* line_chunk;
  uint16_t line_offset;
  int32_t line_number;
  unsigned char data[kM4AreaChunkData];
};
static_assert(sizeof(m4area) == kM4AreaChunkSize, "a chunk fills one 8192-byte allocator block");

// A new empty area: one chunk, its own next and prev, line cache empty.
[[nodiscard]] m4area* NewM4Area();
// Releases every chunk of the ring; null does nothing. The free hook, when
// one is set, sees the area first, whole.
void FreeM4Area(m4area* area);
// Sets the hook that FreeM4Area calls before it releases an area (null
// none): a writer that keeps an area's address ends its work there.
void SetM4AreaFreeHook(void (*hook)(m4area* area));
// Empties the area: every chunk but the head is released and the head
// keeps its address. The int is not used. Null does nothing.
void M4AreaSetSize(m4area* area, int unused);
// A copy with the same chunk structure (the same used count chunk for
// chunk), owned by the caller; its line cache is empty. Null for null.
[[nodiscard]] m4area* DupM4Area(const m4area* area);
// The sum of the chunks' used counts; 0 for null.
uint32_t M4AreaGetSize(const m4area* area);
// Drops the first n bytes, releasing chunks that empty on the way (their
// successor becomes the head and is stored at *area); cutting the whole
// content or more leaves one empty chunk. Always empties the line cache.
void M4AreaCutLeft(m4area** area, int n);

// out's content becomes the whole content; a null area gives empty.
void M4AreaToHStr(const m4area* area, hstring& out);
// Appends the whole content to out, copied once (room reserved first); a
// null area appends nothing.
void AppendM4AreaTo(const m4area* area, std::string& out);
// A new handle holding the whole content, owned by the caller; null for a
// null or empty area.
[[nodiscard]] handle_dummy_struct* M4AreaToHandle(const m4area* area);

// Appends n bytes from p to the tail, adding chunks as it fills. A null
// area or n <= 0 does nothing. p may lie inside the area.
void AddToM4Area(m4area* area, const void* p, int n);
// The bytes before the zero; null appends nothing.
void AddCstrToM4Area(m4area* area, const char* text);
void AddHstrToM4Area(m4area* area, const hstring& text);

// Appends src's content to dst: src's head bytes are copied, its further
// chunks are moved (not copied) to follow dst's tail, and src is left empty
// (a src of one chunk keeps its content). Callers free src afterwards or
// empty it before using it again. A null dst or src does nothing; an area
// merged into itself gets its content appended once more.
void MergeAreas(m4area* dst, m4area* src);
// Inserts n bytes from p in front of the content; the head keeps its
// address (its old content moves to a new chunk after the new bytes), so
// every holder of the area pointer stays valid. Every insertion adds at
// least one chunk: with n <= 0 the head stays in front, empty. p may lie
// inside the area. Empties the line cache. A null area does nothing.
void InsertBeforeM4Area(m4area* area, const void* p, int n);
// Inserts src's whole content in front of dst's; src is not changed (and
// may be dst). A null or empty src still adds an empty chunk in front.
void InsertAreaBeforeArea(const m4area* src, m4area* dst);

// Owns an area for a scope.
struct M4AreaFree {
  void operator()(m4area* area) const { FreeM4Area(area); }
};
using M4AreaOwner = std::unique_ptr<m4area, M4AreaFree>;
