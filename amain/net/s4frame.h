// Cutting received bytes into messages by the kind of their slot.
//
// The 6-byte frame of the client/server protocol (kinds 2, 3, 13, 14, 30,
// 31, 35, 36, 37), byte by byte; frozen:
//   0     1  0
//   1     1  0
//   2     4  total length, these 6 bytes included, big-endian signed
//   6     .. request or reply header and body
// Heads of the other kinds (all lengths count the head):
//   7       4-byte little-endian length
//   16      6 bytes: two big-endian signed 16-bit lengths at 2 and 4, summed
//   18, 21  8 bytes: big-endian 32-bit length at 0
//   19      8 bytes, then all held bytes
//   33      5 bytes: byte 0, then 4 decimal digits of the length
//   24, 39  through the first "\r\n\r\n"; 29 through the first "\r\n";
//   38      through the first byte 3
//   9, 17, 22  an HTTP head through "\r\n\r\n" and its body
//   28, 32, 41 and 15 without a routine: all held bytes
// A length under its kind's head, a malformed head or a message over its
// cap ends the connection: nothing of it is handed on.
#pragma once

#include <cstdint>

#include "net/s4socket.h"

enum kFrameStatus : int32_t {
  kFrameNeedMore = 0,  // keep the bytes, wait for more
  kFrameMessage = 1,   // the first `length` bytes are one message
  kFrameBadHead = 2,   // malformed or under the head: close
  kFrameTooBig = 3,    // over the cap: close (HTTP: answer first)
};

struct FrameCut {
  kFrameStatus status = kFrameNeedMore;
  int64_t length = 0;        // message length, or the offending length
  int32_t http_status = 0;   // HTTP kinds over a cap: 431 or 413
  uint8_t keep_alive = 0;    // HTTP: the head asked to keep the connection
  int32_t dtamode = -1;      // 6-byte frame: byte 0 when it was not 0
  bool negative = false;     // 6-byte frame: the length was negative
};

// Pure: looks only at bytes[0 .. held). to_end: an HTTP message takes all
// held bytes once its head is complete.
FrameCut CutFrame(int kind, const unsigned char* bytes, int64_t held, const s4settings& caps, bool to_end = false);
// Whether bytes[0 .. held) start with an HTTP status line
// ("HTTP/<major>.<minor> <status>"); its status goes to *status when given.
bool HttpStatusLine(const unsigned char* bytes, int64_t held, int* status);
// Whether a kind's messages are lines or short device records capped at
// max_line while incomplete.
bool IsLineKind(int kind);
