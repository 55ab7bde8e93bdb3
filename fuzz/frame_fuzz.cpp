// Fuzz target of the framing of received bytes: the first byte picks the
// slot kind, the next ones the sizes of the reads the bytes arrive in, the
// rest is the stream. The bytes are held and cut as the receive path does;
// no message may be shorter than its kind's head, none may come from a
// broken stream, and the held bytes never pass their cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_init.h"
#include "net/s4frame.h"

namespace {

const int kKinds[] = {s_server, s_client, s_opentcp, s_http, s_https, s_http_client, s_nt7000, s_len8_a,
                      s_asterisk, s_kshmini, s_rahaxi, s_line_queue, s_eftpos, s_host2t, s_web_poll, s_qsl};

int64_t head_of(int kind) {
  switch (kind) {
    case s_server: case s_client: case s_nt7000: return 6;
    case s_opentcp: return 4;
    case s_len8_a: return 8;
    case s_eftpos: return 5;
    default: return 1;
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  int split_a = 1 + data[1] % 64, split_b = 1 + data[2] % 7;
  data += 3;
  size -= 3;
  s4settings caps;
  caps.max_message = 4096;
  caps.max_http_head = 1024;
  caps.max_line = 512;
  // The most a slot may hold unframed (as the receive path allows).
  int64_t cap = kind == s_http || kind == s_https || kind == s_http_client ? caps.max_message + caps.max_http_head
                : (kind == s_kshmini || kind == s_line_queue || kind == s_host2t || kind == s_web_poll ||
                   kind == s_qsl)
                    ? caps.max_line
                    : caps.max_message + 8;
  std::vector<unsigned char> held;
  size_t at = 0;
  bool read_a = true;
  while (at < size) {
    size_t n = size_t(read_a ? split_a : split_b);
    read_a = !read_a;
    if (n > size - at) n = size - at;
    held.insert(held.end(), data + at, data + at + n);
    at += n;
    for (;;) {
      FrameCut cut = CutFrame(kind, held.data(), int64_t(held.size()), caps);
      if (cut.status == kFrameNeedMore) {
        check(int64_t(held.size()) <= cap);
        break;
      }
      if (cut.status != kFrameMessage) return 0;  // the connection ends here
      check(cut.length >= head_of(kind));
      check(cut.length <= int64_t(held.size()));
      check(cut.length <= caps.max_message + caps.max_http_head);
      held.erase(held.begin(), held.begin() + cut.length);
    }
  }
  return 0;
}
