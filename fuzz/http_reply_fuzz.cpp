// Fuzz target of the HTTP client's reply reading: any bytes, as one reply
// piece of the socket layer (with its trailing zero), are split into header
// and body (chunked bodies decoded), and the same bytes' header is read as
// a download's reply header, without a crash, a hang or a read outside
// the input; a decoded body is never longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "fuzz_init.h"
#include "mail/n4httpdl.h"
#include "mail/n4webreq.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  input.push_back('\0');
  handle_dummy_struct* piece = M4HandleFromMem(input.data(), int(input.size()));
  if (!piece) return 0;
  WebRequest request;
  m4area* body = NewM4Area();
  m4area* header = NewM4Area();
  for (int raw = 0; raw < 2; raw++) {
    request.callback_type = raw ? kCallbackZms : kCallbackPlain;
    AddReplyToArea(request, piece, body, header, raw == 1);
    if (M4AreaGetSize(body) > size || M4AreaGetSize(header) > size) __builtin_trap();
  }
  FreeM4Area(body);
  FreeM4Area(header);
  m4free(piece);

  int major = 0, minor = 0, status = 0;
  GetHttpResponseHeader(input.data(), int(size), &major, &minor, &status);
  const size_t blank = input.find("\r\n\r\n");
  const int64_t head = blank == std::string::npos ? int64_t(size) : int64_t(blank);
  HttpReplyHead parsed;
  if (ParseHttpReplyHead(input.data(), head, 1 << 20, &parsed) && parsed.contentLength > (1 << 20)) __builtin_trap();
  if (blank != std::string::npos) {
    std::string decoded;
    const int rc = DecodeChunkedBody(input.data() + blank + 4, int64_t(size) - head - 4, 1 << 20, &decoded);
    if (rc < -1 || rc > 1 || decoded.size() > size) __builtin_trap();
  }
  return 0;
}
