// m4handle: a run of raw bytes that is not text yet, such as a MIME body
// as received, still in its transfer encoding, or the bytes of an image.
//
// The same shape and ownership as hstring: a signed 32-bit length and a
// buffer of exactly that many bytes in an allocator block (its size word
// equals the length), or none. A new m4handle has no buffer; a copy copies
// the bytes; the destructor frees the buffer. An empty m4handle may keep a
// buffer of size 0. One thread uses an m4handle at a time.
//
// The decoders work in place, in one pass each, and never report an
// error: malformed input is dropped as each comment says.
#pragma once

#include <cstdint>

class hstring;
struct handle_dummy_struct;

class m4handle {
 public:
  m4handle() = default;
  m4handle(const m4handle& other);
  m4handle(m4handle&& other) noexcept : len_(other.len_), buf_(other.buf_) {
    other.len_ = 0;
    other.buf_ = nullptr;
  }
  m4handle& operator=(const m4handle& other);
  m4handle& operator=(m4handle&& other) noexcept;
  ~m4handle();

  int32_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  // The bytes; null when there is no buffer.
  const unsigned char* data() const { return buf_; }

  // Length 0 (the buffer is kept).
  m4handle& clear();
  // Content replaced by a copy of o's bytes; nothing when o is this one.
  m4handle& copy(const m4handle& o);
  // Content replaced by the bytes of the handle; a null handle empties.
  m4handle& copy(handle_dummy_struct* h);
  // Appends n bytes from p (p may lie inside this buffer). A negative n is
  // refused: logged as "BlockM4Move negative (or huge) len" with a
  // backtrace, nothing changes.
  m4handle& append(const void* p, int n);
  // The bytes of the C string before its zero; null appends nothing.
  m4handle& append(const char* s);

  // The byte at pos as 0..255; 0 outside 0..length-1.
  int char_at(int pos) const;
  // Every byte is NUL, TAB, LF, VT, CR or blank; true when empty.
  bool is_only_blanks() const;
  // A new handle holding a copy of the bytes, owned by the caller; null
  // when empty.
  [[nodiscard]] handle_dummy_struct* as_new_handle() const;

  // The three decoders are defined with the byte codecs they use
  // (values/m4handlecodec.cpp).
  // Quoted-printable body text decoded in place: "=" CR LF is removed, "="
  // and two hexadecimal digits give that byte, anything else is copied;
  // decoding ends at an "=" followed by neither.
  void qpdecode();
  // Base64 decoded in place, line by line (lines end at LF, a CR before it
  // ends the line's text), whatever the length of a line; a line with a
  // byte outside the alphabet is dropped whole.
  void base64decode();
  // Uuencoded lines decoded in place, line by line; lines that are not
  // uuencoded data ("begin ...", "end") give nothing.
  void decode_uu();
  // From the named character set to UTF-8 (FindBestMapToUtf8, m4codepage.h:
  // an unknown name falls back as that says).
  void convert_to_utf8(const hstring& charset);

 private:
  // Gives the buffer length n, keeping the first min(old, n) bytes.
  void resize(int32_t n);
  // Takes over buf (an allocator block or null) with length n.
  void adopt(unsigned char* buf, int32_t n);

  int32_t len_ = 0;
  unsigned char* buf_ = nullptr;
};
