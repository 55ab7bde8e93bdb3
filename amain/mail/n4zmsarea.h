// Central-service area calls. Calling side: an area is posted to the
// script procedure "/" procedure ".qsl" of the service, optionally packed,
// and the answer comes back after the 9-byte marker "ZMSANSWER".
//
// Request: POST "/" procedure ".qsl?version=1&compressed=" (1 or 0)
//          "&blocksize=" (bytes posted), the area (packed when asked).
// Answer body: "ZMSANSWER" then the answer bytes (packed when asked).
#pragma once

#include <cstdint>
#include <string>

struct m4area;

// Posts request and appends the answer to reply (dropped when null).
// Returns the number of answer bytes appended, 0 when the reply had no
// body, -1 on failure (no reply, a body under 10 bytes, no marker, an
// answer that does not unpack); reply is then unchanged.
int64_t ZMSAreaSend(const std::string& host, int port, const std::string& procedure, bool packed,
                    const m4area* request, m4area* reply);

// Answering side, for a script serving such a call on a web thread: the
// marker "ZMSANSWER" and the area (packed when asked) go to the reply of
// the thread's HTTP connection. Without an open connection nothing is
// written and the thread's running output is cancelled.
void ZMSAreaReply(const m4area* area, bool packed);
