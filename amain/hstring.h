// hstring, the system's string: a signed 32-bit length and a buffer of
// exactly that many bytes in an allocator block (the block's size word
// equals the length). No terminating zero; any bytes, zeros included.
// Construction allocates nothing; a copy or an assignment copies the
// bytes, so two strings never share a buffer; the destructor frees it.
#pragma once

#include <cstdint>

struct mm_ctx;

class hstring {
 public:
  hstring() = default;
  hstring(const hstring& other);
  hstring(hstring&& other) noexcept : len_(other.len_), buf_(other.buf_) {
    other.len_ = 0;
    other.buf_ = nullptr;
  }
  ~hstring();
  hstring& operator=(const hstring& other);
  hstring& operator=(hstring&& other) noexcept;

  int32_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  // The bytes; null when the string has no buffer.
  char* data() { return buf_; }
  const char* data() const { return buf_; }

  // Appending; each returns the string.
  hstring& cat(const hstring& other);
  hstring& catc(const char* text);
  hstring& cat_data(const char* bytes, int n);
  hstring& catchr(char c);

  // Replacing the content.
  hstring& copyc(const char* text, mm_ctx* ctx = nullptr);
  hstring& copy_data(const void* bytes, int n);

 private:
  // Gives the string the length n: resized in place while the block has
  // room; the first min(old, n) bytes are kept.
  void resize(int32_t n, mm_ctx* ctx = nullptr);

  int32_t len_ = 0;
  char* buf_ = nullptr;
};
