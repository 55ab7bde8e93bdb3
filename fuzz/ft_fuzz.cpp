// Fuzz target of the file-transfer messages of remote backups: any bytes,
// taken as one unpacked frame received on a backup server's connection
// (requests of every sub-command, logins among them) or on a client's
// (replies for requests nobody waits for), must be answered or dropped
// without a crash, a leak, a read outside the input or a file written
// outside the customer folders. The connection is not logged in, so every
// request but the logins gets its failure reply; logins look for a backup
// client register the dictionary does not have.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/m4thread.h"
#include "fuzz_init.h"
#include "sync/y4ftserver.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  SetThreadCompno(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  // The frame's length field says what the frame holds: set it to the
  // input's length unless the first byte asks to keep it as it came.
  std::string frame(reinterpret_cast<const char*>(data), size);
  if (frame.size() >= 6 && (frame[0] & 1) == 0) {
    const uint32_t n = uint32_t(frame.size());
    frame[0] = frame[1] = 0;
    for (int i = 0; i < 4; i++) frame[size_t(2 + i)] = char((n >> (8 * (3 - i))) & 0xFF);
  }
  TreatFTMessage(-1, frame.data(), int(frame.size()));
  return 0;
}
