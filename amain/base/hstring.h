// hstring, the system's string: a signed 32-bit length and its bytes, held
// in one of two forms. No terminating zero; any bytes, zeros included.
// - Inline: a string that never needed more than kInline (11) bytes keeps
//   them inside the object itself; making, copying and freeing it
//   allocates nothing.
// - Block: past that, the bytes live in an allocator block of exactly the
//   length (the block's size word equals the length), as every change of
//   length resizes the block; the allocator grows it in place while it has
//   room, so appending moves the bytes only when a block boundary is
//   passed. A string keeps its block until it is freed or moved from, also
//   when it shrinks to nothing or to a few bytes.
// The object is 16 bytes: the length, a form byte (0 inline, 1 block), and
// either 11 inline bytes or, in the block form, the block's room (24 bits,
// at most 0xFFFFFF: an append checks it without reading the block's
// header) and, 8-aligned, the block pointer. All zero bytes
// are a valid empty string, and the object holds no pointer to itself: an
// image holding strings in place may be cleared with memset, moved with
// memcpy or realloc, and copied raw before each copy is made to own its
// bytes (records/m4image.cpp relies on all three).
// A copy or an assignment copies the bytes, so two strings never share a
// block; the destructor frees a block.
//
// - Empty means length 0: inline, or a kept block of size 0; both behave
//   alike.
// - Positions are 0-based byte indexes and counts are bytes, except in the
//   operations named utf8_... (and get_utf8_len), which count characters:
//   a character starts at every byte that is not 0x80..0xBF.
// - Operations that change the string return it, for chaining.
// - The source of an append or a content copy may lie inside the string's
//   own bytes (s.cat(s) works); an output string may be the string itself.
// - A pointer from data() is valid until the string changes, moves or is
//   freed (an inline string's bytes move with the object).
// - One thread uses a string at a time; a string made on one thread may be
//   freed on another (the allocator hands the block back to its owner).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/m4alloc.h"

struct mm_ctx;
struct handle_dummy_struct;
struct m4val;
struct m4date;
struct M4TimeRec;
struct DateM4TimeRec;
struct M4DurationRec;
struct m4_uuid_t;
struct m4_period_t;

// A text of 16-bit units in the machine's byte order: a byte count and the
// units; the last unit is a terminating zero that is not part of the text.
// Owns its units.
struct ucs2string {
  uint32_t bytes = 0;
  uint16_t* units = nullptr;

  ucs2string() = default;
  ucs2string(const ucs2string&) = delete;
  ucs2string& operator=(const ucs2string&) = delete;
  ~ucs2string();
  // Takes a copy of the handle's bytes, its length as the byte count; a
  // null handle gives none.
  void copy(handle_dummy_struct* h);
};

class hstring {
 public:
  // The bytes an inline string holds at most.
  static constexpr int32_t kInline = 11;

  hstring() = default;
  hstring(const hstring& other);
  hstring(hstring&& other) noexcept
      : len_(other.len_), block_(other.block_), head_{other.head_[0], other.head_[1], other.head_[2]},
        tail_(other.tail_) {
    other.len_ = 0;
    other.block_ = 0;
  }
  ~hstring() {
    if (block_) m4free(ptr());
  }
  // Copies the bytes into the target's own buffer, keeping its block when
  // the source fits in the block's room.
  hstring& operator=(const hstring& other);
  hstring& operator=(hstring&& other) noexcept;
  // A new string: this one followed by the other (a null C string adds
  // nothing); both operands unchanged.
  hstring operator+(const hstring& other) const;
  hstring operator+(const char* text) const;
  // A new string: this one followed by the number in signed decimal ("-"
  // before a negative one); a sequence number counts as a signed 64-bit
  // value, so 2^63 reads -9223372036854775808.
  hstring operator+(int n) const;
  hstring operator+(const int64_t& seq) const;

  int32_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  // The bytes; null for an empty inline string.
  char* data() { return block_ ? ptr() : len_ ? unbounded(small()) : nullptr; }
  const char* data() const { return block_ ? ptr() : len_ ? unbounded(small()) : nullptr; }

