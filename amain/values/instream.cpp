#include "values/instream.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4handle.h"
#include "base/m4lang.h"

namespace {

constexpr const instream_class::Table& kClasses = instream_class::kTable;

inline bool is_whitespace(int c) { return kClasses.bits[uint8_t(c)] & instream_class::kWhite; }
inline bool is_xml_stopper(int c) { return kClasses.bits[uint8_t(c)] & instream_class::kXmlStop; }
bool is_alnum(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_domainchar(int c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; }
bool is_mime_continuation(int c) { return c == 0 || c == 9 || c == 11 || c == 32; }

}  // namespace

instream::instream(const hstring& text)
    : last(text.length() - 1), data(reinterpret_cast<const unsigned char*>(text.data())) {}

instream::instream(const m4handle& bytes) : last(bytes.length() - 1), data(bytes.data()) {}

// A char's byte: a negative char is a byte of 128..255, a word character.
bool instream::is_wordchar(int c) { return !(kClasses.bits[uint8_t(c)] & instream_class::kWordStop); }

bool instream::is_jsonwordchar(int c) { return !(kClasses.bits[uint8_t(c)] & instream_class::kJsonStop); }

bool instream::is_email_beginchar(char ch) {
  int c = uint8_t(ch);
  return is_alnum(c) || (c != 0 && std::strchr("!#$%&*+-/=?^_`{|}~", c));
}

void instream::skip_bom() {
  if (remaining() >= 3 && data[position] == 0xEF && data[position + 1] == 0xBB && data[position + 2] == 0xBF)
    position += 3;
}

int instream::find_exact(const unsigned char* s, int n, int from) const {
  if (n <= 0) return from;
  int left = last + 1 - from;
  if (left < n) return -1;
  const void* hit = memmem(data + from, size_t(left), s, size_t(n));
  return hit ? int(static_cast<const unsigned char*>(hit) - data) : -1;
}

int instream::find_folded(const char* s, int n, int from) const {
  if (n <= 0) return from;
  for (int p = from; p <= last + 1 - n; p++)
    if (uppercmpbuf(gbasep, reinterpret_cast<const char*>(data) + p, s, n - 1, n - 1) == 0) return p;
  return -1;
}

int instream::find(const char* s) const {
  return find_exact(reinterpret_cast<const unsigned char*>(s), int(std::strlen(s)), position);
}

void instream::skip_until(const char* s) {
  int n = int(std::strlen(s));
  if (n == 0) return;
  int at = find_exact(reinterpret_cast<const unsigned char*>(s), n, position);
  position = at >= 0 ? at : last + 1;
}

void instream::skip_until(const hstring& s) {
  if (s.empty()) return;
  int at = find_exact(reinterpret_cast<const unsigned char*>(s.data()), s.length(), position);
  position = at >= 0 ? at : last + 1;
}

void instream::get(hstring& out, int n) {
  if (n <= 0 || !more_input()) {
    out.copy_data(nullptr, 0);
    return;
  }
  if (n > remaining()) n = remaining();
  out.copy_data(data + position, n);
  position += n;
}

void instream::get(m4handle& out, int n) {
  out.clear();
  if (n <= 0 || !more_input()) return;
  if (n > remaining()) n = remaining();
  out.append(data + position, n);
  position += n;
}

void instream::get_all(hstring& out) { get(out, remaining()); }

void instream::get_all(m4handle& out) { get(out, remaining()); }

void instream::next_xmlword(hstring& out) {
  eat_whitespace();
  int start = position;
  while (position <= last && !is_xml_stopper(data[position])) position++;
  out.copy_data(data + start, position - start);
}

bool instream::next_word(hstring& out) {
  eat_whitespace();
  int start = position;
  while (position <= last && is_wordchar(data[position])) position++;
  out.copy_data(data + start, position - start);
  return !out.empty();
}

bool instream::next_jsonword(hstring& out) {
  int32_t start, length;
  next_jsonword_span(start, length);
  out.copy_data(data + start, length);
  return length > 0;
}

void instream::next_jsonword_span(int32_t& start, int32_t& length) {
  eat_whitespace();
  start = position;
  while (position <= last && is_jsonwordchar(data[position])) position++;
  length = position - start;
}

void instream::next_string(hstring& out) {
  int32_t start, length;
  next_string_span(start, length);
  out.copy_data(data + start, length);
}

void instream::next_string_span(int32_t& start, int32_t& length) {
  eat_whitespace();
  int quote = peek_char(0);
  if (!more_input() || (quote != '\'' && quote != '"')) {
    // As next_xmlword.
    start = position;
    while (position <= last && !is_xml_stopper(data[position])) position++;
    length = position - start;
    return;
  }
  start = ++position;
  int p = start;
  while (p <= last && data[p] != quote) p += data[p] == '\\' ? 2 : 1;
  if (p > last) {
    // No closing quote: everything after the opening one.
    length = last + 1 - start;
    position = last + 1;
    return;
  }
  length = p - start;
  position = p + 1;
}

bool instream::get_next_word(hstring& out) {
  eat_whitespace();
  int start = position;
  while (position <= last && !is_whitespace(data[position])) position++;
  out.copy_data(data + start, position - start);
  return !out.empty();
}

bool instream::get_next_word(hstring& out, const char* stops) {
  eat_whitespace();
  int start = position;
  while (position <= last && !(data[position] && std::strchr(stops, data[position]))) position++;
  out.copy_data(data + start, position - start);
  return !out.empty();
}

bool instream::get_until_bytes(const char* delim, int n, hstring& out, unsigned char take_rest,
                               unsigned char case_sensitive) {
  if (!more_input()) {
    out.copy_data(nullptr, 0);
    return false;
  }
  int at = case_sensitive ? find_exact(reinterpret_cast<const unsigned char*>(delim), n, position)
                          : find_folded(delim, n, position);
  if (at >= 0) {
    out.copy_data(data + position, at - position);
    position = at;
  } else if (take_rest) {
    get_all(out);
  } else {
    out.copy_data(nullptr, 0);
  }
  return !out.empty() || more_input();
}

bool instream::get_until(const char* delim, hstring& out, unsigned char take_rest, unsigned char case_sensitive) {
  return get_until_bytes(delim, int(std::strlen(delim)), out, take_rest, case_sensitive);
}

bool instream::get_until(const hstring& delim, hstring& out, unsigned char take_rest,
                         unsigned char case_sensitive) {
  return get_until_bytes(delim.data(), delim.length(), out, take_rest, case_sensitive);
}

instream instream::get_substream_until(const hstring& delim, unsigned char take_rest) {
  instream sub;
  if (!more_input() || delim.empty()) return sub;
  int at = find_exact(reinterpret_cast<const unsigned char*>(delim.data()), delim.length(), position);
  if (at < 0 && !take_rest) return sub;
  if (at < 0) at = last + 1;
  sub.data = data + position;
  sub.last = at - position - 1;
  position = at;
  return sub;
}

bool instream::get_crlfline(hstring& out) {
  get_until_bytes("\r\n", 2, out, 0, 1);
  skip(2);
  return !out.empty();
}

bool instream::get_line(hstring& out, getline_mode& mode) {
  if (!mode.detected) {
    const unsigned char* from = data + position;
    size_t n = size_t(remaining() > 0 ? remaining() : 0);
    mode.has_cr = n && std::memchr(from, '\r', n);
    mode.has_lf = n && std::memchr(from, '\n', n);
    mode.detected = 1;
  }
  int end = last + 1;
  int cr = end, lf = end;
  if (more_input()) {
    size_t n = size_t(remaining());
    if (mode.has_cr) {
      const void* p = std::memchr(data + position, '\r', n);
      if (p) cr = int(static_cast<const unsigned char*>(p) - data);
    }
    if (mode.has_lf) {
      const void* p = std::memchr(data + position, '\n', n);
      if (p) lf = int(static_cast<const unsigned char*>(p) - data);
    }
  }
  if (lf < cr) {
    out.copy_data(data + position, lf - position);
    position = lf + 1;
  } else {
    out.copy_data(data + position, cr - position);
    position = cr < end ? cr + 1 : end;
    if (position <= last && data[position] == '\n') position++;
  }
  return !out.empty();
}

bool instream::get_mimeline(hstring& out) {
  if (!get_crlfline(out)) return false;
  hstring more;
  while (more_input() && is_mime_continuation(data[position])) {
    get_crlfline(more);
    if (more.length() > 1) out.cat_data(more.data() + 1, more.length() - 1);
  }
  return true;
}

void instream::get_email_address(hstring& out) {
  out.copy_data(nullptr, 0);
  if (!is_email_beginchar(char(peek_char(0))) || !more_input()) return;
  int start = position;
  while (position <= last && (is_email_beginchar(char(data[position])) || data[position] == '.')) position++;
  if (position > last || data[position] != '@') return;
  position++;
  while (position <= last && is_domainchar(data[position])) position++;
  out.copy_data(data + start, position - start);
}

bool instream::get_next_tagged_substring(const char* open, const char* close, hstring& inner, hstring& before) {
  inner.copy_data(nullptr, 0);
  before.copy_data(nullptr, 0);
  if (!more_input()) return false;
  int open_len = int(std::strlen(open));
  get_until_bytes(open, open_len, before, 1, 0);
  int tag = position;
  skip(open_len);
  if (!more_input()) return true;  // an open tag that ends the text is dropped
  hstring rest;
  get_until_bytes(close, int(std::strlen(close)), rest, 1, 0);
  if (!more_input()) {
    // No close tag: the open tag and the rest are plain text.
    before.cat_data(reinterpret_cast<const char*>(data) + tag, open_len);
    before.cat(rest);
    return true;
  }
  skip(int(std::strlen(close)));
  inner = rest;
  return true;
}
