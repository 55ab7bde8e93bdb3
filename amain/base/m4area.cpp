// The chunk ring of the byte area; the layout and the invariants are
// described in m4area.h.
#include "base/m4area.h"

#include <atomic>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"

namespace {

void clear_line_cache(m4area* head) {
  head->line_chunk = nullptr;
  head->line_offset = 0;
  head->line_number = 0;
}

// A chunk with no content, linked to nothing yet.
m4area* new_chunk() {
  auto* chunk = static_cast<m4area*>(m4malloc(kM4AreaChunkSize));
  chunk->next = chunk;
  chunk->prev = chunk;
  chunk->used = 0;
  chunk->block = chunk;
  clear_line_cache(chunk);
  return chunk;
}

// Links chunk in after the tail of the ring of head, as the new tail.
void link_as_tail(m4area* head, m4area* chunk) {
  m4area* tail = head->prev;
  chunk->next = head;
  chunk->prev = tail;
  tail->next = chunk;
  head->prev = chunk;
}

void release(m4area* chunk) { m4free(chunk->block); }

// Releases every chunk of the ring but the head, which is left a ring of
// one with its content.
void release_all_but_head(m4area* head) {
  m4area* chunk = head->next;
  while (chunk != head) {
    m4area* next = chunk->next;
    release(chunk);
    chunk = next;
  }
  head->next = head;
  head->prev = head;
}

}  // namespace

m4area* NewM4Area() { return new_chunk(); }

namespace {
std::atomic<void (*)(m4area*)> g_freeHook{nullptr};
}  // namespace

void SetM4AreaFreeHook(void (*hook)(m4area* area)) { g_freeHook.store(hook, std::memory_order_release); }

void FreeM4Area(m4area* area) {
  if (!area) return;
  if (auto* hook = g_freeHook.load(std::memory_order_acquire)) hook(area);
  release_all_but_head(area);
  release(area);
}

void M4AreaSetSize(m4area* area, int) {
  if (!area) return;
  release_all_but_head(area);
  area->used = 0;
  clear_line_cache(area);
}

m4area* DupM4Area(const m4area* area) {
  if (!area) return nullptr;
  m4area* copy = nullptr;
  const m4area* chunk = area;
  do {
    m4area* fresh = new_chunk();
    fresh->used = chunk->used;
    std::memcpy(fresh->data, chunk->data, chunk->used);
    if (copy) {
      link_as_tail(copy, fresh);
    } else {
      copy = fresh;
    }
    chunk = chunk->next;
  } while (chunk != area);
  return copy;
}

uint32_t M4AreaGetSize(const m4area* area) {
  if (!area) return 0;
  uint32_t size = 0;
  const m4area* chunk = area;
  do {
    size += chunk->used;
    chunk = chunk->next;
  } while (chunk != area);
  return size;
}

void M4AreaCutLeft(m4area** area, int n) {
  if (!area || !*area) return;
  m4area* head = *area;
  while (n > 0) {
    int used = head->used;
    if (n < used) {
      std::memmove(head->data, head->data + n, size_t(used - n));
      head->used = uint16_t(used - n);
      break;
    }
    if (head->next == head) {
      // Cutting the whole content or more: what is left of n is ignored.
      head->used = 0;
      break;
    }
    // The head keeps its address (a writer may hold it, as an archive
    // into the area does): the next chunk's bytes move into it and that
    // chunk goes.
    m4area* next = head->next;
    std::memcpy(head->data, next->data, next->used);
    head->used = next->used;
    head->next = next->next;
    next->next->prev = head;
    release(next);
    n -= used;
  }
  *area = head;
  clear_line_cache(head);
}

void M4AreaToHStr(const m4area* area, hstring& out) {
  out.copy_data(nullptr, 0);
  if (!area) return;
  const m4area* chunk = area;
  do {
    out.cat_data(reinterpret_cast<const char*>(chunk->data), chunk->used);
    chunk = chunk->next;
  } while (chunk != area);
}

