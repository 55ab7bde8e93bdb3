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
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "engine/d4pack.h"
#include "engine/d4state.h"
#include "startup/m4global.h"
#include "fuzz_init.h"

namespace {

FileDesc2* gReg = nullptr;
FileDesc2* gSimple = nullptr;

void DeclareRecordUnpack() {
  StRc(ggp, nullptr, "FuzzVc", 0, "", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Amount", M4Val, 0, "", 0);
  Rec2Field(ggp, "Short", M4Val, 5, "", 0);
  Rec2Field(ggp, "Nr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Date", M4Date, 0, "", 0);
  Rec2Field(ggp, "Stamp", M4DateTime, 0, "", 0);
  Rec2Field(ggp, "Pct", M4PrcStr, 5, "", 0);
  Rec2Field(ggp, "Data", M4Blob, 0, "", 0);
  Rec2Field(ggp, "Inner", M4PackedMatrix, 0, "", 0);
  Rec2Field(ggp, "Span", M4CalPeriod, 0, "", 0);
  Rec2Field(ggp, "Rows", M4Matrix, 0, "", 0);
  StAr("Rows", 2);
  Ar2Field(ggp, "stp", M4Int, 0, "");
  Ar2Field(ggp, "Text", M4Str, 30, "");
  Ar2Field(ggp, "Qty", M4Long, 0, "");
  ArrayRowType(2);
  Ar2Field(ggp, "Kind", M4Int, 0, "");
  Ar2Field(ggp, "Sum", M4Val, 0, "");
  Ar2Field(ggp, "Packed", M4PackedMatrix, 0, "");
  EndAr();
  gReg = EndRc(ggp);
  StRc(ggp, nullptr, "FuzzSimpleVc", 1, "", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Period", M4Period, 10, "", 0);  // at 16: the 2-alignment of its type is not met by chance
  Rec2Field(ggp, "Nr", M4Long, 0, "", 0);
  gSimple = EndRc(ggp);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  // Damage is counted and logged, never the damage trace's export and stop.
  D4E().rawExportDone = 1;
  DeclareRecordUnpack();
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
    D4ClearImage(gReg, image.data());

    void* rows = nullptr;
    int32_t pos = 0;
    (void)GetMatrix(FileMatrix(gReg), &rows, bytes.data(), &pos, int32_t(size), tolerant);
    D4FreeRows(FileMatrix(gReg), &rows);
  }
  std::vector<uint8_t> simple(size_t(gSimple->recLength), 0);
  (void)D4SimpleRecordUnpack(gSimple, simple.data(), bytes.data(), int32_t(size));
  D4ClearImage(gSimple, simple.data());
  D4E().damageCount = 0;
  return 0;
}