  // ---- Appending ----
  hstring& cat(const hstring& other);
  // The bytes before the zero; null appends nothing.
  hstring& catc(const char* text);
  // A length-byte string: the length byte L, then L bytes; null appends
  // nothing.
  hstring& catp(const char* pstr);
  // n bytes; n <= 0 appends nothing.
  // The common cases of the appends are inline: the inline bytes or the
  // block have room for the new length, so the bytes are copied (and a
  // block's size word set), no call made (the allocator's blocks are
  // powers of two, so appends grow geometrically).
  hstring& cat_data(const char* bytes, int n) {
    if (n > 0) {
      if (char* at = room_in_place(len_ + n)) {
        // The source may lie inside these bytes; they did not move.
        std::memmove(at + len_, bytes, size_t(n));
        len_ += n;
        return *this;
      }
    }
    return cat_data_grow(bytes, n);
  }
  // The byte goes by value to the slow path, so the caller's loop keeps it
  // in a register; the new length is written before the byte, so a store
  // of the byte (which may alias the object) is the last access.
  hstring& catchr(char c) {
    const int32_t n = len_ + 1;
    char* at = room_in_place(n);
    if (!at) return catchr_grow(c);
    len_ = n;
    at[n - 1] = c;
    return *this;
  }

  // ---- Replacing the content ----
  // ctx, when given, is the allocator context of the buffer (a thread
  // passes only its own); otherwise the calling thread's.
  // The bytes before the zero; null gives an empty string that keeps its
  // buffer.
  hstring& copyc(const char* text, mm_ctx* ctx = nullptr);
  // A length-byte string; null gives an empty string.
  hstring& copyp(const char* pstr, mm_ctx* ctx = nullptr);
  // n bytes; n <= 0 gives an empty string.
  // The common case is inline, as for the appends: the inline room or the
  // block holds n bytes, so they are moved in place (the source may lie
  // inside these bytes, which do not move) and no call is made.
  hstring& copy_data(const void* bytes, int n) {
    if (n >= 0) {
      if (char* at = room_in_place(n)) {
        if (n) std::memmove(at, bytes, size_t(n));
        len_ = n;
        return *this;
      }
    }
    return assign_bytes(static_cast<const char*>(bytes), n, nullptr);
  }
  // The bytes of a handle; a null handle gives an empty string.
  hstring& copy(handle_dummy_struct* h);
  // Takes over an allocator block whose size word is its length (the
  // block form above) without copying it; what the string held is freed.
  // A null block gives an empty string.
  void adopt_block(char* block) {
    if (block_) m4free(ptr());
    len_ = block ? m4blocksize(block) : 0;
    block_ = 0;
    tail_ = 0;
    if (block) set_block(block);
  }
  // Hands the block over to the caller, who frees it, and leaves the string
  // empty and inline; null, with the string unchanged, for the inline form.
  char* release_block() {
    if (!block_) return nullptr;
    char* block = ptr();
    len_ = 0;
    block_ = 0;
    tail_ = 0;
    return block;
  }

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

  // ---- Comparing (hstring_cmp.cpp) ----
  // A length-byte argument (names ending in p) is a length byte and that
  // many bytes; a null C string (names ending in c) counts as empty.
  // Case-insensitive forms compare copies upper-cased with UppercaseStr
  // (m4lang.h); the string and the argument never change.
  bool eq(const hstring& other) const {
    return len_ == other.len_ && (len_ == 0 || std::memcmp(buf(), other.buf(), size_t(len_)) == 0);
  }
  bool eqc(const char* text) const;
  bool eqp(const char* pstr) const;
  // At the first differing position, this byte minus the other, both read
  // as signed 8-bit values; otherwise 1, -1 or 0 as this string is longer,
  // shorter or as long.
  int cmp(const hstring& other) const;
  int cmpp(const char* pstr) const;
  bool ueq(const hstring& other) const;
  bool ueqc(const char* text) const;
  bool ueqp(const char* pstr) const;
  // By collation when the thread has it (m4collate.h); otherwise the
  // upper-cased copies as unsigned bytes: -1 or 1 at the first difference,
  // else the difference of their lengths.
  int ucmp(const hstring& other) const;
  int ucmpp(const char* pstr) const;

