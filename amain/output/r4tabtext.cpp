#include "output/r4tabtext.h"

void TabTextValue(TabTextOut& out, const std::string& text) {
  size_t n = text.size() < kTabTextValueMax ? text.size() : kTabTextValueMax;
  // Never half a UTF-8 character at the cut.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  out.bytes.append(text, 0, n);
  out.bytes += '\t';
}

void TabTextLong(TabTextOut& out, int64_t value) { TabTextValue(out, std::to_string(value)); }

void TabTextLineEnd(TabTextOut& out) { out.bytes += '\r'; }

void TabTextEmptyLine(TabTextOut& out) { TabTextLineEnd(out); }

void TabTextRaw(TabTextOut& out, const std::string& raw) {
  out.bytes += raw;
  if (raw.size() % 2 != 0) out.bytes += '\0';
}
