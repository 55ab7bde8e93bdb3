// The tab-separated text medium: report output written into a byte
// area in memory.
//
// Byte form (frozen: outside programs parse it):
//   every value   its text, cut to 255 bytes, then one TAB (0x09); the
//                 last value of a line too
//   line end      one CR (0x0D), no LF
//   raw bytes     appended as they are, then one zero byte when their
//                 count is odd
#pragma once

#include <cstdint>
#include <string>

constexpr size_t kTabTextValueMax = 255;

struct TabTextOut {
  std::string bytes;
};

void TabTextValue(TabTextOut& out, const std::string& text);
void TabTextLong(TabTextOut& out, int64_t value);
void TabTextLineEnd(TabTextOut& out);
// An empty line: the line end alone.
void TabTextEmptyLine(TabTextOut& out);
void TabTextRaw(TabTextOut& out, const std::string& raw);
