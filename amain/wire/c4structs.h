// The clone challenge on the wire (text styles and BI filters:
// wire/c4stylewire.h).
//
// Clone answer: a string, the Base64 HMAC-SHA1 of the connection's 20
// challenge bytes under the clone password.
#pragma once

#include <cstdint>

class hstring;
struct m4area;

constexpr int kChallengeBytes = 20;

// The challenge a master draws for one connection; part of its socket
// slot, read and written under the server mutex.
struct clone_challenge {
  uint8_t issued = 0;
  uint8_t bytes[kChallengeBytes] = {};
};

// The Base64 HMAC-SHA1 of text under key, as a string.
void ROSendAuth(m4area* area, const hstring& key, const hstring& text);
// Draws 20 bytes from 32 to 127 from the cryptographic random source and
// marks the challenge issued.
void DrawCloneChallenge(clone_challenge* challenge);
// The clone password: the value of "--enable-cloning" when not empty, else
// the field "ClonePassword" of "BackupSettingsBlock". The settings layer
// registers its source at start-up (sync/y4clone.h,
// ClonePasswordFromSettings) and tests may supply another; without one
// only the command line is asked.
using ClonePasswordSource = void (*)(hstring& out);
ClonePasswordSource SetClonePasswordSource(ClonePasswordSource source);
