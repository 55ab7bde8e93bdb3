// Hand-over records in both forms, the message queue, handle element
// views, named semaphores and the CRC-32 of byte areas; the 16-bit reads
// of mem_reader that the records are read with.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>

#include "base/hcontainers.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4handover.h"
#include "base/m4thread.h"
#include "wire/c4handover.h"
#include "wire/c4memreader.h"
#include "platform/osthread.h"

namespace {

// Keeps the main thread's slot for the test's length.
class SlotScope {
 public:
  explicit SlotScope(m4_slot_id slot) : saved_(GetThreadSlotno()) { SetThreadSlotno(slot); }
  ~SlotScope() { SetThreadSlotno(saved_); }

 private:
  m4_slot_id saved_;
};

glExecAreasType* FakeAreas() { return reinterpret_cast<glExecAreasType*>(uintptr_t(0x1234567890ABCDEFull)); }

TEST(HandOver, RecordsCarryMessagePositionSlotAndAreas) {
  SlotScope scope(42);
  const std::string message("\x00\x07request body", 14);
  mem_reader in;
  in.set(message.data(), int32_t(message.size()), 4);

  void* one = ClientMrToData(in, FakeAreas());
  EXPECT_EQ(m4blocksize(one), int32_t(20 + message.size()));
  mem_reader out;
  m4_slot_id slot = 0;
  glExecAreasType* areas = nullptr;
  EXPECT_EQ(DataToClientMr(out, one, &slot, &areas), one);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), size_t(out.length)), message);
  EXPECT_EQ(out.pos, 4);
  EXPECT_EQ(slot, 42);
  EXPECT_EQ(areas, FakeAreas());
  m4free(one);

  void* two = ClientMrToData2(in, -1, 2, 3, nullptr);
  EXPECT_EQ(m4blocksize(two), int32_t(32 + message.size()));
  int a = 0, b = 0, c = 0;
  areas = FakeAreas();
  DataToClientMr2(out, two, &slot, &a, &b, &c, &areas);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(areas, nullptr);
  EXPECT_EQ(out.get_int(), int16_t(0x7175));  // "qu" at position 4
  m4free(two);
}

TEST(HandOver, EmptyMessageAndPositionPastTheEnd) {
  mem_reader empty;
  void* one = ClientMrToData(empty, nullptr);
  EXPECT_EQ(m4blocksize(one), 20);
  mem_reader out;
  DataToClientMr(out, one, nullptr, nullptr);
  EXPECT_EQ(out.length, 0);
  m4free(one);
  void* two = ClientMrToData2(empty, 1, 2, 3, nullptr);
  EXPECT_EQ(m4blocksize(two), 32);
  m4free(two);

  mem_reader past;
  past.set("abcd", 4, 10);
  void* cut = ClientMrToData(past, nullptr);
  DataToClientMr(out, cut, nullptr, nullptr);
  EXPECT_EQ(out.pos, 4);
  m4free(cut);
}

TEST(HandOver, QueueIsFirstInFirstOut) {
  SlotScope scope(7);
  M4Queue queue;
  mem_reader reader;
  reader.set("xx", 2, 1);
  int tag = -5;
  m4_slot_id slot = -5;
  EXPECT_EQ(queue.DequeueMr(reader, &tag, &slot), nullptr);
  EXPECT_EQ(reader.data, nullptr);
  EXPECT_EQ(reader.length, 0);
  EXPECT_EQ(reader.pos, 0);

  for (int i = 0; i < 3; i++) {
    std::string text = "message " + std::to_string(i);
    mem_reader in;
    in.set(text.data(), int32_t(text.size()), 0);
    queue.EnqueueMr(in, 100 + i);
  }
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(queue.HasMoreItems());
    void* record = queue.DequeueMr(reader, &tag, &slot);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(tag, 100 + i);
    EXPECT_EQ(slot, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.data), size_t(reader.length)),
              "message " + std::to_string(i));
    m4free(record);
  }
  EXPECT_FALSE(queue.HasMoreItems());
  EXPECT_EQ(queue.tail, nullptr);
  reader.set("again", 5, 0);  // the last record is freed: read something alive
  queue.EnqueueMr(reader, 9);
  EXPECT_EQ(queue.head, queue.tail);
  queue.EnqueueMr(reader, 10);  // freed with the queue
}

TEST(HandOver, ReaderGivesBigEndianShortsAndZerosPastTheEnd) {
  const unsigned char bytes[] = {0xFF, 0xFE, 0x12};
  mem_reader r;
  r.set(bytes, 3, 0);
  EXPECT_EQ(r.get_int(), -2);
  EXPECT_EQ(r.get_int(), 0x1200);
  EXPECT_EQ(r.past_end, 1);  // a short message, not a broken one
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.get_int(), 0);  // at position 4: past the end, not unaligned
  EXPECT_EQ(r.pos, 6);
}

TEST(HandOver, ElementViewsOfHandles) {
  handle_dummy_struct* h = M4HandleFromMem("0123456789", 10);
  int32_t* elements = nullptr;
  short count = 0;
  UseMath(h, 4, &elements, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(static_cast<void*>(elements), static_cast<void*>(h));
  Use3Math(nullptr, 4, &elements, &count, nullptr);
  EXPECT_EQ(elements, nullptr);
  EXPECT_EQ(count, 0);
  Use2Math(h, 3, nullptr, &count, nullptr);
  EXPECT_EQ(count, 3);
  m4free(h);
  EXPECT_GT(PhysicalMemoryBytes(), int64_t(1) << 20);
}

TEST(HandOver, NamedSemaphoresAreOnePerExactName) {
  hstring lower, upper;
  lower.copyc("stockLock");
  upper.copyc("STOCKLOCK");
  m4sem_t* a = GetNamedSemaphore(lower);
  EXPECT_EQ(GetNamedSemaphore(lower), a);
  m4sem_t* b = GetNamedSemaphore(upper);
  EXPECT_NE(b, a);
  EXPECT_EQ(hasher<hstring>::do_hash(lower, 128), hasher<hstring>::do_hash(upper, 128));
  // Made with count 1: taken once, then busy until posted.
  EXPECT_EQ(m4sem_trywait(a), 0);
  EXPECT_NE(m4sem_trywait(a), 0);
  m4sem_post(a);
  // Another thread asking for the same name gets the same semaphore.
  m4sem_t* other = nullptr;
  std::thread t([&] {
    InitThreadIfNeeded();
    other = GetNamedSemaphore(lower);
    mm_shutdown_this_thread();
  });
  t.join();
  EXPECT_EQ(other, a);
}

TEST(HandOver, Crc32OfAreas) {
  M4AreaOwner area(NewM4Area());
  EXPECT_EQ(CRC32Area(0, area.get()), 0u);
  EXPECT_EQ(CRC32Area(77, area.get()), 77u);
  EXPECT_EQ(CRC32Area(5, nullptr), 5u);
  AddCstrToM4Area(area.get(), "123456789");
  EXPECT_EQ(CRC32Area(0, area.get()), 0xCBF43926u);
  // Over several chunks, and chained from one area to the next.
  std::string big(20000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 31 + 7);
  M4AreaOwner second(NewM4Area());
  AddToM4Area(second.get(), big.data(), int(big.size()));
  std::string all = "123456789" + big;
  uint64_t expected = crc32(0, reinterpret_cast<const Bytef*>(all.data()), uInt(all.size()));
  EXPECT_EQ(CRC32Area(CRC32Area(0, area.get()), second.get()), expected);
}

}  // namespace
