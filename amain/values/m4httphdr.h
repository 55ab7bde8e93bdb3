// The header block of an HTTP message, read far enough to know how long its
// body is and whether the connection stays open. The socket layer calls
// GetContentLengthAndKeepalive on the bytes received so far to decide
// whether a whole request or reply has arrived.
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "values/m4hdrfield.h"

struct instream;

struct http_header {
  token_id transfer_encoding = kHdrNoToken;  // of Transfer-Encoding; -2 none
  int32_t content_length = -1;               // -1 none (or not a length)
  uint8_t keep_alive = 0;  // Connection was exactly "keep-alive"

  // Applies one header line: Connection, Content-Length and
  // Transfer-Encoding; every other line (the request or status line
  // included) is ignored. A Content-Length that does not read as a length
  // of 0 or more leaves content_length at -1.
  void parse_header_line(hstring& line);
};

// Results of GetContentLengthAndKeepalive besides a body length.
constexpr int32_t kHttpNoLength = -1;    // the message has no length of its own
constexpr int32_t kHttpIncomplete = -2;  // more bytes are needed

// stream: the bytes received so far, from the start of the message. Reads
// the header lines (up to the empty line) and returns the body length: for
// a chunked body, its length through the last-chunk line and the CR LF after
// it once the last chunk has arrived (trailer fields are not allowed for),
// kHttpIncomplete before; otherwise the Content-Length, or kHttpNoLength
// without one. keepalive receives the keep-alive flag.
int32_t GetContentLengthAndKeepalive(instream& stream, uint8_t& keepalive);
