// Fuzz target of a message from the handset app's link as the socket layer
// hands it on (the line and its "\r\n\r\n"), on a link logged in as a user
// of a database with the contact registers: keep-alives, log-ins, contact
// texts, address-book requests, call states and texts. Nothing may crash,
// leak, read outside the input or keep memory the input's length does not
// bound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/m4alloc.h"
#include "fuzz_db.h"
#include "fuzz_init.h"
#include "phone/p4handset.h"
#include "tests/data/phone/handsetdecl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  handsetdata::DeclareContactRegisters();
  static char dir[] = "/tmp/tarno-handsetfuzz-XXXXXX";
  FuzzOpenTempDatabase(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // No socket: what the link answers goes nowhere.
  SetHandsetUser(-1, "FUZZ");
  void* message = m4malloc(size ? size : 1);
  if (size) std::memcpy(message, data, size);
  TreatHandsetMessage(-1, message, int(size), nullptr);
  m4free(message);
  return 0;
}
