// Fuzz target of the journal's entry reader: any bytes, read as the
// entries of a journal file after its header, must decode or be refused
// without a crash, a hang, a read outside the input or an allocation
// beyond what the entry holds. The check of a file's entries that decodes
// nothing must judge every entry as the decoder does: the same result,
// refusal, framing and running sum. The first byte chooses the 32-bit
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
  uint32_t sum = 0, checkSum = 0;
  JournalEntry e;
  JournalFrame f;
  std::string why, checkWhy;
  for (;;) {
    JnlRead r = JournalDecodeEntry(p, left, shortSeq, tag, &sum, &e, &why);
    JnlRead c = JournalCheckEntry(p, left, shortSeq, tag, &checkSum, &f, &checkWhy);
    if (r != c || (r == kJnlReadBad && why != checkWhy)) __builtin_trap();
    if (r != kJnlReadEntry) break;
    if (f.type != e.type || f.seq != e.seq || f.length != e.length || f.checksumOk != e.checksumOk ||
        f.fileName != e.fileName || checkSum != sum)
      __builtin_trap();
    if (e.length <= 0 || e.length > left) __builtin_trap();
    (void)e.describe();
    p += e.length;
    left -= e.length;
  }
  return 0;
}
