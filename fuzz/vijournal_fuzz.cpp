// Fuzz target of a clone's reader of its master's journal entries: any
// bytes, read as the answer to a journal request (a count, then entries of
// sequence, type, company, the record or block texts and the record id),
// must be read entry by entry or refused without a crash, a leak, a read
// outside the input or an allocation the input's length does not bound.
// The texts are read against a register with a text field and a matrix
// and a block of each kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/m4thread.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "fuzz_init.h"
#include "sync/y4clone.h"
#include "wire/c4memreader.h"

namespace {

void DeclareVijournal() {
  StRc(ggp, nullptr, "FuzzClVc", 0, "fuzzcl", "", 1);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Nr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Day", M4Date, 0, "", 0);
  Rec2Field(ggp, "Note", M4TextField, 0, "", 0);
  Rec2Field(ggp, "Math", M4Matrix, 0, "", 0);
  StAr("Math", 1);
  Ar2Field(ggp, "Art", M4Str, 20, "");
  Ar2Field(ggp, "Qty", M4Long, 0, "");
  EndAr();
  Key2Begin("Code", 1, 0, 1, 0, -1);
  Key2Seg("Code");
  EndRc(ggp);
  StBl("FuzzClSetBlock", "fuzzclset", "");
  Rec2Field(ggp, "Name", M4Str, 40, "", 0);
  Rec2Field(ggp, "Count", M4Long, 0, "", 0);
  EndBl();
  StBl("FuzzClRowsBlock", "fuzzclrows", "");
  StAr("Rows", 1);
  Ar2Field(ggp, "Code", M4Str, 10, "");
  Ar2Field(ggp, "Year", M4Int, 0, "");
  EndAr();
  EndBl();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  DeclareVijournal();
  SetThreadCompno(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  mem_reader in;
  in.set(data, int32_t(size), 0);
  const int32_t count = in.get_long();
  for (int32_t i = 0; i < count && in.complete(); i++) {
    CloneEntry entry;
    std::string why;
    if (GetViJournalEntry(in, &entry, &why) == CloneRead::kBad) break;
    if (in.pos > in.length) __builtin_trap();
  }
  SetThreadCompno(1);
  return 0;
}
