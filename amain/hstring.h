// hstring, the system's string: a signed 32-bit length and a buffer of
// exactly that many bytes in an allocator block (the block's size word
// equals the length). No terminating zero; any bytes, zeros included.
// Construction allocates nothing; a copy or an assignment copies the
// bytes, so two strings never share a buffer; the destructor frees it.
//
// - Empty means length 0: either no buffer, or a kept buffer of size 0
//   (after a cut to nothing or a copy from an empty source); both behave
//   alike.
// - Every change of length resizes the buffer to exactly the new length;
//   the allocator grows the block in place while it has room, so appending
//   moves the bytes only when a block boundary is passed.
// - Positions are 0-based byte indexes and counts are bytes, except in the
//   operations named utf8_... (and get_utf8_len), which count characters:
//   a character starts at every byte that is not 0x80..0xBF.
// - Operations that change the string return it, for chaining.
// - The source of an append or a content copy may lie inside the string's
//   own buffer (s.cat(s) works); an output string may be the string itself.
// - One thread uses a string at a time; a string made on one thread may be
//   freed on another (the allocator hands the block back to its owner).
#pragma once

#include <cstdint>

struct mm_ctx;
struct handle_dummy_struct;

class hstring {
 public:
  hstring() = default;
  hstring(const hstring& other);
  hstring(hstring&& other) noexcept : len_(other.len_), buf_(other.buf_) {
    other.len_ = 0;
    other.buf_ = nullptr;
  }
  ~hstring();
  // Copies the bytes into the target's own buffer, keeping its block when
  // the source fits in the block's room.
  hstring& operator=(const hstring& other);
  hstring& operator=(hstring&& other) noexcept;
  // A new string: this one followed by the other (a null C string adds
  // nothing); both operands unchanged.
  hstring operator+(const hstring& other) const;
  hstring operator+(const char* text) const;

  int32_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  // The bytes; null when the string has no buffer.
  char* data() { return buf_; }
  const char* data() const { return buf_; }

  // ---- Appending ----
  hstring& cat(const hstring& other);
  // The bytes before the zero; null appends nothing.
  hstring& catc(const char* text);
  // A length-byte string: the length byte L, then L bytes; null appends
  // nothing.
  hstring& catp(const char* pstr);
  // n bytes; n <= 0 appends nothing.
  hstring& cat_data(const char* bytes, int n);
  hstring& catchr(char c);

  // ---- Replacing the content ----
  // ctx, when given, is the allocator context of the buffer (a thread
  // passes only its own); otherwise the calling thread's.
  // The bytes before the zero; null gives an empty string that keeps its
  // buffer.
  hstring& copyc(const char* text, mm_ctx* ctx = nullptr);
  // A length-byte string; null gives an empty string.
  hstring& copyp(const char* pstr, mm_ctx* ctx = nullptr);
  // n bytes; n <= 0 gives an empty string.
  hstring& copy_data(const void* bytes, int n);
  // The bytes of a handle; a null handle gives an empty string.
  hstring& copy(handle_dummy_struct* h);

  // ---- Exporting ----
  // Longer strings are cut to the limit n on a character boundary: when
  // byte n continues a character, the cut goes before that character's
  // lead byte. A negative n gives nothing.
  // dst receives at most n bytes and a zero byte (dst needs n + 1 bytes).
  void tocstr(char* dst, int n) const;
  // dst receives a length-byte string of at most n bytes (n <= 255; a
  // larger n counts as 255); dst needs n + 1 bytes.
  void topstr(char* dst, int n) const;
  // A new handle of length + 1 bytes: the bytes and a zero byte, owned by
  // the caller. Stored at *h (whatever *h held is not freed) and returned.
  handle_dummy_struct* tochandle(handle_dummy_struct** h) const;
  // *h receives the bytes, without a zero byte: an existing handle is
  // resized (HM2SetSize); when *h is null or the all-ones pointer, which
  // both mean no handle, a new one is made (none for an empty string).
  void tohandle(handle_dummy_struct** h) const;

