// The system allocator: power-of-two blocks handed out from per-thread
// memory contexts.
//
// Block layout (host byte order; never stored or sent):
//   bytes 0..3   header word
//                  bit 0       in use
//                  bit 1       directly mapped (dbcache_malloc only)
//                  bits 2..8   order k: the block is 16 << k bytes
//                  bits 9..18  index of the owning context
//                  bits 19..31 not defined (the debug build keeps a check
//                              pattern there)
//   bytes 4..7   not used
//   bytes 8..11  in use: the requested size, signed 32-bit; handles and
//                hstring read their length here, 8 bytes before the data
//   bytes 8..15  free: the next block of the free list
// The caller's pointer is the block start + 16.
//
// Contract of a context:
//   - its free lists are touched only by the thread that holds it, without
//     a lock;
//   - its foreign-free list is touched under its mutex, by any thread that
//     frees one of its blocks and by the holder when it drains;
//   - a context is never destroyed: when its thread ends it is retired and
//     the next new thread takes it over with all its free blocks.
// Freed blocks are never merged and memory is never given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

constexpr int kMmMaxOrder = 25;          // 16 << 25 = 512 MiB
constexpr int kMmContexts = 350;
constexpr uint32_t kMmMaxRequest = 0x1FFFFFF0;
constexpr int kMmHeaderSize = 16;
// The debug build (TARNO_MM_DEBUG) fills the requested bytes of a freed
// block with this value, so that stale reads show it.
constexpr unsigned char kMmFreedByte = 0xDD;

struct mm_region;

struct mm_ctx {
  int32_t index;
  void* free_lists[kMmMaxOrder + 1];
  void* foreign_free;
  mm_region* regions;
  pthread_mutex_t foreign_mtx;
  bool initialised;
  bool retired;
};

// Once, on the main thread, before any allocation. The calling thread gets
// context 0.
void m4_init_mm();
// Gives the calling thread a context: the lowest retired or unused one.
// Fatal "find_free_mm, no free ctx" when all 350 are held.
void init_thread_mm();
bool thread_mm_initialized();
// The calling thread's context, or null before init_thread_mm.
mm_ctx* get_mm_ctx();
// Marks the calling thread's context retired, for the next new thread.
void mm_shutdown_this_thread();

// n usable bytes, not cleared. ctx null: the calling thread's context; a
// thread passes only its own context. Fatal "too large or too small malloc"
// for n outside 0..0x1FFFFFF0.
void* m4malloc(int n, mm_ctx* ctx = nullptr);
// p may be null. A block of another context goes to that context's
// foreign-free list until its owner drains.
void m4free(void* p, mm_ctx* ctx = nullptr);
// Keeps the first bytes. Stays in place while the block has room; on
// failure returns null and leaves the old block allocated.
void* m4realloc(void* p, int n, mm_ctx* ctx = nullptr);

// n cleared bytes from the system allocator, for large tables that are
// mostly never touched: such a block comes as fresh pages, mapped only
// when first used, where a cleared allocator block would be written
// whole. Freed with m4zfree. Like the allocator's own blocks, it is not
// reported by the leak checker of the sanitizer build. Fatal when out of
// memory.
void* m4zalloc(size_t n);
void m4zfree(void* p);

// The requested size of an allocator block (the size word), 0 for null.
inline int32_t m4blocksize(const void* p) {
  return p ? *reinterpret_cast<const int32_t*>(static_cast<const char*>(p) - 8) : 0;
}
// The usable room of an allocator block: (16 << order) - 16.
int m4blockroom(const void* p);
// Sets the size word of block p to n, inline and without moving it, when
// n fits the block's room (the step m4realloc takes first); false, with
// nothing changed, for a null p, an n past the room, and in the builds
// whose allocator checks or poisons its blocks (there m4realloc does it).
inline bool m4resize_in_place(void* p, int n) {
#if TARNO_MM_DEBUG || defined(__SANITIZE_ADDRESS__)
  (void)p;
  (void)n;
  return false;
#else
  if (!p) return false;
  char* block = static_cast<char*>(p) - kMmHeaderSize;
  int order = int((*reinterpret_cast<const uint32_t*>(block) >> 2) & 0x7F);
  if (n < 0 || size_t(n) > (size_t(16) << order) - kMmHeaderSize) return false;
  *reinterpret_cast<int32_t*>(block + 8) = n;
  return true;
#endif
}

// The order of block p, read from its header: its room is (16 << order)
// - 16 bytes.
inline int m4blockorder(const void* p) {
  return int((*reinterpret_cast<const uint32_t*>(static_cast<const char*>(p) - kMmHeaderSize) >> 2) & 0x7F);
}
// Sets the size word of block p to n, which the caller knows to fit the
// block's room (m4resize_in_place without the checks).
inline void m4setblocksize(void* p, int32_t n) {
  *reinterpret_cast<int32_t*>(static_cast<char*>(p) - kMmHeaderSize + 8) = n;
}

// At most about once per 1000 ms returns blocks that other threads freed
// to the calling thread's free lists. stamp starts at kNoStamp; the first call
// only starts it.
void mm_thread_cleanup(int64_t& stamp);
void mm_main_thread_cleanup(int64_t& stamp);
void mm_thread_cleanup_now();

// A directly mapped block for the database cache; never unmapped.
void* dbcache_malloc(int n);

// For tests: the number of free blocks of an order in the calling
// thread's context.
int mm_free_count(int order);
// The order of a block.
int mm_block_order(const void* p);
