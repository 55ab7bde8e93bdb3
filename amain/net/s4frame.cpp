#include "net/s4frame.h"

#include <cstdio>
#include <cstring>

#include "values/instream.h"
#include "values/m4httphdr.h"

namespace {

int64_t find(const unsigned char* bytes, int64_t held, const char* pattern, int n) {
  for (int64_t i = 0; i + n <= held; i++) {
    if (bytes[i] == static_cast<unsigned char>(pattern[0]) && std::memcmp(bytes + i, pattern, size_t(n)) == 0)
      return i;
  }
  return -1;
}

FrameCut bad(int64_t length) {
  FrameCut cut;
  cut.status = kFrameBadHead;
  cut.length = length;
  return cut;
}

FrameCut too_big(int64_t length, int http_status = 0) {
  FrameCut cut;
  cut.status = kFrameTooBig;
  cut.length = length;
  cut.http_status = http_status;
  return cut;
}

FrameCut need(int64_t held, int64_t cap) {
  if (held > cap) return too_big(held);
  return FrameCut{};
}

// A message of `length` bytes once that many are held.
FrameCut sized(int64_t length, int64_t head, int64_t held, const s4settings& caps) {
  if (length < head) return bad(length);
  if (length > caps.max_message) return too_big(length);
  if (held < length) return FrameCut{};
  FrameCut cut;
  cut.status = kFrameMessage;
  cut.length = length;
  return cut;
}

FrameCut through(const unsigned char* bytes, int64_t held, const char* end, int n, int64_t cap) {
  int64_t at = find(bytes, held, end, n);
  if (at < 0) return need(held, cap);
  if (at + n > cap) return too_big(at + n);
  FrameCut cut;
  cut.status = kFrameMessage;
  cut.length = at + n;
  return cut;
}

FrameCut http(int kind, const unsigned char* bytes, int64_t held, const s4settings& caps, bool to_end) {
  int64_t at = find(bytes, held, "\r\n\r\n", 4);
  if (at < 0) return held > caps.max_http_head ? too_big(held, 431) : FrameCut{};
  int64_t head = at + 4;
  if (head > caps.max_http_head) return too_big(head, 431);
  FrameCut cut;
  if (to_end) {
    cut.status = kFrameMessage;
    cut.length = held;
    return cut;
  }
  instream stream(bytes, int32_t(held));
  uint8_t keep_alive = 0;
  int32_t body = GetContentLengthAndKeepalive(stream, keep_alive);
  cut.keep_alive = keep_alive;
  if (body == kHttpIncomplete) {
    if (held - head > caps.max_message) return too_big(held, 413);
    return cut;
  }
  if (body == kHttpNoLength) {
    if (kind == s_http_client) {
      // A reply without a length runs to the end of the stream, unless its
      // status says it has no body.
      int status = 0;
      if (!HttpStatusLine(bytes, at, &status) || (status != 204 && status != 100)) {
        return held > caps.max_message ? too_big(held) : cut;
      }
    }
    body = 0;
  }
  if (int64_t(body) > caps.max_message) return too_big(head + body, 413);
  if (held < head + body) return cut;
  cut.status = kFrameMessage;
  cut.length = head + body;
  return cut;
}

int32_t be32(const unsigned char* p) { return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); }
int16_t be16(const unsigned char* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }

}  // namespace

bool HttpStatusLine(const unsigned char* bytes, int64_t held, int* status) {
  int major = 0, minor = 0, code = 0;
  char line[64] = "";
  int64_t end = find(bytes, held, "\r\n", 2);
  if (end < 0) end = held;
  std::memcpy(line, bytes, size_t(end < 63 ? end : 63));
  if (std::sscanf(line, "HTTP/%d.%d %d", &major, &minor, &code) != 3) return false;
  if (status) *status = code;
  return true;
}

bool IsLineKind(int kind) {
  return kind == s_kshmini || kind == s_line_queue || kind == s_host2t || kind == s_web_poll || kind == s_qsl;
}

FrameCut CutFrame(int kind, const unsigned char* bytes, int64_t held, const s4settings& caps, bool to_end) {
  if (held <= 0) return FrameCut{};
  switch (kind) {
    case s_server: case s_client: case s_server_from_ps: case s_printsvr: case s_backup:
    case s_backup_accepted: case s_sync_poll: case s_file_transfer: case s_frame37: {
      if (held < 6) return FrameCut{};
      if (bytes[0] != 0) {
        FrameCut cut = bad(0);
        cut.dtamode = static_cast<signed char>(bytes[0]);
        return cut;
      }
      int32_t length = be32(bytes + 2);
      if (length < 0) {
        FrameCut cut = bad(length);
        cut.negative = true;
        return cut;
      }
      return sized(length, 6, held, caps);
    }
    case s_opentcp: {
      if (held < 4) return FrameCut{};
      uint32_t length = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
      return sized(int32_t(length), 4, held, caps);
    }
    case s_http: case s_https: case s_http_client:
      return http(kind, bytes, held, caps, to_end);
    case s_nt7000: {
      if (held < 6) return FrameCut{};
      return sized(int64_t(be16(bytes + 2)) + be16(bytes + 4), 6, held, caps);
    }
    case s_len8_a: case s_len8_b: {
      if (held < 8) return FrameCut{};
      return sized(be32(bytes), 8, held, caps);
    }
    case s_asterisk:
      // The manager link cuts its own messages: every piece goes on at
      // once, however short (the end of a message may arrive alone).
      return sized(held, 1, held, caps);
    case s_kshmini: case s_web_poll:
      return through(bytes, held, "\r\n\r\n", 4, caps.max_line);
    case s_line_queue:
      return through(bytes, held, "\r\n", 2, caps.max_line);
    case s_host2t:
      return through(bytes, held, "\x03", 1, caps.max_line);
    case s_rahaxi: case s_tesaht28: case s_posnet:
      return sized(held, 1, held, caps);
    case s_qsl:
      if (held > caps.max_line) return too_big(held);
      return sized(held, 1, held, caps);
    case s_eftpos: {
      if (held < 5) return FrameCut{};
      int64_t length = 0;
      for (int i = 1; i <= 4; i++) {
        if (bytes[i] < '0' || bytes[i] > '9') return bad(-1);
        length = length * 10 + (bytes[i] - '0');
      }
      return sized(length, 5, held, caps);
    }
    default:
      // Kinds without a rule (and outgoing binary requests until their
      // expected size is known) keep their bytes, up to the cap.
      return need(held, caps.max_message);
  }
}
