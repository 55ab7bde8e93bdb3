#include "mail/n4httphead.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

bool ValidHeaderValue(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

bool ValidHeaderLines(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return false;
    // An empty line would end the header block early.
    if (text[i] == '\n' && i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) return false;
  }
  return text.empty() || (text[0] != '\r' && text[0] != '\n');
}

bool GetHttpResponseHeader(const char* text, int length, int* major, int* minor, int* status) {
  char line[64];
  int n = std::min(length, int(sizeof line) - 1);
  if (n <= 0) return false;
  std::memcpy(line, text, size_t(n));
  line[n] = 0;
  return std::sscanf(line, "HTTP/%d.%d %d", major, minor, status) == 3;
}

bool HttpHeaderValue(const char* head, int64_t length, const char* name, std::string* value) {
  const size_t n = std::strlen(name);
  int64_t line = 0;
  while (line < length) {
    int64_t end = line;
    while (end < length && head[end] != '\n') end++;
    int64_t stop = end > line && head[end - 1] == '\r' ? end - 1 : end;
    if (stop - line > int64_t(n) && strncasecmp(head + line, name, n) == 0) {
      int64_t at = line + int64_t(n);
      while (at < stop && (head[at] == ' ' || head[at] == '\t')) at++;
      if (at < stop && head[at] == ':') {
        at++;
        while (at < stop && (head[at] == ' ' || head[at] == '\t')) at++;
        while (stop > at && (head[stop - 1] == ' ' || head[stop - 1] == '\t')) stop--;
        if (value) value->assign(head + at, size_t(stop - at));
        return true;
      }
    }
    line = end + 1;
  }
  return false;
}

int HttpContentLength(const char* head, int64_t length, int64_t cap, int64_t* announced) {
  std::string value;
  *announced = 0;
  if (!HttpHeaderValue(head, length, "Content-Length", &value)) return 0;
  if (value.empty()) return -1;
  int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;  // also a sign
    n = n * 10 + (c - '0');
    if (n > cap) return -1;
  }
  *announced = n;
  return 1;
}

bool ParseChunkSizeLine(const char* line, int64_t length, int64_t cap, int64_t* size) {
  int64_t n = 0, at = 0;
  while (at < length && (line[at] == ' ' || line[at] == '\t')) at++;
  const int64_t first = at;
  for (; at < length && std::isxdigit(static_cast<unsigned char>(line[at])); at++) {
    const char c = line[at];
    n = n * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (n > cap) return false;
  }
  if (at == first) return false;
  while (at < length && (line[at] == ' ' || line[at] == '\t')) at++;
  if (at < length && line[at] != ';') return false;  // after the size only an extension
  *size = n;
  return true;
}

int DecodeChunkedBody(const char* bytes, int64_t length, int64_t cap, std::string* out) {
  int64_t pos = 0, total = 0;
  while (pos < length) {
    const char* line_end = static_cast<const char*>(memmem(bytes + pos, size_t(length - pos), "\r\n", 2));
    if (!line_end) return 0;
    int64_t size = 0;
    if (!ParseChunkSizeLine(bytes + pos, line_end - (bytes + pos), cap, &size)) return -1;
    if (size == 0) return 1;
    total += size;
    if (total > cap) return -1;
    pos = line_end - bytes + 2;
    if (length - pos < size + 2) return 0;
    if (bytes[pos + size] != '\r' || bytes[pos + size + 1] != '\n') return -1;
    if (out) out->append(bytes + pos, size_t(size));
    pos += size + 2;
  }
  return 0;
}
