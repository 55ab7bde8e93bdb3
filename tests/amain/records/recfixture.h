// A small data dictionary for the records tests: a register with strings,
// numbers, handles and a matrix, and helpers that reach fields by name.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "defs/d8lookup.h"
#include "amain/dictdecl.h"
#include "records/m4image.h"

namespace recfixture {

using namespace dictdecl;

// "IVVc": SerNr M4Long, Name M4Str, Amount M4Val, Seq M4ULong64, When
// M4Time, Dur M4Duration, Date M4Date, Kind M4Set, Flag M4Int, Pic M4Blob,
// Packed M4PackedMatrix, Math M4Matrix; rows: stp M4Int, ArtCode M4Str,
// Qty M4Val, Pk M4PackedMatrix, Num M4Long.
inline void DeclareIVVc() {
  Declare({{RecordBegin, "IVVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 30},
           {RecordField, "Amount", M4Val}, {RecordField, "Seq", M4ULong64}, {RecordField, "When", M4Time},
           {RecordField, "Dur", M4Duration}, {RecordField, "Date", M4Date}, {RecordField, "Kind", M4Set},
           {RecordField, "Flag", M4Int}, {RecordField, "Pic", M4Blob}, {RecordField, "Packed", M4PackedMatrix},
           {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int},
           {ArrayField, "ArtCode", M4Str, 20}, {ArrayField, "Qty", M4Val}, {ArrayField, "Pk", M4PackedMatrix},
           {ArrayField, "Num", M4Long}, {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"},
           {EndRecord}});
}

inline void* FieldAt(const FileDesc2* d, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(d, name);
  EXPECT_NE(f, nullptr) << name;
  return static_cast<char*>(image) + f->fo;
}

inline void* RowFieldAt(const FileDesc2* d, void* row, const char* name) {
  const int n = RecordRowFieldNumber(d, name);
  EXPECT_GE(n, 0) << name;
  return static_cast<char*>(row) + RowFields(FileMatrix(d))[n].fo;
}

inline hstring& StrAt(const FileDesc2* d, void* image, const char* name) {
  return *static_cast<hstring*>(FieldAt(d, image, name));
}

template <typename T>
T& ValueAt(const FileDesc2* d, void* image, const char* name) {
  return *static_cast<T*>(FieldAt(d, image, name));
}

inline M4Handle HandleOf(const char* bytes) { return M4HandleFromMem(bytes, int(std::strlen(bytes))); }

// A new cleared image of the register; freed with DisposePost.
inline M4Handle NewImage(const FileDesc2* d) {
  auto h = static_cast<M4Handle>(m4malloc(d->recLength));
  std::memset(h, 0, size_t(d->recLength));
  RecordClear(d, h);
  return h;
}

// Fills an IVVc image: strings, a blob, a packed matrix and rows rows,
// each with its own string and packed matrix.
inline void FillIVVc(const FileDesc2* d, void* image, int rows) {
  ValueAt<int32_t>(d, image, "SerNr") = 7;
  StrAt(d, image, "Name").copyc("Customer name");
  SetSlot(FieldAt(d, image, "Pic"), HandleOf("picture bytes"));
  SetSlot(FieldAt(d, image, "Packed"), M4HandleFromMem("\0\0\0\3abc", 7));
  const int length = FileMatrix(d)->rowLength;
  M4Handle h = nullptr;
  SetM4HandleSize(&h, length * rows);
  for (int i = 0; i < rows; ++i) {
    char* row = reinterpret_cast<char*>(h) + i * length;
    ClearRow2(row, d, 1);
    static_cast<hstring*>(RowFieldAt(d, row, "ArtCode"))->copyc(("item " + std::to_string(i)).c_str());
    SetSlot(RowFieldAt(d, row, "Pk"), HandleOf("packed row"));
  }
  SetSlot(FieldAt(d, image, "Math"), h);
}

// The free blocks of every order of the calling thread's allocator
// context: equal before and after a repeated piece of work when the work
// freed every block it took.
inline std::vector<int> FreeCounts() {
  std::vector<int> counts;
  for (int order = 0; order <= kMmMaxOrder; ++order) counts.push_back(mm_free_count(order));
  return counts;
}

class RecordsTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetDataDictionary();
    DeclareIVVc();
    iv = NameToVc(ggp, "IVVc");
    ASSERT_NE(iv, nullptr);
  }
  void TearDown() override { ResetDataDictionary(); }
  const FileDesc2* iv = nullptr;
};

}  // namespace recfixture
