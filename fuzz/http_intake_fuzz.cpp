// Fuzz target of the web server's intake of requests on a connection: the
// first byte says whether the server allows a large body, the next two the
// sizes of the reads the bytes arrive in, the rest is the stream. The bytes
// are held in a web slot's buffer as the receive path holds them and taken
// on by the intake: heads, bodies of a given length, chunked bodies and
// their trailers, refusals and the draining after them. Whatever the
// bytes, a request handed on holds its head and at most the body limit in
// memory (or max_message in its file), the body memory counted never
// passes its cap and is all given back when the slot is freed, and the
// intake never asks for more bytes while the slot is full.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "fuzz_init.h"
#include "net/s4httpin.h"
#include "net/s4socket.h"

namespace {

constexpr socket_ref kRef = 3;
constexpr int64_t kHead = 512;
constexpr int64_t kBodyLimit = 1024;
constexpr int64_t kBodyMemory = 1536;
constexpr int64_t kMaxMessage = 8192;
// What the slot holds at most: a head and a few reads, as the receive path
// allows a web slot.
constexpr int64_t kHeld = kHead + 2048;

bool g_largeAllowed = false;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  s4settings& caps = g_net.settings;
  caps.max_http_head = int32_t(kHead);
  caps.web_body_limit = kBodyLimit;
  caps.web_body_memory = kBodyMemory;
  caps.max_message = kMaxMessage;
  AllocSocketTable();
  gHttpLargeBodyAllowed = [](socket_ref, const std::string&) { return g_largeAllowed; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  g_largeAllowed = data[0] & 1;
  const size_t split_a = 1 + data[1] % 200, split_b = 1 + data[2] % 13;
  data += 3;
  size -= 3;
  FuncLockServerMutex();
  ClearSocket(kRef);
  m4socket* s = Slot(kRef);
  SetSocketUse(kRef, s_http);
  check(HM2SetSize(&s->receive_buffer, int(kHeld)));
  s->received = 0;
  size_t at = 0;
  bool read_a = true;
  while (at < size) {
    s = Slot(kRef);
    if (s->close_when_sent) break;  // the connection ends once its answer has left
    size_t n = read_a ? split_a : split_b;
    read_a = !read_a;
    if (n > size - at) n = size - at;
    if (int64_t(n) > kHeld - s->received) n = size_t(kHeld - s->received);
    std::memcpy(reinterpret_cast<char*>(s->receive_buffer) + s->received, data + at, n);
    s->received += int32_t(n);
    at += n;
    for (;;) {
      const HttpIntakeCut cut = HttpIntakeNext(kRef);
      s = Slot(kRef);
      check(g_net.http_body_held >= 0 && g_net.http_body_held <= kBodyMemory);
      check(s->received >= 0 && s->received <= kHeld);
      if (cut.status == kIntakeMessage) {
        const int64_t length = m4blocksize(cut.message);
        check(length >= 5 && length <= kHead + kBodyLimit + 1);
        check(reinterpret_cast<const char*>(cut.message)[length - 1] == 0);
        int64_t fileSize = 0;
        const int fd = HttpRequestBodyFile(kRef, &fileSize);
        if (fd >= 0) {
          check(fileSize > kBodyLimit && fileSize <= kMaxMessage);
          close(fd);
        }
        m4free(cut.message);
        HttpIntakeRequestDone(s);
        continue;
      }
      // More bytes are asked for only while there is room for them.
      if (cut.status == kIntakeNeedMore) check(s->received < kHeld || at >= size);
      break;
    }
    if (s->received >= kHeld) break;
  }
  s = Slot(kRef);
  FreeHttpIntake(s);
  check(g_net.http_body_held == 0);
  ClearSendList(kRef);
  m4free(s->receive_buffer);
  s->receive_buffer = nullptr;
  ClearSocket(kRef);
  FuncUnlockServerMutex();
  return 0;
}
