// Fuzz target of the record unpackers: any bytes, read as a packed record
// of a register with texts, numbers, a blob, a period and a matrix of two
// row kinds, as a packed matrix alone and as a simple-form record, in both
// modes, must be refused or read without a crash, a leak or a read outside
// the input. What reads back must pack again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/m4alloc.h"
#include "defs/d8desc.h"
#include "engine/d4pack.h"
#include "engine/d4state.h"
#include "fuzz_init.h"

namespace {

FileDesc2* gReg = nullptr;
FileDesc2* gSimple = nullptr;

void Declare() {
  StRc("FuzzVc");
  Rec2Field("Code", kM4Str, 20);
  Rec2Field("Amount", kM4Val, 0);
  Rec2Field("Short", kM4Val, 5);
  Rec2Field("Nr", kM4Long, 0);
  Rec2Field("Date", kM4Date, 0);
  Rec2Field("Stamp", kM4DateTime, 0);
  Rec2Field("Pct", kM4PrcStr, 5);
  Rec2Field("Data", kM4Blob, 0);
  Rec2Field("Inner", kM4PackedMatrix, 0);
  Rec2Field("Span", kM4CalPeriod, 0);
  StAr("Rows", 2);
  Ar2Field("stp", kM4Int, 0, 1);
  Ar2Field("Text", kM4Str, 30, 1);
  Ar2Field("Qty", kM4Long, 0, 1);
  Ar2Field("Sum", kM4Val, 0, 2);
  Ar2Field("Packed", kM4PackedMatrix, 0, 2);
  EndAr();
  gReg = EndRc();
  StRc("FuzzSimpleVc", true);
  Rec2Field("Code", kM4Str, 20);
  Rec2Field("Period", kM4Period, 10);  // at 16: the 2-alignment of its type is not met by chance
  Rec2Field("Nr", kM4Long, 0);
  gSimple = EndRc();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  // Damage is counted and logged, never the damage trace's export and stop.
  D4E().rawExportDone = 1;
  Declare();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // A copy of exactly the input, so that overreads show.
  std::vector<uint8_t> bytes(data, data + size);
  for (bool tolerant : {true, false}) {
    D4E().damageCount = 0;
    std::vector<uint8_t> image(size_t(gReg->recLength), 0);
    if (D4RecordUnpack(gReg, image.data(), bytes.data(), int32_t(size), tolerant)) {
      handle_dummy_struct* again = D4RecordPack(gReg, image.data());
      if (again) m4free(again);
    }
    D8ClearImage(gReg, image.data());

    void* rows = nullptr;
    int32_t pos = 0;
    (void)GetMatrix(D8Matrix(gReg), &rows, bytes.data(), &pos, int32_t(size), tolerant);
    D8ClearRows(D8Matrix(gReg), &rows);
  }
  std::vector<uint8_t> simple(size_t(gSimple->recLength), 0);
  (void)D4SimpleRecordUnpack(gSimple, simple.data(), bytes.data(), int32_t(size));
  D8ClearImage(gSimple, simple.data());
  D4E().damageCount = 0;
  return 0;
}
