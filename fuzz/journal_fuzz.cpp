// Fuzz target of the journal's entry reader: any bytes, read as the
// entries of a journal file after its header, must decode or be refused
// without a crash, a hang, a read outside the input or an allocation
// beyond what the entry holds. The first byte chooses the 32-bit
// sequences of old files and the payload-form tag.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/d4journal.h"
#include "fuzz_init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool shortSeq = data[0] & 1;
  uint32_t tag = data[0] & 2 ? kJnlTagVI : kJnlTagRaw;
  const uint8_t* p = data + 1;
  int64_t left = int64_t(size - 1);
  uint32_t sum = 0;
  JournalEntry e;
  std::string why;
  while (JournalDecodeEntry(p, left, shortSeq, tag, &sum, &e, &why) == kJnlReadEntry) {
    if (e.length <= 0 || e.length > left) __builtin_trap();
    (void)e.describe();
    p += e.length;
    left -= e.length;
  }
  return 0;
}
