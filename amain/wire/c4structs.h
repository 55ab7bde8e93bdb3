// Text styles, BI filters and the clone challenge on the wire.
//
// Style (frozen): BE32 format version (5 from the writer; 0 for no style,
// and then nothing follows), then by the version a reader is given:
//   1  Code, Comment, MacFont (strings), MacSize, MacFace (BE16), WinFont,
//      WinSize, WinFace, AnsiChar, CharSpacing (16 bytes), LinuxFont,
//      LinuxSize, LinuxFace, BinaryFont
//   2  PdfFont (BE16), PdfFontFile (string), PdfSize, PdfFace
//   3  BarcodeType   4  BarcodeVersion, BarcodeECLevel (low 16 bits)
//   5  Rotation
// BI filter (frozen): date from, date to, then the first ten key sets as
// strings; the eleventh set does not travel and reads as empty.
// Clone answer: a string, the Base64 HMAC-SHA1 of the connection's 20
// challenge bytes under the clone password.
#pragma once

#include <cstdint>

class hstring;
struct m4area;
struct m4style;
struct bi_filter;

constexpr int kStyleVersion = 5;
constexpr int kChallengeBytes = 20;

// The challenge a master draws for one connection; part of its socket
// slot, read and written under the server mutex.
struct clone_challenge {
  uint8_t issued = 0;
  uint8_t bytes[kChallengeBytes] = {};
};

// Null writes the version 0 alone.
void ROSendStyle(m4area* area, const m4style* style);
void ROSendBIFilter(m4area* area, const bi_filter& filter);
// The Base64 HMAC-SHA1 of text under key, as a string.
void ROSendAuth(m4area* area, const hstring& key, const hstring& text);
// Draws 20 bytes from 32 to 127 from the cryptographic random source and
// marks the challenge issued.
void DrawCloneChallenge(clone_challenge* challenge);
// The clone password: the value of "--enable-cloning" when not empty, else
// the field "ClonePassword" of "BackupSettingsBlock". The hook lets the
// settings layer and tests supply it; without one the command line and
// the settings block are asked.
using ClonePasswordSource = void (*)(hstring& out);
ClonePasswordSource SetClonePasswordSource(ClonePasswordSource source);
