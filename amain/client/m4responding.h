// Whether a server of this system answers at a host and port: a minimal
// registration request on a connection of its own, whose reply frame and
// status are checked; nothing is registered and no socket stays open.
#pragma once

#include <cstdint>
#include <string>

// Results (frozen: scripts compare them):
//   1  a reply with status 0, 3, 8, 10, 12, 13, 14, 17, 18 or 20
//   -(s + 100)  a reply with any other status s
//   -1 no connection; 2 the request could not be sent; 3 no whole reply
//   within kRespondingWaitMs of the start; 4 receiving failed; 5 a reply
//   over 4999 bytes; 6 the reply does not unpack with the key of keyText;
//   7 the reply's server message type is not 0.
constexpr int kRespondingWaitMs = 3000;
int IsTarnoServerResponding(const std::string& host, int port, const std::string& keyText);