  // Prefix and suffix tests. begineq and begineqp compare only the common
  // length, so either side may be the prefix of the other; the others need
  // this string to hold the whole prefix or suffix.
  bool begineq(const hstring& s) const;
  bool begineqp(const char* pstr) const;
  bool begineqc(const char* s) const;
  bool beginueq(const hstring& s) const;
  bool beginueqc(const char* s) const;
  bool beginueqp(const char* pstr) const;
  bool endeq(const hstring& s) const;
  bool endeqc(const char* s) const;
  bool endueq(const hstring& s) const;
  bool endueqc(const char* s) const;

  // ---- Searching (hstring_cmp.cpp) ----
  // Byte searches; the int forms compare c & 0xFF with the bytes read as
  // 0..255. Results are positions, -1 when not found.
  int pos_of_first(char c) const;
  int scan_for_char(int c) const;
  int scan_for_char_reverse(int c) const;
  // The k-th occurrence, counting from 1 (k <= 1: the first).
  int scan_for_char_cnt(int c, int k) const;
  bool contains_char(char c) const;

  // The first exact occurrence; an empty or null s gives 0.
  int pos_of_first(const char* s) const;
  // Case-insensitive search for the first occurrence: the needle goes
  // through UppercaseStr, the string's bytes one by one through the byte
  // table of the thread's language. NOTE the offset callers rely on: the
  // result is the match position MINUS ONE, so a match at 0 reads as -1,
  // the same as no match. An empty needle gives -1.
  int scan_for_upstring(const hstring& s) const;
  int scan_for_upstring(const char* s) const;
  // Backward searches for the last occurrence; NOTE the result is the
  // match position PLUS ONE (a 1-based position), or -1. An empty needle
  // gives -1. The first is case-insensitive as scan_for_upstring.
  int scan_for_upstring_reverse(const hstring& s) const;
  int scan_for_string_reverse(const hstring& s) const;
  int scan_for_cstring_reverse(const char* s) const;

  // ---- Replacing (hstring_cmp.cpp) ----
  // Every occurrence of find, from left to right, is replaced by repl;
  // occurrences do not overlap and inserted text is not searched again.
  // An empty find leaves the string unchanged. Null C strings are empty.
  hstring& replace(const hstring& find, const hstring& repl);
  hstring& replace(const char* find, const char* repl);
  hstring& replace(const char* find, const hstring& repl);
  // find matched case-insensitively (uppercmpbuf, m4lang.h).
  hstring& ureplace(const hstring& find, const hstring& repl);
  // As ureplace, each match replaced by repl in the letter case of the
  // matched text, byte by byte: byte j of repl is upper-cased where byte j
  // of the match is "A".."Z", else lower-cased (ASCII letters only). At
  // most find's length of repl is written: a longer repl is cut, a shorter
  // one is written whole.
  hstring& casereplace2(const hstring& find, const hstring& repl);