void AppendM4AreaTo(const m4area* area, std::string& out) {
  if (!area) return;
  out.reserve(out.size() + M4AreaGetSize(area));
  const m4area* chunk = area;
  do {
    out.append(reinterpret_cast<const char*>(chunk->data), chunk->used);
    chunk = chunk->next;
  } while (chunk != area);
}

handle_dummy_struct* M4AreaToHandle(const m4area* area) {
  uint32_t size = M4AreaGetSize(area);
  if (size == 0) return nullptr;
  // Beyond the allocator's largest request this stops the program.
  auto* bytes = static_cast<unsigned char*>(m4malloc(int(size)));
  unsigned char* at = bytes;
  const m4area* chunk = area;
  do {
    std::memcpy(at, chunk->data, chunk->used);
    at += chunk->used;
    chunk = chunk->next;
  } while (chunk != area);
  return reinterpret_cast<handle_dummy_struct*>(bytes);
}

void AddToM4Area(m4area* area, const void* p, int n) {
  if (!area || n <= 0) return;
  auto* from = static_cast<const unsigned char*>(p);
  m4area* tail = area->prev;
  while (true) {
    int room = kM4AreaChunkData - tail->used;
    int take = room < n ? room : n;
    if (take > 0) {
      // memmove: the source may be bytes of this very area.
      std::memmove(tail->data + tail->used, from, size_t(take));
      tail->used = uint16_t(tail->used + take);
      from += take;
      n -= take;
    }
    if (n == 0) return;
    m4area* chunk = new_chunk();
    link_as_tail(area, chunk);
    tail = chunk;
  }
}

void AddCstrToM4Area(m4area* area, const char* text) {
  if (text) AddToM4Area(area, text, int(std::strlen(text)));
}

void AddHstrToM4Area(m4area* area, const hstring& text) { AddToM4Area(area, text.data(), text.length()); }

void MergeAreas(m4area* dst, m4area* src) {
  if (!dst || !src) return;
  if (dst == src) {
    // Moving an area's chunks into its own ring would tie it in a knot:
    // append a copy of the content instead.
    m4area* copy = DupM4Area(src);
    MergeAreas(dst, copy);
    FreeM4Area(copy);
    return;
  }
  AddToM4Area(dst, src->data, src->used);
  if (src->next == src) return;
  // src's chunks after the head follow dst's tail, in their order.
  m4area* first = src->next;
  m4area* last = src->prev;
  m4area* tail = dst->prev;
  tail->next = first;
  first->prev = tail;
  last->next = dst;
  dst->prev = last;
  src->next = src;
  src->prev = src;
  src->used = 0;
  clear_line_cache(src);
}

void InsertBeforeM4Area(m4area* area, const void* p, int n) {
  if (!area) return;
  // The head's content moves to a new chunk that takes the head's place in
  // the ring of the old content.
  m4area* moved = new_chunk();
  moved->used = area->used;
  std::memcpy(moved->data, area->data, area->used);
  if (area->next != area) {
    moved->next = area->next;
    moved->prev = area->prev;
    area->next->prev = moved;
    area->prev->next = moved;
  }
  // Source bytes in the head's data are read from their new place.
  auto* from = static_cast<const unsigned char*>(p);
  if (n > 0 && from >= area->data && from < area->data + kM4AreaChunkData) from = moved->data + (from - area->data);

  area->next = area;
  area->prev = area;
  area->used = 0;
  AddToM4Area(area, from, n);

  // Join the two rings, the new bytes first.
  m4area* new_tail = area->prev;
  m4area* old_tail = moved->prev;
  new_tail->next = moved;
  moved->prev = new_tail;
  old_tail->next = area;
  area->prev = old_tail;
  clear_line_cache(area);
}

void InsertAreaBeforeArea(const m4area* src, m4area* dst) {
  if (!dst) return;
  // Flattened first, so that src may be dst itself.
  handle_dummy_struct* bytes = M4AreaToHandle(src);
  InsertBeforeM4Area(dst, bytes, m4blocksize(bytes));
  m4free(bytes);
}
