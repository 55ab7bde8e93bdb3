// Fuzz target of stored print records: any bytes are read as a print
// record (page format, printer settings, printer name) and, when they
// read, written again, which must give the same bytes; its settings lines
// are searched for a value. Nothing may crash, leak or read outside the
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/osprint.h"

// Nothing to set up: the record's reader needs no runtime.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OSPrintRecord record;
  if (!UnflattenPrintRecord(data, size, &record)) return 0;
  const std::string again = FlattenPrintRecord(record);
  // A record read whole writes back to the bytes it used.
  if (again.size() > size || again.compare(0, again.size(), reinterpret_cast<const char*>(data), again.size()) != 0)
    std::abort();
  (void)PrintRecordValue(record.pageFormat, "paper");
  (void)PrintRecordValue(record.printSettings, "copies");
  return 0;
}