  // ---- Text codecs (hstring_codec.cpp) ----
  // Each turns the whole content into another form in place. Hexadecimal
  // digits are written in upper case and read in either case. No error is
  // reported: malformed input is handled as each comment says.
  //
  // Percent-encoding: the unreserved bytes (letters, digits, "-", ".", "_",
  // "~") stay, every other byte becomes "%" and two hexadecimal digits.
  hstring& urlencode();
  // "%" and the next two bytes give one byte (a missing byte counts as 0;
  // a bad first digit counts as 15, a bad second one as -1, modulo 256);
  // "+" stays. Broken UTF-8 in the result is then repaired to "?".
  hstring& urldecode();
  // For XML and HTML text and attribute values: the quote, ampersand,
  // apostrophe, less-than and greater-than characters become entity
  // references, code points 32..127 stay, CR and LF stay unless esc_lines
  // is set; everything else (controls, code points of 128 and above)
  // becomes a decimal character reference. A byte that starts no UTF-8
  // character, and a character XML does not allow (NUL and the other
  // controls but TAB, LF and CR; surrogate halves; FFFE, FFFF), becomes
  // the reference of the replacement character U+FFFD.
  hstring& xmlencode(unsigned char esc_lines);
  hstring& xmlencode();  // with esc_lines set
  // For the inside of a JSON string value (no quotes added): TAB, form
  // feed, double quote and backslash are escaped, LF and CR too with
  // esc_lines set; code points of 128 and above keep their bytes; other
  // controls and bytes that do not decode are dropped.
  hstring& jsonencode(unsigned char esc_lines);
  // Base64 in the RFC 4648 alphabet with "=" padding, no line breaks.
  hstring& base64encode();
  // The string is trimmed and decoded (n4mailcodec.h: blanks skipped, the
  // text ends at its end or at CR, LF or "?"); a byte outside the alphabet
  // leaves the string empty.
  hstring& base64decode();
  hstring& hexencode();
  // Pairs of digits from the start, each giving 16 * first + second (a bad
  // digit counts as -1, modulo 256); an odd last digit is ignored.
  hstring& hexdecode();
  // A mail header value with its encoded words ("=?charset?B|Q?text?=")
  // decoded to UTF-8; every other byte is converted from charset, or kept
  // when charset is empty. Leading blanks and TABs are dropped.
  // Defined with the mail codecs (mail/n4mailcodec.cpp).
  hstring& mail_hdr_decode(const hstring& charset);
  // From the 8-bit code page of map (m4codepage.h; null or the UTF-8
  // marker copies) to UTF-8.
  hstring& convert_to_utf8(const void* map);
  // Broken UTF-8 repaired in place to "?"; the length never changes.
  hstring& fixup_utf8();
  // The UTF-8 form of the units before the terminating zero, each unit on
  // its own (surrogate halves are not paired).
  hstring& copy(const ucs2string& u);
  // Appends n random bytes, replaces the whole string by its Base64 text
  // and keeps its first n characters (nothing for n <= 0). On an empty
  // string: n characters of the Base64 alphabet.
  hstring& gen_random_chars(int n);

  // ---- Numbers, dates and identifiers as text (hstring_num.cpp) ----
  // Each appender formats with the length-byte helpers (m4numtext.h,
  // m4pnum.h) and appends the text. Two- and four-digit fields keep only
  // their last digits when wider; a blank date or time is written from its
  // stored fields like any other.
  hstring& catlong(int v);
  hstring& catuint32(unsigned v);
  hstring& catint64(long long v);
  // The decimal text made exactly w characters: zeros on the left, or its
  // last w characters.
  hstring& catlong2(int v, int w);
  // v as fixed point with d decimals (1205, 2: "12.05").
  hstring& catfrac(int v, int d);
  // 2 decimals in the thread's number format.
  hstring& catval(const m4val* v);
  // Milliseconds as seconds with three decimals and "s" (1234: "1.234s").
  hstring& cat_ticks(int ms);
  // A packed disk position as its decimal byte offset: the upper 23 bits
  // are the sector-aligned low part, the low 9 bits bits 32..40.
  hstring& cat_dp(int p);
  // One hexadecimal digit for 0..15, "?" otherwise.
  hstring& cathex(int v);
  // 8 digits, most significant nibble first.
  hstring& catlongashex(int v);
  // 16 digits of the pointer value.
  hstring& catptrashex(const void* p);
  // Two digits per byte; nothing for n <= 0.
  hstring& catmemashex(const void* p, int n);
  // The UTF-8 form of a code point (1 to 4 bytes).
  hstring& catunichar(int cp);
  // User-interface text number n of the thread's language (0: nothing).
  hstring& catsstring(int n);
  // "hh:mm:ss"; the second form writes the first n fields (none for
  // n <= 0).
  hstring& cattime(const M4TimeRec* t);
  hstring& cattime(const M4TimeRec* t, int n);
  // "yyyy-mm-dd".
  hstring& catdate(const m4date* d);
  // The date as a date field shows it to the user (M4ToStr, M4Date).
  hstring& catdate_curfmt(const m4date* d);
  // "yyyy" dsep "mm" dsep "dd hh" tsep "mm" tsep "ss"; null separators
  // are empty.
  hstring& catdatetime(const DateM4TimeRec* dt, const char* dsep, const char* tsep);
  // 40 hexadecimal digits in five groups of 8 joined by "-".
  hstring& catuuid(const m4_uuid_t& id);

