// Fuzz target of a call item on the wire (server message 17 as a client
// reads it, and the body of request 95): read, applied to a call queue and
// written back. A kind outside 1..8 or a body that does not read is
// refused; nothing may crash, leak or read outside the input.
#include <cstddef>
#include <cstdint>

#include "base/m4area.h"
#include "fuzz_init.h"
#include "phone/p4callqueue.h"
#include "wire/c4memreader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  mem_reader in;
  in.set(data, int32_t(size), 0);
  (void)DoReceiveCallItem(in);
  mem_reader again;
  again.set(data, int32_t(size), 0);
  CallItem item;
  if (ReadCallItem(again, &item)) {
    CallQueue queue;
    (void)DoReceiveCallItem2(queue, item);
    m4area* out = NewM4Area();
    WriteCallItem(out, item);
    FreeM4Area(out);
  }
  ClearClientCallQueue();
  return 0;
}