  // ---- Byte and character access ----
  // The byte at pos as 0..255; 0 outside 0..length-1.
  int char_at(int pos) const;
  // The last byte as 0..255; 0 when empty.
  int last_char() const;
  // Writes the low 8 bits of c at pos; nothing outside 0..length-1.
  hstring& set_char_at(int pos, int c);
  // The number of characters.
  int get_utf8_len() const;
  // The code point of character n (0-based; n <= 0 the first); -1 when
  // there is no such character.
  int32_t utf8_char_at(int n) const;

  // ---- Extraction (this string unchanged; out's content replaced) ----
  // The first / last n bytes, n clamped to 0..length.
  void left(int n, hstring& out) const;
  hstring left(int n) const;
  void right(int n, hstring& out) const;
  hstring right(int n) const;
  // n bytes from pos: a negative pos counts as 0, n is cut to the end;
  // nothing left gives an empty out.
  void mid(int pos, int n, hstring& out) const;
  // l = the bytes before pos, r = the bytes after it; the byte at pos goes
  // to neither. pos is first lowered to length - 1, then raised to 0.
  void split(int pos, hstring& l, hstring& r) const;
  // split at the first byte equal to c (0..255); false, with l and r
  // untouched, when there is none.
  bool split_at_char(int c, hstring& l, hstring& r) const;
  // Field n (from 0) of the string divided by the byte sep. True for field
  // 0 of a non-empty string and for field n > 0 once the n-th separator
  // exists (even when the field is empty); false otherwise, with out empty.
  bool get_field(int n, int sep, hstring& out) const;
  // The first n characters.
  void utf8_left(int n, hstring& out) const;
  // The first n characters as a length-byte string at dst, at most room
  // bytes (room <= 255); returns the byte count.
  int utf8_left_p(int n, char* dst, int room) const;

  // ---- Editing in place ----
  // Remove the first / last n bytes, n clamped to 0..length.
  hstring& cut_left(int n);
  hstring& cut_right(int n);
  // Remove the first / last n characters. cut_left first drops any
  // continuation bytes before the first character.
  hstring& utf8_cut_left(int n);
  hstring& utf8_cut_right(int n);
  // Removes the blank bytes (NUL, TAB, LF, VT, CR, blank; not form feed)
  // from both ends.
  hstring& trim();
  // Reverses the bytes (a multi-byte character comes out reversed too).
  hstring& reverse();
  hstring& ascii_to_upper();
  hstring& ascii_to_lower();
  // Appends the byte c unless the string already ends with it.
  hstring& add_trailing_if_missing(char c);

  // ---- Classification and filtering (true for an empty string) ----
  // Every byte is "0".."9".
  bool is_numeric() const;
  // No ASCII letter and no byte of 0x80 or above.
  bool is_nonalpha() const;
  // Every byte is a digit, a blank, "+", "-", "." or "/".
  bool is_phonenumber() const;
  // Keeps only the digits.
  hstring& strip_non_digits();
  // Keeps only the digits, "#", "*" and "+".
  hstring& strip_non_phone_chars();
  // Keeps the text between the first "<" and the last ">" after it (all of
  // it after the "<" when there is no ">"). A string of 2 bytes or more
  // without "<" becomes empty; a shorter one is left alone.
  hstring& strip_enclosing_ltgt();

 private:
  // Gives the string the length n: resized in place while the block has
  // room; the first min(old, n) bytes are kept.
  void resize(int32_t n, mm_ctx* ctx = nullptr);
  // Replaces the content with n bytes from src, which may lie inside the
  // buffer.
  hstring& assign_bytes(const char* src, int n, mm_ctx* ctx);
  // Whether p points into the bytes of this string.
  bool holds(const char* p) const;
  // The number of bytes to keep when cutting to at most n bytes on a
  // character boundary.
  int cut_length(int n) const;
  // Keeps the bytes for which keep(byte) is true, in their order.
  template <typename Keep>
  hstring& keep_bytes(Keep keep);

  int32_t len_ = 0;
  char* buf_ = nullptr;
};
