#include "sync/y4clone.h"

bool SendViJournalEntry(std::vector<uint8_t>*, const JournalEntry&, int) { return false; }

bool ExportRecordToHandle(const std::vector<uint8_t>&, const char*, std::vector<uint8_t>* out) {
  out->clear();
  return false;
}
