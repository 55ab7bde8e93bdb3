// Fuzz target of the start-up tool that names the routine at a code
// position of an object file (--get-symbol-info): any bytes, written as the
// file and mapped as the tool maps it, are walked part by part; every code
// part that passes the walk's check has positions named across its whole
// body (the tool takes any position below the body's size, the tables
// included), without a load of the file first. Fails on a crash, a leak or
// a read outside the file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "files/f4file.h"
#include "fuzz_init.h"
#include "vm/q4callstack.h"
#include "vm/q4qob.h"

namespace {

std::string g_path;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  g_path = FuzzScratchFile("symbolinfofuzz", "fuzz.qob");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  hstring path;
  path.copyc(g_path.c_str());
  handle_dummy_struct* lengthSlot = nullptr;
  int length = 0;
  const void* file = MapFileH(path, &lengthSlot, &length);
  if (!file) return 0;
  QobCursor cursor;
  QobStart(&cursor, file, length);
  QobSrcHdr header{};
  const unsigned char* body = nullptr;
  int parts = 0;
  while (QobNextPart(&cursor, &header, &body) && parts++ < 16) {
    if (header.type != kQobCode) continue;
    check(header.bodySize >= 0 && body >= static_cast<const unsigned char*>(file) &&
          body + header.bodySize <= static_cast<const unsigned char*>(file) + length);
    // The tool names the part by its source path, which ends inside its field.
    check(std::strlen(header.path ? header.path : "") < size_t(kQobPathField));
    // About 64 positions a part, the last byte of the body always among them.
    const int32_t step = header.bodySize / 64 + 1;
    for (int32_t position = 0; position < header.bodySize; position += step) {
      unsigned char name[256], where[256];
      (void)GetFunctionNameFromPtr(body, position, name, where, GetThreadExec());
      const int32_t last = header.bodySize - 1;
      if (position + step >= header.bodySize && position != last)
        (void)GetFunctionNameFromPtr(body, last, name, where, GetThreadExec());
    }
  }
  UnmapFile(file, &lengthSlot);
  return 0;
}
