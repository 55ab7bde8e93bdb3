#include "values/m4httphdr.h"

#include "values/instream.h"
#include "values/m4mime.h"
#include "values/m4numtext.h"

void http_header::parse_header_line(hstring& line) {
  token_id id = email::get_header_field(line);
  if (id == kTokConnection) {
    line.trim();
    keep_alive = line.eqc("keep-alive") ? 1 : 0;
  } else if (id == kTokContentLength) {
    line.trim();
    int32_t n = line.parse_long();
    // A negative length would make the caller count the body backwards.
    content_length = n >= 0 ? n : -1;
  } else if (id == kTokTransferEncoding) {
    line.trim().ascii_to_lower();
    transfer_encoding = HdrToken(line);
  }
}

namespace {

// The size of the chunk-size line (hex digits up to the first other byte,
// so extensions are ignored), or -1 when it does not fit in 31 bits: such a
// chunk can never arrive whole.
int32_t ChunkSize(const hstring& line) {
  const char* p = line.data();
  int n = line.length();
  int i = 0;
  while (i < n && p[i] == '0') i++;
  int digits = 0;
  while (i + digits < n && FromHex(static_cast<unsigned char>(p[i + digits])) >= 0) digits++;
  if (digits > 8) return -1;
  return hex_to_long(p, n);  // read as 32 bits: negative past 0x7FFFFFFF
}

}  // namespace

// message := { header-line CRLF } CRLF body
// chunked := { size-line CRLF data CRLF } "0" CRLF CRLF
int32_t GetContentLengthAndKeepalive(instream& s, uint8_t& keepalive) {
  http_header header;
  hstring line;
  while (s.get_mimeline(line)) header.parse_header_line(line);
  keepalive = header.keep_alive;
  if (header.transfer_encoding != kTokChunked) return header.content_length;

  int32_t body_start = s.position;
  for (;;) {
    if (!s.get_crlfline(line)) return kHttpIncomplete;
    int32_t size = ChunkSize(line);
    if (size == 0) return s.position - body_start + 2;
    // Skipping forward only, by less than what has arrived: every round
    // moves on, so the loop ends at the end of the bytes.
    if (size < 0 || size >= s.last + 1 - s.position) return kHttpIncomplete;
    s.skip(size);
    s.eat_whitespace();
  }
}
