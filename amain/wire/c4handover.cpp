#include "wire/c4handover.h"

#include <algorithm>
#include <cstring>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "wire/c4memreader.h"

namespace {

// Field offsets of the two record forms (m4handover.h).
constexpr int kLengthAt = 0;
constexpr int kPositionAt = 4;
constexpr int kSlotAt = 8;
constexpr int kAreas1At = 12;
constexpr int kNumbersAt = 12;
constexpr int kAreas2At = 24;
static_assert(kAreas1At + sizeof(void*) == kHandOverHeader1, "form 1 header");
static_assert(kAreas2At + sizeof(void*) == kHandOverHeader2, "form 2 header");

void put32(unsigned char* r, int at, int32_t v) { std::memcpy(r + at, &v, 4); }
int32_t get32(const unsigned char* r, int at) {
  int32_t v;
  std::memcpy(&v, r + at, 4);
  return v;
}

unsigned char* make_record(const mem_reader& reader, int header, int areas_at, glExecAreasType* areas) {
  int n = std::max(reader.length, 0);
  auto* r = static_cast<unsigned char*>(m4malloc(header + n));
  put32(r, kLengthAt, n);
  put32(r, kPositionAt, reader.pos);
  put32(r, kSlotAt, GetThreadSlotno());
  std::memcpy(r + areas_at, &areas, sizeof areas);
  if (n) std::memcpy(r + header, reader.data, size_t(n));
  return r;
}

void read_record(mem_reader& reader, const unsigned char* r, int header, int areas_at, m4_slot_id* slot,
                 glExecAreasType** areas) {
  int32_t n = get32(r, kLengthAt);
  int32_t pos = std::clamp(get32(r, kPositionAt), 0, n);
  reader.set(r + header, n, pos);
  if (slot) *slot = get32(r, kSlotAt);
  if (areas) std::memcpy(areas, r + areas_at, sizeof *areas);
}

}  // namespace

void* ClientMrToData(const mem_reader& reader, glExecAreasType* areas) {
  return make_record(reader, kHandOverHeader1, kAreas1At, areas);
}

void* ClientMrToData2(const mem_reader& reader, int a, int b, int c, glExecAreasType* areas) {
  unsigned char* r = make_record(reader, kHandOverHeader2, kAreas2At, areas);
  put32(r, kNumbersAt, a);
  put32(r, kNumbersAt + 4, b);
  put32(r, kNumbersAt + 8, c);
  return r;
}

void* DataToClientMr(mem_reader& reader, void* record, m4_slot_id* slot, glExecAreasType** areas) {
  read_record(reader, static_cast<unsigned char*>(record), kHandOverHeader1, kAreas1At, slot, areas);
  return record;
}

void* DataToClientMr2(mem_reader& reader, void* record, m4_slot_id* slot, int* a, int* b, int* c,
                      glExecAreasType** areas) {
  auto* r = static_cast<unsigned char*>(record);
  read_record(reader, r, kHandOverHeader2, kAreas2At, slot, areas);
  if (a) *a = get32(r, kNumbersAt);
  if (b) *b = get32(r, kNumbersAt + 4);
  if (c) *c = get32(r, kNumbersAt + 8);
  return record;
}

// ---- M4Queue ----

M4Queue::~M4Queue() {
  while (head) {
    Node* next = head->next;
    m4free(head->record);
    m4free(head);
    head = next;
  }
}

void M4Queue::EnqueueMr(mem_reader& reader, int tag) {
  auto* node = static_cast<Node*>(m4malloc(int(sizeof(Node))));
  *node = Node{ClientMrToData(reader, nullptr), tag, nullptr};
  if (tail) tail->next = node;
  else head = node;
  tail = node;
  count++;
}

void* M4Queue::DequeueMr(mem_reader& reader, int* tag, m4_slot_id* slot) {
  reader.clear();
  if (!head) return nullptr;
  Node* node = head;
  head = node->next;
  if (!head) tail = nullptr;
  count--;
  void* record = DataToClientMr(reader, node->record, slot, nullptr);
  if (tag) *tag = node->tag;
  m4free(node);
  return record;
}
