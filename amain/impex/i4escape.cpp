#include "impex/i4escape.h"

#include <cstdint>
#include <cstring>

namespace {

thread_local int t_exportMode = 0;
thread_local int t_importMode = 0;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// "\u" and four hexadecimal digits, "\x" and two, a backslash and any
// other byte. A group with a character that is no digit stays as written;
// a group cut short by the end gives its letter; a backslash as the last
// byte stays.
std::string ResolveBackslashEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) {
      out += '\\';  // a lone backslash at the end stays
      break;
    }
    const char kind = text[i + 1];
    const size_t digits = kind == 'u' ? 4 : kind == 'x' ? 2 : 0;
    if (digits == 0 || text.size() - (i + 2) < digits) {
      // Any other byte, or a group cut short: the byte itself.
      out += kind;
      i += 1;
      continue;
    }
    int32_t value = 0;
    bool wellFormed = true;
    for (size_t d = 0; d < digits; d++) {
      const int v = HexValue(text[i + 2 + d]);
      if (v < 0) wellFormed = false;
      value = value * 16 + (v < 0 ? 0 : v);
    }
    if (!wellFormed) {
      out += '\\';
      continue;
    }
    if (kind == 'u') AppendUtf8(out, uint32_t(value) & 0xFFFF);
    else out += char(uint8_t(value));
    i += 1 + digits;
  }
  return out;
}

}  // namespace

void SetEscapeMode(int mode) { t_exportMode = mode; }
int EscapeMode() { return t_exportMode; }
void SetImportEscapeMode(int mode) { t_importMode = mode; }
int ImportEscapeMode() { return t_importMode; }

std::string EscapeAndCleanExportString(const std::string& text, int mode) {
  // The text as it is, with no byte-by-byte copy.
  if (ExportStringStaysAsIs(text.data(), text.size(), mode)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    const auto c = uint8_t(ch);
    if (mode == 0) {
      if (c < 9 || c > 13) out += ch;
    } else if (mode == 1) {
      if (c == 9 || c == 10 || c == 12 || c == 13) {
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else if (c == '\\') {
        out += "\\\\";
      } else {
        out += ch;
      }
    } else if (mode == 2) {
      if (c == 9) out += "<TB>";
      else if (c == 10) out += "<LF>";
      else if (c == 13) out += "<CR>";
      else if (c < 32) {
        out += '<';
        out += char('0' + c / 10);
        out += char('0' + c % 10);
        out += '>';
      } else if (c == '<') out += "<60>";
      else if (c == '>') out += "<62>";
      else out += ch;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string FixupImportEscapes(const std::string& text, int mode) {
  if (mode == 1) return ResolveBackslashEscapes(text);
  if (mode != 2) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '<' && i + 3 < text.size() && text[i + 3] == '>') {
      const char a = text[i + 1], b = text[i + 2];
      if (a == 'C' && b == 'R') out += '\r';
      else if (a == 'L' && b == 'F') out += '\n';
      else if (a == 'T' && b == 'B') out += '\t';
      else if (HexValue(a) >= 0 && HexValue(b) >= 0) out += char(uint8_t(10 * HexValue(a) + HexValue(b)));
      else {
        // Not a group: the '<' stays as written.
        out += text[i];
        continue;
      }
      i += 3;
      continue;
    }
    out += text[i];
  }
  return out;
}
