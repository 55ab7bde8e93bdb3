// Fuzz target of the reader of found servers' TXT records: any bytes must
// be read without a crash or a read outside the input, a port is given only
// when it is 1..65535, and what the announcement writer makes of texts
// taken from the input reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_init.h"
#include "net/s4bonjourtxt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  DiscoveryTxt read = ParseDiscoveryTxt(data, int(size));
  if (read.port_ok && (read.port < 1 || read.port > 65535)) __builtin_trap();
  if (read.dbid.size() > 255 || read.desc.size() > 255 || read.port_text.size() > 255) __builtin_trap();

  // The input as an identifier and a description (each short enough that
  // the record holds both), written and read back.
  size_t half = size / 2;
  std::string dbid(reinterpret_cast<const char*>(data), half > 200 ? 200 : half);
  std::string desc(reinterpret_cast<const char*>(data) + half, size - half > 200 ? 200 : size - half);
  int port = 1 + int((size * 7919) % 65535);
  std::string txt = BuildDiscoveryTxt(port, dbid, desc);
  if (txt.size() > 1000) __builtin_trap();
  DiscoveryTxt back = ParseDiscoveryTxt(reinterpret_cast<const unsigned char*>(txt.data()), int(txt.size()));
  if (!back.port_ok || back.port != port || back.dbid != dbid || back.desc != desc) __builtin_trap();
  return 0;
}
