// Fuzz target of the SMTP client's reply reading: any bytes, cut into
// lines as the socket layer delivers them, must be read as replies (codes,
// continuation lines, texts) and as an EHLO extension list without a
// crash, a hang or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_init.h"
#include "mail/n4mailclient.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string text;
  size_t at = 0;
  while (at < input.size()) {
    size_t end = input.find("\r\n", at);
    size_t stop = end == std::string::npos ? input.size() : end + 2;
    // Lines are at most 255 bytes, as the session reads them.
    std::string line = input.substr(at, stop - at > 255 ? 255 : stop - at);
    int code = -1;
    bool more = SMTPReplyLine(line, &code, &text);
    if (code < 0) __builtin_trap();
    at = stop;
    if (!more) {
      int auth = -1;
      uint8_t tls = 9;
      ParseEHLO(text, &auth, &tls);
      if (auth < 0 || auth > 7 || tls > 1) __builtin_trap();
      text.clear();
    }
  }
  return 0;
}
