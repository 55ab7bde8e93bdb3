// The system allocator; the block and context layout is described in
// m4alloc.h.
#include "base/m4alloc.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/m4crash.h"
#include "base/m4exit.h"
#include "base/m4fatal.h"
#include "base/m4log.h"
#include "base/m4stamp.h"
#include "base/m4thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define MM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define MM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define MM_POISON(p, n) ((void)(p), (void)(n))
#define MM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

struct mm_region {
  mm_region* next;
  uint32_t size;
  void* start;
};

namespace {

constexpr uint32_t kInUse = 1u;
constexpr uint32_t kMapped = 2u;
// The debug build keeps this pattern in the undefined bits 19..31 of every
// header it writes, so that a pointer that never came from the allocator is
// caught when it is freed.
constexpr uint32_t kDebugMark = 0x1A5Bu << 19;
constexpr uint32_t kDebugMask = 0x1FFFu << 19;

mm_ctx g_mm_ctx_arr[kMmContexts];
pthread_key_t g_mm_key;
pthread_mutex_t g_mm_global_mtx;
// The key's value, cached: the common path reads a thread-local instead of
// calling pthread_getspecific.
thread_local mm_ctx* t_ctx = nullptr;

struct BlockHeader {
  uint32_t word;
  uint32_t unused;
  union {
    int32_t size;
    void* next;
  };
};
static_assert(sizeof(BlockHeader) == kMmHeaderSize, "block header is 16 bytes");

inline BlockHeader* header_of(const void* p) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(p)) - kMmHeaderSize);
}
inline int order_of(uint32_t word) { return (word >> 2) & 0x7F; }
inline int owner_of(uint32_t word) { return (word >> 9) & 0x3FF; }
inline uint32_t make_word(bool in_use, int order, int owner) {
  uint32_t word = (in_use ? kInUse : 0u) | (uint32_t(order) << 2) | (uint32_t(owner) << 9);
#if TARNO_MM_DEBUG
  word |= kDebugMark;
#endif
  return word;
}
inline size_t block_bytes(int order) { return size_t(16) << order; }

// The smallest k with 16 << k >= n + 16; at least 9 above 1000 bytes.
inline int order_for(uint32_t n) {
  uint32_t total = n + kMmHeaderSize;
  int k = total <= 16 ? 0 : 32 - __builtin_clz(total - 1) - 4;
  if (n > 1000 && k < 9) k = 9;
  return k;
}

inline void push_free(mm_ctx* ctx, BlockHeader* block, int order) {
  block->next = ctx->free_lists[order];
  ctx->free_lists[order] = block;
}

mm_ctx* current_ctx() {
  if (t_ctx) return t_ctx;
  return static_cast<mm_ctx*>(pthread_getspecific(g_mm_key));
}

// Maps a fresh region for a request of order k and files it as one free
// block of order max(k, 12).
void map_region(mm_ctx* ctx, int k) {
  if (k > kMmMaxOrder) {
    M4Trace("m4getnewpage(): ord>MAX_ORD, it is", k);
    M4Crash();
  }
  int r = k > 12 ? k : 12;
  size_t bytes = block_bytes(r);
  void* start = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* rec = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED || rec == MAP_FAILED) {
    M4Trace("m4getnewpage(): Failed to allocate virtual memory, GetMemPages() failed");
    M4Crash();
  }
  auto* region = static_cast<mm_region*>(rec);
  region->next = ctx->regions;
  region->size = uint32_t(bytes);
  region->start = start;
  ctx->regions = region;
  auto* block = static_cast<BlockHeader*>(start);
  block->word = make_word(false, r, ctx->index);
  push_free(ctx, block, r);
  MM_POISON(static_cast<char*>(start) + kMmHeaderSize, bytes - kMmHeaderSize);
}

[[maybe_unused, noreturn]] void debug_fail(const char* what, const void* p) {
  long address = long(reinterpret_cast<uintptr_t>(p));
  M4Fatal(what, int32_t(address));
}

// The debug build's checks of a block handed back by a caller: it must
// carry the allocator's pattern and be in use.
[[maybe_unused]] inline void debug_check_live(const void* p, uint32_t word, const char* op) {
  char text[96];
  if ((word & kDebugMask) != kDebugMark) {
    snprintf(text, sizeof text, "%s of a pointer the allocator did not give", op);
    debug_fail(text, p);
  }
  if (!(word & kInUse)) {
    snprintf(text, sizeof text, "%s of a block that is already free", op);
    debug_fail(text, p);
  }
}

