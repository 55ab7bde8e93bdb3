// Small text helpers the report generator's files share: hstring to and
// from std::string, and a text cut at a byte limit on a character
// boundary (UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "base/hstring.h"

inline std::string RepGenStr(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

inline hstring RepGenHs(std::string_view s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}

inline std::string RepGenCut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}
