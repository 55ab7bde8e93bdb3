// Message hand-over records and the message queue.
//
// A hand-over record carries a received client message from the thread
// that received it to the thread that works on it: one m4malloc block,
// self-contained, owned by exactly one thread at a time (the maker until
// it passes the pointer on, then the receiver, which frees it with m4free).
// Records live in memory only, between threads of one process, so they are
// in host byte order:
//
// Form 1 (ClientMrToData):
//   bytes 0..3    n, the length of the message, int32
//   bytes 4..7    the reader's position at hand-over, int32
//   bytes 8..11   session slot of the making thread, int32
//   bytes 12..19  the job's execution areas (glExecAreasType*), or null
//   bytes 20..    the n message bytes
// Form 2 (ClientMrToData2), for requests with three numbers of their own:
//   bytes 0..3    n;  4..7 position;  8..11 slot
//   bytes 12..15  first number;  16..19 second;  20..23 third (int32)
//   bytes 24..31  the execution areas, or null
//   bytes 32..    the n message bytes
#pragma once

#include <cstdint>

#include "base/m4slot.h"

struct glExecAreasType;
struct mem_reader;

constexpr int kHandOverHeader1 = 20;
constexpr int kHandOverHeader2 = 32;

// A new form-1 record of the reader's whole message (from its start,
// whatever its position), its position, the calling thread's slot and
// areas. Owned by the caller.
[[nodiscard]] void* ClientMrToData(const mem_reader& reader, glExecAreasType* areas);
// The same as a form-2 record with the three numbers.
[[nodiscard]] void* ClientMrToData2(const mem_reader& reader, int a, int b, int c, glExecAreasType* areas);
// Sets the reader over the record's message bytes (position: the stored
// one, cut to 0..n) and gives the slot and areas (each written when its
// address is given). Returns the record, which the caller frees when done
// with the reader.
void* DataToClientMr(mem_reader& reader, void* record, m4_slot_id* slot, glExecAreasType** areas);
void* DataToClientMr2(mem_reader& reader, void* record, m4_slot_id* slot, int* a, int* b, int* c,
                      glExecAreasType** areas);

// A first-in first-out list of form-1 records, each with a tag (the
// request type). No lock: one thread fills and drains a queue. Records
// still queued when the queue is destroyed are freed with it.
struct M4Queue {
  struct Node {
    void* record;
    int32_t tag;
    Node* next;
  };
  Node* head = nullptr;
  Node* tail = nullptr;
  int32_t count = 0;

  M4Queue() = default;
  M4Queue(const M4Queue&) = delete;
  M4Queue& operator=(const M4Queue&) = delete;
  ~M4Queue();

  // Queues a form-1 record of the reader's message (no areas) at the tail.
  void EnqueueMr(mem_reader& reader, int tag);
  bool HasMoreItems() const { return count > 0; }
  // Clears the reader; null when the queue is empty. Otherwise takes the
  // head, sets the reader over its message as DataToClientMr does, gives
  // its tag and slot and returns the record for the caller to free.
  [[nodiscard]] void* DequeueMr(mem_reader& reader, int* tag, m4_slot_id* slot);
};