void drain(mm_ctx* ctx) {
  pthread_mutex_lock(&ctx->foreign_mtx);
  void* head = ctx->foreign_free;
  ctx->foreign_free = nullptr;
  pthread_mutex_unlock(&ctx->foreign_mtx);
  while (head) {
    auto* block = static_cast<BlockHeader*>(head);
    head = block->next;
    push_free(ctx, block, order_of(block->word));
  }
}

}  // namespace

void m4_init_mm() {
  pthread_mutex_init(&g_mm_global_mtx, nullptr);
  // The contexts start zeroed (not initialised) in a fresh process; only a
  // second set-up has flags to clear. Not writing them leaves their 90 KB
  // unmapped until threads take them.
  static bool setUpBefore = false;
  if (setUpBefore)
    for (auto& ctx : g_mm_ctx_arr) ctx.initialised = false;
  setUpBefore = true;
  pthread_key_create(&g_mm_key, nullptr);
  init_thread_mm();
}

void init_thread_mm() {
  pthread_mutex_lock(&g_mm_global_mtx);
  int found = -1;
  for (int i = 0; i < kMmContexts; i++) {
    if (!g_mm_ctx_arr[i].initialised || g_mm_ctx_arr[i].retired) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    pthread_mutex_unlock(&g_mm_global_mtx);
    M4Fatal("find_free_mm, no free ctx");
  }
  mm_ctx* ctx = &g_mm_ctx_arr[found];
  if (ctx->initialised) {
    ctx->retired = false;
  } else {
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    pthread_mutex_init(&ctx->foreign_mtx, nullptr);
    ctx->initialised = true;
  }
  pthread_mutex_unlock(&g_mm_global_mtx);
  ctx->index = found;
  pthread_setspecific(g_mm_key, ctx);
  t_ctx = ctx;
  SetThreadID(found);
}

bool thread_mm_initialized() { return current_ctx() != nullptr; }

mm_ctx* get_mm_ctx() { return current_ctx(); }

void mm_shutdown_this_thread() {
  mm_ctx* ctx = current_ctx();
  if (!ctx) return;
  pthread_mutex_lock(&g_mm_global_mtx);
  ctx->retired = true;
  pthread_mutex_unlock(&g_mm_global_mtx);
  pthread_setspecific(g_mm_key, nullptr);
  t_ctx = nullptr;
}

void* m4malloc(int n, mm_ctx* ctx) {
  if (!ctx) ctx = current_ctx();
  if (uint32_t(n) > kMmMaxRequest) M4Fatal("too large or too small malloc", n);
  int k = order_for(uint32_t(n));
  int j = k;
  while (j <= kMmMaxOrder && !ctx->free_lists[j]) j++;
  if (j > kMmMaxOrder) {
    map_region(ctx, k);
    j = k > 12 ? k : 12;
  }
  // Split from the top: the upper half goes on the list first, so the
  // next round (and finally the request) takes it, and one lower half of
  // each order j-1 .. k stays behind.
  while (j > k) {
    auto* block = static_cast<BlockHeader*>(ctx->free_lists[j]);
    ctx->free_lists[j] = block->next;
    j--;
    auto* upper = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(block) + block_bytes(j));
    MM_UNPOISON(upper, kMmHeaderSize);
    block->word = make_word(false, j, ctx->index);
    upper->word = make_word(false, j, ctx->index);
    push_free(ctx, block, j);
    push_free(ctx, upper, j);
  }
  auto* block = static_cast<BlockHeader*>(ctx->free_lists[k]);
  if (!block) {
    M4Trace("internal error, not able to allocate memory");
    LogCText("m4malloc() failed", kVerbosity(3), nullptr);
    return nullptr;
  }
  MM_UNPOISON(block, kMmHeaderSize + size_t(n));
  ctx->free_lists[k] = block->next;
  block->word = make_word(true, k, ctx->index);
  block->size = n;
  return reinterpret_cast<char*>(block) + kMmHeaderSize;
}

