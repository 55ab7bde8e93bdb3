#include "base/hstring.h"

#include <cstring>
#include <functional>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/utf8.h"

namespace {

bool is_continuation(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// The blank bytes of trim: NUL, TAB, LF, VT, CR and blank (not FF).
bool is_blank(char c) {
  switch (c) {
    case 0: case 9: case 10: case 11: case 13: case ' ': return true;
    default: return false;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The all-ones pointer that stands for a handle not loaded.
handle_dummy_struct* const kNoHandle = reinterpret_cast<handle_dummy_struct*>(~uintptr_t(0));

}  // namespace

// ---- Life cycle ----

hstring::hstring(const hstring& other) {
  const int32_t n = other.len_;
  if (n <= 0) return;
  if (n <= kInline) {
    std::memcpy(small(), other.buf(), size_t(n));
  } else {
    char* p = static_cast<char*>(m4malloc(n));
    std::memcpy(p, other.buf(), size_t(n));
    set_block(p);
  }
  len_ = n;
}

hstring& hstring::operator=(const hstring& other) {
  if (this == &other) return *this;
  const int32_t n = other.len_;
  if (block_) {
    // Two strings sharing one block after a raw copy: already equal.
    if (other.block_ && other.tail_ == tail_) return *this;
    char* p = ptr();
    if (room_holds(form_word(), n)) {
      // The block and its noted room stay.
      m4setblocksize(p, n);
    } else {
      if (n <= m4blockroom(p)) {
        p = static_cast<char*>(m4realloc(p, n));
      } else {
        m4free(p);
        p = static_cast<char*>(m4malloc(n));
      }
      set_block(p);
    }
  } else if (n > kInline) {
    set_block(static_cast<char*>(m4malloc(n)));
  }
  len_ = n;
  if (n) std::memmove(buf(), other.buf(), size_t(n));
  return *this;
}

hstring& hstring::operator=(hstring&& other) noexcept {
  if (this != &other) {
    if (block_) m4free(ptr());
    len_ = other.len_;
    block_ = other.block_;
    std::memcpy(head_, other.head_, sizeof head_);
    tail_ = other.tail_;
    other.len_ = 0;
    other.block_ = 0;
  }
  return *this;
}

hstring hstring::operator+(const hstring& other) const {
  hstring sum(*this);
  sum.cat(other);
  return sum;
}

hstring hstring::operator+(const char* text) const {
  hstring sum(*this);
  sum.catc(text);
  return sum;
}

hstring hstring::operator+(int n) const {
  hstring sum(*this);
  sum.catlong(n);
  return sum;
}

hstring hstring::operator+(const int64_t& seq) const {
  hstring sum(*this);
  sum.catint64(static_cast<long long>(seq));
  return sum;
}

void hstring::resize(int32_t n, mm_ctx* ctx) {
  if (block_) {
    if (n >= 0 && room_holds(form_word(), n)) m4setblocksize(ptr(), n);
    else set_block(static_cast<char*>(m4realloc(ptr(), n, ctx)));
  } else if (n > kInline) {
    // Past the inline room: the bytes move to a block for good.
    char* p = static_cast<char*>(m4malloc(n, ctx));
    if (len_) std::memcpy(p, small(), size_t(len_ < n ? len_ : n));
    set_block(p);
  }
  len_ = n;
}

bool hstring::holds(const char* p) const {
  std::less<const char*> before;
  const char* b = buf();
  return p && !before(p, b) && before(p, b + len_);
}

// ---- Appending ----

hstring& hstring::cat_data_grow(const char* bytes, int n) {
  if (n <= 0) return *this;
  // The source may lie inside this string's own buffer (s.cat(s)): a move
  // of the buffer by the resize would leave it pointing at freed memory,
  // so such a source is remembered by its offset.
  bool inside = holds(bytes);
  intptr_t offset = inside ? bytes - buf() : 0;
  int32_t old = len_;
  resize(old + n);
  // From inline to a block, the old bytes (and an inside source) were
  // copied to the block first.
  std::memmove(buf() + old, inside ? buf() + offset : bytes, size_t(n));
  return *this;
}

hstring& hstring::catchr_grow(char c) { return cat_data_grow(&c, 1); }

hstring& hstring::cat(const hstring& other) { return cat_data(other.buf(), other.len_); }

hstring& hstring::catc(const char* text) { return text ? cat_data(text, int(std::strlen(text))) : *this; }

hstring& hstring::catp(const char* pstr) { return pstr ? cat_data(pstr + 1, uint8_t(pstr[0])) : *this; }


// ---- Replacing the content ----

hstring& hstring::assign_bytes(const char* src, int n, mm_ctx* ctx) {
  if (n < 0) n = 0;
  if (holds(src)) {
    // A part of the own bytes: moved to the front, then the buffer shrinks
    // in place (the part is never longer than the string).
    std::memmove(buf(), src, size_t(n));
    resize(n, ctx);
    return *this;
  }
  resize(n, ctx);
  if (n) std::memcpy(buf(), src, size_t(n));
  return *this;
}

hstring& hstring::copyc(const char* text, mm_ctx* ctx) {
  return assign_bytes(text, text ? int(std::strlen(text)) : 0, ctx);
}

hstring& hstring::copyp(const char* pstr, mm_ctx* ctx) {
  return pstr ? assign_bytes(pstr + 1, uint8_t(pstr[0]), ctx) : assign_bytes(nullptr, 0, ctx);
}

hstring& hstring::copy(handle_dummy_struct* h) {
  return assign_bytes(reinterpret_cast<const char*>(h), m4blocksize(h), nullptr);
}

// ---- Exporting ----

int hstring::cut_length(int n) const {
  if (n < 0) return 0;
  if (len_ <= n) return len_;
  if (!is_continuation(buf()[n])) return n;
  // Byte n continues a character: cut before that character's lead byte.
  // With only continuation bytes down to 0 there is no lead; keep nothing.
  int lead = n - 1;
  while (lead >= 0 && is_continuation(buf()[lead])) lead--;
  return lead < 0 ? 0 : lead;
}

void hstring::tocstr(char* dst, int n) const {
  int k = cut_length(n);
  if (k) std::memcpy(dst, buf(), size_t(k));
  dst[k] = 0;
}

void hstring::topstr(char* dst, int n) const {
  int k = cut_length(n > 255 ? 255 : n);
  dst[0] = char(k);
  if (k) std::memcpy(dst + 1, buf(), size_t(k));
}

handle_dummy_struct* hstring::tochandle(handle_dummy_struct** h) const {
  char* bytes = static_cast<char*>(m4malloc(len_ + 1));
  if (len_) std::memcpy(bytes, buf(), size_t(len_));
  bytes[len_] = 0;
  *h = reinterpret_cast<handle_dummy_struct*>(bytes);
  return *h;
}

void hstring::tohandle(handle_dummy_struct** h) const {
  if (!*h || *h == kNoHandle) {
    *h = M4HandleFromMem(data(), len_);
    return;
  }
  if (HM2SetSize(h, len_) && len_) std::memcpy(*h, buf(), size_t(len_));
}

// ---- Byte and character access ----

int hstring::char_at(int pos) const { return pos >= 0 && pos < len_ ? uint8_t(buf()[pos]) : 0; }

int hstring::last_char() const { return len_ ? uint8_t(buf()[len_ - 1]) : 0; }

hstring& hstring::set_char_at(int pos, int c) {
  if (pos >= 0 && pos < len_) buf()[pos] = char(c);
  return *this;
}

int hstring::get_utf8_len() const { return utf8_blocklen(buf(), len_); }

int32_t hstring::utf8_char_at(int n) const { return len_ ? get_utf8_char_at(buf(), n, len_) : -1; }

// ---- Extraction ----

void hstring::left(int n, hstring& out) const {
  if (n < 0) n = 0;
  if (n > len_) n = len_;
  out.copy_data(buf(), n);
}

hstring hstring::left(int n) const {
  hstring out;
  left(n, out);
  return out;
}

void hstring::right(int n, hstring& out) const {
  if (n < 0) n = 0;
  if (n > len_) n = len_;
  out.copy_data(buf() ? buf() + len_ - n : nullptr, n);
}

hstring hstring::right(int n) const {
  hstring out;
  right(n, out);
  return out;
}

void hstring::mid(int pos, int n, hstring& out) const {
  if (pos < 0) pos = 0;
  if (n > len_ - pos) n = len_ - pos;
  if (n > 0) out.copy_data(buf() + pos, n);
  else out.copy_data(nullptr, 0);
}

void hstring::split(int pos, hstring& l, hstring& r) const {
  if (&l == this || &r == this) {
    // The first output written would change the input of the second.
    hstring source(*this);
    source.split(pos, l, r);
    return;
  }
  if (pos > len_ - 1) pos = len_ - 1;
  if (pos < 0) pos = 0;
  l.copy_data(buf(), pos);
  mid(pos + 1, len_, r);
}

bool hstring::split_at_char(int c, hstring& l, hstring& r) const {
  const void* found = len_ ? std::memchr(buf(), c & 0xFF, size_t(len_)) : nullptr;
  if (!found) return false;
  split(int(static_cast<const char*>(found) - buf()), l, r);
  return true;
}

bool hstring::get_field(int n, int sep, hstring& out) const {
  // The field runs from just after separator n (the start for field 0) to
  // the next separator or the end.
  int start = n == 0 ? 0 : -1;
  int end = len_;
  int seen = 0;
  for (int i = 0; i < len_; i++) {
    if (uint8_t(buf()[i]) != sep) continue;
    if (seen >= n) {
      end = i;
      break;
    }
    if (++seen == n) start = i + 1;
  }
  bool exists = n == 0 ? len_ > 0 : start >= 0;
  if (start < 0) start = end;
  out.copy_data(buf() ? buf() + start : nullptr, end - start);
  return exists;
}

void hstring::utf8_left(int n, hstring& out) const { out.copy_data(buf(), utf8_steplen(buf(), n, len_)); }

int hstring::utf8_left_p(int n, char* dst, int room) const {
  if (room > 255) room = 255;
  int k = ::utf8_left(buf(), len_, n, dst + 1, room);
  dst[0] = char(k);
  return k;
}

// ---- Editing in place ----

hstring& hstring::cut_left(int n) {
  if (n > len_) n = len_;
  if (n <= 0) return *this;
  std::memmove(buf(), buf() + n, size_t(len_ - n));
  resize(len_ - n);
  return *this;
}

hstring& hstring::cut_right(int n) {
  if (n > len_) n = len_;
  if (n <= 0) return *this;
  resize(len_ - n);
  return *this;
}

hstring& hstring::utf8_cut_left(int n) {
  if (n <= 0) return *this;
  int pos = 0;
  while (pos < len_ && is_continuation(buf()[pos])) pos++;
  if (pos == len_) return *this;  // no character start at all
  for (int k = 0; k < n && pos < len_; k++) {
    pos++;
    while (pos < len_ && is_continuation(buf()[pos])) pos++;
  }
  return cut_left(pos);
}

hstring& hstring::utf8_cut_right(int n) {
  if (n > len_) n = len_;
  if (n <= 0) return *this;
  int end = len_;
  for (int k = 0; k < n && end > 0; k++) {
    while (end > 0 && is_continuation(buf()[end - 1])) end--;
    if (end > 0) end--;
  }
  resize(end);
  return *this;
}

hstring& hstring::trim() {
  int lead = 0;
  while (lead < len_ && is_blank(buf()[lead])) lead++;
  cut_left(lead);
  int end = len_;
  while (end > 0 && is_blank(buf()[end - 1])) end--;
  return cut_right(len_ - end);
}

hstring& hstring::reverse() {
  for (int i = 0, j = len_ - 1; i < j; i++, j--) {
    char c = buf()[i];
    buf()[i] = buf()[j];
    buf()[j] = c;
  }
  return *this;
}

hstring& hstring::ascii_to_upper() {
  for (int i = 0; i < len_; i++) {
    if (buf()[i] >= 'a' && buf()[i] <= 'z') buf()[i] = char(buf()[i] - 'a' + 'A');
  }
  return *this;
}

hstring& hstring::ascii_to_lower() {
  for (int i = 0; i < len_; i++) {
    if (buf()[i] >= 'A' && buf()[i] <= 'Z') buf()[i] = char(buf()[i] - 'A' + 'a');
  }
  return *this;
}

hstring& hstring::add_trailing_if_missing(char c) {
  if (len_ == 0 || buf()[len_ - 1] != c) catchr(c);
  return *this;
}

// ---- Classification and filtering ----

bool hstring::is_numeric() const {
  for (int i = 0; i < len_; i++) {
    if (!is_digit(buf()[i])) return false;
  }
  return true;
}

bool hstring::is_nonalpha() const {
  for (int i = 0; i < len_; i++) {
    if (is_ascii_letter(buf()[i]) || uint8_t(buf()[i]) >= 0x80) return false;
  }
  return true;
}

bool hstring::is_phonenumber() const {
  for (int i = 0; i < len_; i++) {
    char c = buf()[i];
    if (!is_digit(c) && c != ' ' && c != '+' && c != '-' && c != '.' && c != '/') return false;
  }
  return true;
}

template <typename Keep>
hstring& hstring::keep_bytes(Keep keep) {
  int kept = 0;
  for (int i = 0; i < len_; i++) {
    if (keep(buf()[i])) buf()[kept++] = buf()[i];
  }
  resize(kept);
  return *this;
}

hstring& hstring::strip_non_digits() { return keep_bytes(is_digit); }

hstring& hstring::strip_non_phone_chars() {
  return keep_bytes([](char c) { return is_digit(c) || c == '#' || c == '*' || c == '+'; });
}

hstring& hstring::strip_enclosing_ltgt() {
  if (len_ < 2) return *this;
  const void* open = std::memchr(buf(), '<', size_t(len_));
  if (!open) {
    resize(0);
    return *this;
  }
  int start = int(static_cast<const char*>(open) - buf()) + 1;
  int end = len_;
  const void* close = memrchr(buf() + start, '>', size_t(len_ - start));
  if (close) end = int(static_cast<const char*>(close) - buf());
  mid(start, end - start, *this);
  return *this;
}
