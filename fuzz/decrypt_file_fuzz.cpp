// Fuzz target of the start-up tool that unpacks a packed frame kept in a
// file (--decrypt-file <file> <key>): the first byte picks the key (the
// default pack key, the file-transfer key, the chat-history key, or the
// next four bytes), the rest is written as the file and the option is read
// from a command line as the program reads it, which unpacks the file into
// the log. Fails on a crash, a leak, a read outside the file or memory
// beyond what a received frame may unpack to.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_init.h"
#include "startup/m4cmdline.h"
#include "values/m4pack.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  g_path = FuzzScratchFile("decryptfilefuzz", "frame.bin");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t key = kDefaultPackKey;
  size_t at = 1;
  switch (data[0] % 4) {
    case 1: key = kFileTransferPackKey; break;
    case 2: key = kChatHistoryPackKey; break;
    case 3:
      if (size < 5) return 0;
      key = uint32_t(data[1]) << 24 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 8 | data[4];
      at = 5;
      break;
    default: break;
  }
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + at, 1, size - at, f);
  std::fclose(f);
  // The key as the command line states it: a signed 32-bit decimal.
  std::string keyText = std::to_string(int32_t(key));
  std::string program = "tarno", option = "--decrypt-file";
  char* argv[] = {program.data(), option.data(), g_path.data(), keyText.data(), nullptr};
  ParseArgv(4, argv);
  return 0;
}
