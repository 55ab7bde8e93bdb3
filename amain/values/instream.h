// instream: a read cursor over text that lives elsewhere (an hstring, a
// handle, a mapped file, a received buffer, a slice of another stream),
// and the tokenizer under the XML, JSON, MIME and header parsers.
//
// It never owns, copies or changes the text: the buffer must stay alive and
// unchanged while the stream is used. Every token is copied into an output
// string given by the caller, which is replaced, not appended to. Reading
// is byte-oriented: UTF-8 passes through, bytes 128..255 are ordinary
// characters; only the case-insensitive delimiter search folds case
// (uppercmpbuf, m4lang.h). Every reader checks the position against last
// before it touches a byte, so reading at the end never reads memory: it
// gives 0, an empty token or false and leaves the position at the end
// (last + 1). One thread uses a stream at a time.
//
// Character classes (byte values):
//   whitespace          NUL, TAB, LF, VT, CR, blank
//   word character      all but whitespace and " ' , . < = > @
//   JSON word character all but whitespace and " ' , : [ ] { }
//   XML word stopper    whitespace, ' = >
//   e-mail character    ASCII letters and digits, ! # $ % & * + - / = ? ^ _
//                       ` { | } ~
//   e-mail domain char  ASCII letters and digits, - . _
//   MIME continuation   NUL, TAB, VT, blank
#pragma once

#include <cstdint>

class hstring;
class m4handle;

// The line-end kinds of a text, found once by the first get_line call on a
// zeroed record; owned by the caller.
struct getline_mode {
  uint8_t detected = 0;
  uint8_t has_cr = 0;
  uint8_t has_lf = 0;
};

// The character classes above, one bit each per byte value, so that the
// scanning loops (here and in the readers that scan on their own, such as
// m4json) test a byte with one load.
namespace instream_class {
enum : uint8_t { kWhite = 1, kXmlStop = 2, kWordStop = 4, kJsonStop = 8 };

constexpr bool Among(int c, const char* set) {
  for (; *set; set++)
    if (uint8_t(*set) == c) return true;
  return false;
}

struct Table {
  uint8_t bits[256] = {};
  constexpr Table() {
    for (int c = 0; c < 256; c++) {
      bool white = c == 0 || c == 9 || c == 10 || c == 11 || c == 13 || c == 32;
      bits[c] = uint8_t((white ? kWhite : 0) | (white || Among(c, "'=>") ? kXmlStop : 0) |
                        (white || Among(c, "\"',.<=>@") ? kWordStop : 0) |
                        (white || Among(c, "\"',:[]{}") ? kJsonStop : 0));
    }
  }
};
inline constexpr Table kTable;

inline bool IsWhite(unsigned char c) { return kTable.bits[c] & kWhite; }
}  // namespace instream_class

struct instream {
  int32_t position = 0;  // the next byte to read
  int32_t last = -1;     // the last readable byte: length - 1
  const unsigned char* data = nullptr;

  instream() = default;
  instream(const void* bytes, int32_t n) : last(n - 1), data(static_cast<const unsigned char*>(bytes)) {}
  explicit instream(const hstring& text);
  explicit instream(const m4handle& bytes);

  static bool is_wordchar(int c);
  static bool is_jsonwordchar(int c);
  static bool is_email_beginchar(char c);

  bool more_input() const { return position <= last; }
  void eat_whitespace() {
    while (position <= last && instream_class::IsWhite(data[position])) position++;
  }
  // The byte at the position (0..255), then one on; 0 without moving at
  // the end.
  int next_char() { return position <= last ? data[position++] : 0; }
  int get_char() { return next_char(); }
  // The byte n places after the position; 0 beyond last.
  int peek_char(int n) const {
    int64_t at = int64_t(position) + n;
    return at >= 0 && at <= last ? data[at] : 0;
  }
  // position = min(position + n, last + 1).
  void skip(int n) {
    if (n > 0) position = n < remaining() ? position + n : last + 1;
  }
  // Skips the UTF-8 byte-order mark EF BB BF when all three are there.
  void skip_bom();
  // The index of the next exact occurrence of s at or after the position,
  // -1 when none; does not move. An empty s gives the position.
  int find(const char* s) const;
  // Moves to the first byte of the next exact occurrence of s (not
  // consumed), or to the end when none; an empty s does not move.
  void skip_until(const char* s);
  void skip_until(const hstring& s);

