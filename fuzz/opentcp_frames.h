// What the line-command fuzz targets share: the command word of a request
// and the check of a reply frame's length field.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

// The request's command word, upper-cased.
inline std::string OtcpFuzzCommandWord(const std::string& text) {
  std::string word;
  for (char c : text) {
    if (c == '\t' || c == '\r' || c == '\n') break;
    word += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return word;
}

// Stops the run unless the frame's 32-bit little-endian length counts the
// whole frame.
inline void OtcpFuzzCheckFrame(const std::string& frame) {
  if (frame.size() < 4) std::abort();
  const uint32_t length = uint32_t(uint8_t(frame[0])) | uint32_t(uint8_t(frame[1])) << 8 |
                          uint32_t(uint8_t(frame[2])) << 16 | uint32_t(uint8_t(frame[3])) << 24;
  if (length != frame.size()) std::abort();
}