  // Parsers: the string, cut to 255 bytes on a character boundary, read by
  // the length-byte parser named; the string is unchanged.
  void parse_time(M4TimeRec* t) const;          // StrToTime
  void parse_duration(M4DurationRec* d) const;  // StrToDuration
  void parse_date(m4date* d) const;             // StrToDate, thread's order
  void parse_uuid(m4_uuid_t* id) const;         // UUIDFromPStr
  void parse_period(m4_period_t* p) const;      // CalPeriodFromPStr
  int parse_long() const;                       // StrToLongInt
  int64_t parse_seqnr() const;                  // StrToInt64, raw false

 private:
  // The bytes in either form (never null; for an empty inline string, the
  // inline room).
  char* buf() { return block_ ? ptr() : small(); }
  const char* buf() const { return block_ ? ptr() : small(); }
  char* ptr() const { return reinterpret_cast<char*>(uintptr_t(tail_)); }
  // Takes block p as the string's buffer (the length is set apart) and
  // notes its room.
  void set_block(char* p) {
    tail_ = uintptr_t(p);
    block_ = 1;
    const size_t room = p ? (size_t(16) << m4blockorder(p)) - kMmHeaderSize : 0;
    const uint32_t kept = room < kRoomMax ? uint32_t(room) : kRoomMax;
    head_[0] = char(kept);
    head_[1] = char(kept >> 8);
    head_[2] = char(kept >> 16);
  }
  // The form byte and, in the block form, the noted room above it.
  uint32_t form_word() const {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(this) + 4, 4);
    return w;
  }
  // Whether a block's noted room, from form_word(), holds n bytes (n >= 0).
  // Never in the builds whose allocator checks or poisons its blocks:
  // there every resize goes through m4realloc.
  static bool room_holds(uint32_t form, int32_t n) {
#if TARNO_MM_DEBUG || defined(__SANITIZE_ADDRESS__)
    (void)form;
    (void)n;
    return false;
#else
    return uint32_t(n) <= form >> 8;
#endif
  }
  static constexpr uint32_t kRoomMax = 0xFFFFFF;
  // Where the bytes go when the inline room or the block holds n bytes
  // (n >= 0) without moving, a block's size word set to n; null when they
  // must move.
  char* room_in_place(int32_t n) {
    const uint32_t form = form_word();
    if (form & 0xFF) {
      if (!room_holds(form, n)) return nullptr;
      char* at = ptr();
      m4setblocksize(at, n);
      return at;
    }
    return n <= kInline ? small() : nullptr;
  }
  // The inline bytes run from head_ through tail_ (offsets 5..15).
  char* small() { return reinterpret_cast<char*>(this) + kSmallAt; }
  const char* small() const { return reinterpret_cast<const char*>(this) + kSmallAt; }
  // The same pointer, with the compiler's knowledge that it lies inside
  // this object dropped: a caller copying data() for a length it knows to
  // be short would otherwise be warned of bounds the object cannot meet
  // (the inline form is never longer than kInline). Costs no instruction.
  template <typename P>
  static P unbounded(P p) {
    asm("" : "+r"(p));
    return p;
  }
  // Gives the string the length n: inline while it fits and no block was
  // taken, otherwise a block resized in place while it has room; the first
  // min(old, n) bytes are kept.
  void resize(int32_t n, mm_ctx* ctx = nullptr);
  // cat_data when the block must grow (or n <= 0).
  hstring& cat_data_grow(const char* bytes, int n);
  hstring& catchr_grow(char c);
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

  static constexpr int kSmallAt = 5;

  int32_t len_ = 0;
  uint8_t block_ = 0;  // 1 when the bytes are in the block at ptr()
  // Inline bytes 0..2, or the block's room.
  char head_[3] = {};
  // The block pointer, or inline bytes 3..10.
  uint64_t tail_ = 0;
};
// Text fields in record images are 16 bytes (the field type table).
static_assert(sizeof(hstring) == 16, "hstring is a 16-byte image field");
// The form word puts the form byte lowest.
static_assert(std::endian::native == std::endian::little);

// The string's bytes as a std::string (empty for an empty string).
inline std::string Str(const hstring& h) {
  return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
}
// A std::string's bytes as an hstring, every byte kept (the other way of Str).
inline hstring HstrOf(const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  return h;
}
