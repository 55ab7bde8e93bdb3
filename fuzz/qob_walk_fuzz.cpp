// Fuzz target of the developer tools' byte-code walks: the input is taken
// as the body of a code part (as a damaged object from disk or a server
// would hand it over) and walked by the routine-entry walk, the code
// listing of every entry, the external-call walk of the link list and the
// window list. Fails on a crash, a leak or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devtools/t4codelist.h"
#include "devtools/t4qobwalk.h"
#include "fuzz_init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // A copy of exactly the input's size: a read past it is caught.
  std::unique_ptr<uint8_t[]> body(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(body.get(), data, size);
  const int32_t n = int32_t(size);
  DevPart part;
  part.body = body.get();
  part.size = n;
  part.path = "fuzz.qsl";
  DevEntryWalk walk(body.get(), DevCodeEnd(part));
  DevEntry e;
  int entries = 0;
  while (walk.Next(&e) && entries++ < 1000) {
    std::vector<CodeRowCells> rows;
    int32_t damage = 0;
    ListCode(body.get(), n, e.codeStart, e.codeEnd, &rows, &damage);
    std::vector<std::string> calls;
    ExternalCalls(body.get(), n, e.codeStart, e.codeEnd, &calls, &damage);
  }
  // The whole input as code, too.
  std::vector<CodeRowCells> rows;
  int32_t damage = 0;
  ListCode(body.get(), n, 0, n, &rows, &damage);
  std::vector<DevWindow> windows;
  DevWindowList(body.get(), n, &windows, &damage);
  return 0;
}