  // out = the next min(n, remaining) bytes; n <= 0 gives empty.
  void get(hstring& out, int n);
  void get(m4handle& out, int n);
  // out = the rest; the position goes to the end.
  void get_all(hstring& out);
  void get_all(m4handle& out);

  // Eats whitespace; out = the bytes up to the next XML word stopper (not
  // consumed) or the end.
  void next_xmlword(hstring& out);
  // Eats whitespace; out = the run of word (JSON word) characters; true
  // when it is not empty.
  bool next_word(hstring& out);
  bool next_jsonword(hstring& out);
  // A quoted string (' or "), backslash escapes kept as they stand and
  // not closing it, the position after the closing quote (the end without
  // one); otherwise next_xmlword.
  void next_string(hstring& out);
  // As next_jsonword and next_string, but the token is not copied: start
  // and length say where it lies in the text (for readers that keep their
  // own copy of many tokens).
  void next_jsonword_span(int32_t& start, int32_t& length);
  void next_string_span(int32_t& start, int32_t& length);
  // Eats whitespace; out = the bytes up to the next whitespace byte, or up
  // to the first byte that occurs in stops (whitespace then included); true
  // when out is not empty.
  bool get_next_word(hstring& out);
  bool get_next_word(hstring& out, const char* stops);

  // out = the bytes up to the next occurrence of delim, which stays to be
  // read; with case_sensitive clear, a delimiter-long run of the text that
  // uppercmpbuf finds equal counts. Not found: with take_rest the rest (to
  // the end), else out empty and no move. At the end: out empty, false.
  // Otherwise true when out is not empty or input remains.
  bool get_until(const char* delim, hstring& out, unsigned char take_rest, unsigned char case_sensitive);
  bool get_until(const hstring& delim, hstring& out, unsigned char take_rest, unsigned char case_sensitive);
  // A stream over the bytes up to the next exact occurrence of delim,
  // sharing this buffer; the position moves to the delimiter. Not found:
  // with take_rest the rest (position to the end), else a stream with no
  // input and no move. An empty delim, or no input left, gives a stream
  // with no input.
  instream get_substream_until(const hstring& delim, unsigned char take_rest);

  // out = the bytes up to the next CR LF (none: empty), then two bytes on
  // whether or not one was found; true when out is not empty.
  bool get_crlfline(hstring& out);
  // One line ending in CR, LF or CR LF; true when out is not empty, so an
  // empty line inside the text gives false while input remains.
  bool get_line(hstring& out, getline_mode& mode);
  // One header line with its continuation lines joined: each continuation
  // line loses its CR LF and its first byte. A line not ended by CR LF
  // reads as empty. False when the first line is empty.
  bool get_mimeline(hstring& out);
  // An e-mail address token (local part of e-mail characters and dots, an
  // at sign, a domain), or empty. Without an at sign the local part is
  // consumed and out is empty; at a byte that cannot begin one nothing
  // moves (callers step over it with next_char).
  void get_email_address(hstring& out);
  // before = the text up to the next open tag, inner = the text between it
  // and the next close tag (tags matched case-insensitively and consumed).
  // Without a close tag the open tag and the rest go to before. False only
  // when no input remains.
  bool get_next_tagged_substring(const char* open, const char* close, hstring& inner, hstring& before);

 private:
  int remaining() const { return last + 1 - position; }
  // The index of the first occurrence of n bytes at or after from, -1.
  int find_exact(const unsigned char* s, int n, int from) const;
  int find_folded(const char* s, int n, int from) const;
  bool get_until_bytes(const char* delim, int n, hstring& out, unsigned char take_rest,
                       unsigned char case_sensitive);
};
