// Named process counters and the sorting of array values.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "amain/dictdecl.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4image.h"
#include "vm/m4arrays.h"
#include "vm/m4sort.h"
#include "vmfixture.h"

namespace {

using namespace dictdecl;

hstring SortH(const char* s) {
  hstring h;
  h.copyc(s);
  return h;
}

TEST(VmLongs, CountersByNameWithoutCase) {
  EXPECT_EQ(GetVmLong(SortH("never set")), 0);
  SetVmLong(SortH("Jobs"), 3);
  EXPECT_EQ(GetVmLong(SortH("JOBS")), 3);
  SetVmLong(SortH("Slots"), 0);
  EXPECT_TRUE(IncreaseVmLong(SortH("slots"), 2));
  EXPECT_TRUE(IncreaseVmLong(SortH("slots"), 2));
  EXPECT_FALSE(IncreaseVmLong(SortH("slots"), 2));
  EXPECT_EQ(GetVmLong(SortH("Slots")), 2);
  // Sums wrap around.
  SetVmLong(SortH("Wrap"), INT32_MAX);
  ChangeVmLong(SortH("Wrap"), 1);
  EXPECT_EQ(GetVmLong(SortH("Wrap")), INT32_MIN);
}

TEST(VmLongs, ChangesFromManyThreadsAreAtomic) {
  SetVmLong(SortH("Shared"), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([] {
      InitThreadIfNeeded();
      for (int i = 0; i < 500; i++) ChangeVmLong(SortH("shared"), 1);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(GetVmLong(SortH("SHARED")), 2000);
}

class SortTest : public VmTest {
 public:
  void TearDown() override {
    for (stack_atom& a : arrays_) clear_stack_atom(&a, STYP_ARR);
    VmTest::TearDown();
    ResetDataDictionary();
  }
  stack_atom* Array(int elemType) {
    arrays_.emplace_back();
    stack_atom& a = arrays_.back();
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    a.type = STYP_ARR;
    a.arr.elemType = uint16_t(elemType);
    return &a;
  }
  template <typename T>
  void Put(stack_atom* a, int i, T v) {
    ASSERT_TRUE(PutArrArea(&a->arr.buffer, i, &v, ArrayElementSize(a->arr.elemType), a->arr.elemType, a->arr.file));
  }
  template <typename T>
  T Get(stack_atom* a, int i) {
    T v{};
    GetArrArea(a->arr.buffer, i, &v, ArrayElementSize(a->arr.elemType), a->arr.elemType, nullptr);
    return v;
  }
  void PutStr(stack_atom* a, int i, const char* s) {
    StrBlock b{int32_t(std::strlen(s)), const_cast<char*>(s)};
    ASSERT_TRUE(PutArrArea(&a->arr.buffer, i, &b, 8, STYP_STR, nullptr));
  }
  std::string GetStr(stack_atom* a, int i) {
    StrBlock* b = Get<StrBlock*>(a, i);
    return b && b->text ? std::string(b->text, size_t(b->len)) : "";
  }

 private:
  std::deque<stack_atom> arrays_;  // stable addresses
};

TEST_F(SortTest, ScalarsSortByTheirOwnOrRequestedType) {
  stack_atom* reals = Array(STYP_REAL);
  Put(reals, 0, 0.5);
  Put(reals, 1, 0.2);
  Put(reals, 2, 0.9);
  SortArray(reals, M4Val);
  EXPECT_EQ(Get<double>(reals, 0), 0.2);
  EXPECT_EQ(Get<double>(reals, 2), 0.9);

  // Strings compared as integers.
  stack_atom* strs = Array(STYP_STR);
  PutStr(strs, 0, "10");
  PutStr(strs, 1, "9");
  PutStr(strs, 2, "100");
  SortArray(strs, M4Int);
  EXPECT_EQ(GetStr(strs, 0) + "," + GetStr(strs, 1) + "," + GetStr(strs, 2), "9,10,100");

  // Unsigned 64-bit values 2^63 apart keep their order.
  stack_atom* big = Array(STYP_ULONG64);
  Put<uint64_t>(big, 0, (1ull << 63) + 5);
  Put<uint64_t>(big, 1, 5);
  SortArray(big, M4ULong64);
  EXPECT_EQ(Get<uint64_t>(big, 0), 5u);

  // Blank times first.
  stack_atom* times = Array(STYP_TIME);
  Put(times, 0, M4TimeRec{10, 0, 0, 0});
  Put(times, 1, M4TimeRec{-1, 0, 0, 0});
  SortArray(times, M4Time);
  EXPECT_EQ(Get<M4TimeRec>(times, 0).hour, -1);
}

TEST_F(SortTest, ManyEqualValuesSort) {
  stack_atom* longs = Array(STYP_LONGINT);
  for (int i = 0; i < 200000; i++) Put<int32_t>(longs, i, 7);
  Put<int32_t>(longs, 1000, 3);
  SortArray(longs, M4Long);
  EXPECT_EQ(Get<int32_t>(longs, 0), 3);
  EXPECT_EQ(Get<int32_t>(longs, 199999), 7);
}

TEST_F(SortTest, RecordsSortByFieldsWithBlankElementsFirst) {
  ResetDataDictionary();
  Declare({{RecordBegin, "SortRc"}, {RecordField, "Name", M4Str, 30}, {RecordField, "Num", M4Long},
           {MainKeyBegin, "Num"}, {KeySegment, "Num"}, {EndRecord}});
  FileDesc2* rc = NameToVc(ggp, "SortRc");
  ASSERT_NE(rc, nullptr);
  stack_atom* recs = Array(STYP_RECORD);
  recs->arr.file = rc;
  const int nameFo = FieldNameDescC(rc, "Name")->fo, numFo = FieldNameDescC(rc, "Num")->fo;
  std::vector<char> image(size_t(rc->recLength), 0);
  ClearRecord(rc, image.data());
  struct Row {
    const char* name;
    int num;
  };
  // Elements 0 and 1 stay without a record: the first element is blank.
  const Row rows[] = {{"b", 2}, {"a", 9}, {"B", 1}};
  for (int i = 0; i < 3; i++) {
    reinterpret_cast<hstring*>(image.data() + nameFo)->copyc(rows[i].name);
    std::memcpy(image.data() + numFo, &rows[i].num, 4);
    ASSERT_TRUE(PutArrArea(&recs->arr.buffer, i + 2, image.data(), 48, STYP_RECORD, rc));
  }
  DisposePostHandle(rc, image.data());
  auto num = [&](int i) {
    void* img = nullptr;
    GetArrArea(recs->arr.buffer, i, &img, 48, STYP_RECORD, nullptr);
    int32_t v = -100;
    if (img) std::memcpy(&v, static_cast<char*>(img) + numFo, 4);
    return v;
  };
  SortRecordArray(recs, SortH("Name, Num"));
  EXPECT_EQ(std::vector<int>({num(0), num(1), num(2), num(3), num(4)}), std::vector<int>({-100, -100, 9, 1, 2}));
  SortRecordArray(recs, SortH("Num"));
  EXPECT_EQ(std::vector<int>({num(2), num(3), num(4)}), std::vector<int>({1, 2, 9}));
  // An unknown field leaves the array as it is.
  SortRecordArray(recs, SortH("Name,Nope"));
  EXPECT_EQ(std::vector<int>({num(2), num(3), num(4)}), std::vector<int>({1, 2, 9}));
}

}  // namespace