void m4free(void* p, mm_ctx* ctx) {
  if ((reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu) == 0x00000AA0u) M4Crash("trying to free a bad pointer");
  if (!p) return;
  if (!ctx) ctx = current_ctx();
  BlockHeader* block = header_of(p);
  uint32_t word = block->word;
#if TARNO_MM_DEBUG
  debug_check_live(p, word, "m4free");
#endif
  if (word & kMapped) {
    // A database-cache block: filed as an order-0 block of context 0; the
    // mapping itself stays.
    word = make_word(false, 0, 0);
  } else {
    size_t room = block_bytes(order_of(word)) - kMmHeaderSize;
#if TARNO_MM_DEBUG
    // Stale reads of a freed block show the pattern. Only the bytes the
    // caller asked for are filled: the slack was never handed out (and the
    // sanitizer guards it), and freeing a huge block need not touch all of
    // its pages.
    size_t asked = size_t(uint32_t(block->size)) < room ? size_t(uint32_t(block->size)) : room;
    std::memset(p, kMmFreedByte, asked);
#endif
    MM_POISON(p, room);
    word &= ~kInUse;
  }
  block->word = word;
  int owner = owner_of(word);
  // A thread without a context (one that has already retired) frees
  // through the owner's foreign-free list like any other thread.
  if (ctx && owner == ctx->index) {
    push_free(ctx, block, order_of(word));
    return;
  }
  mm_ctx* owner_ctx = &g_mm_ctx_arr[owner];
  pthread_mutex_lock(&owner_ctx->foreign_mtx);
  block->next = owner_ctx->foreign_free;
  owner_ctx->foreign_free = block;
  pthread_mutex_unlock(&owner_ctx->foreign_mtx);
}

void* m4realloc(void* p, int n, mm_ctx* ctx) {
  if (!p) return m4malloc(n, ctx);
  BlockHeader* block = header_of(p);
#if TARNO_MM_DEBUG
  debug_check_live(p, block->word, "m4realloc");
#endif
  if (n >= 0 && size_t(n) <= block_bytes(order_of(block->word)) - kMmHeaderSize) {
    int old = block->size;
    if (n > old) MM_UNPOISON(static_cast<char*>(p) + old, size_t(n - old));
    else MM_POISON(static_cast<char*>(p) + n, size_t(old - n));
    block->size = n;
    return p;
  }
  void* fresh = m4malloc(n, ctx);
  if (!fresh) return nullptr;
  std::memcpy(fresh, p, size_t(block->size));
  m4free(p, ctx);
  return fresh;
}

int m4blockroom(const void* p) {
  return p ? int(block_bytes(order_of(header_of(p)->word)) - kMmHeaderSize) : 0;
}

int mm_block_order(const void* p) { return order_of(header_of(p)->word); }

int mm_free_count(int order) {
  int count = 0;
  mm_ctx* ctx = current_ctx();
  for (void* b = ctx->free_lists[order]; b; b = static_cast<BlockHeader*>(b)->next) count++;
  return count;
}

void mm_thread_cleanup(int64_t& stamp) {
  if (check_timeout(stamp, 1000)) mm_thread_cleanup_now();
}

void mm_main_thread_cleanup(int64_t& stamp) { mm_thread_cleanup(stamp); }

void mm_thread_cleanup_now() {
  if (mm_ctx* ctx = current_ctx()) drain(ctx);
}

void* dbcache_malloc(int n) {
  if (uint32_t(n) > kMmMaxRequest) {
    char line[64];
    int len = snprintf(line + 1, sizeof line - 1, "big malloc %d", n);
    line[0] = char(len);
    LogText(0, reinterpret_cast<unsigned char*>(line), kVerbosity(1), nullptr);
  }
  size_t bytes = (size_t(uint32_t(n)) + kMmHeaderSize) / 4096 * 4096 + 4096;
  void* start = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) {
    LogCText("failed to allocate memory for database cache, exiting", kVerbosity(3), nullptr);
    M4Exit();
  }
  auto* block = static_cast<BlockHeader*>(start);
  block->word = make_word(true, 0, 0) | kMapped;
  block->size = n;
  return static_cast<char*>(start) + kMmHeaderSize;
}

void* m4zalloc(size_t n) {
  void* p = std::calloc(1, n ? n : 1);
  if (!p) {
    M4Trace("m4zalloc(): out of memory");
    M4Crash();
  }
#if defined(__SANITIZE_ADDRESS__)
  // As the allocator's own blocks, which the leak checker never sees.
  __lsan_ignore_object(p);
#endif
  return p;
}

void m4zfree(void* p) { std::free(p); }
