// Helpers over the two fixed text forms: length-byte strings and C strings.
//
// A length-byte string (`unsigned char*`) holds its length L (0..255) in
// byte 0 and the text in bytes 1..L, with no terminating zero; every
// destination has room for 256 bytes. A C string (`char*`) ends at a zero
// byte. All limits count bytes; only the conversions from hstring keep
// whole UTF-8 characters, every other cut may split one.
//
// Names: after `str` come the destination kind, then the source kind:
// p/P length-byte, C C string, H hstring. `cstr…` work on C strings.
//
// None of these reports a failure; at the 255-byte limit each follows one
// of these rules (named by number below):
//   1. all or nothing: an append that would pass 255 bytes leaves the
//      destination unchanged;
//   2. cut to the maximum the caller passes;
//   3. cut at 254: a C source is copied up to its zero or 254 bytes;
//   4. cut at 255 on a character boundary (hstring::topstr);
//   5. one byte: a byte appended to a 255-byte string is dropped.
// Nothing here allocates or touches shared state; any thread may call them.
// Pointers must be valid unless a comment says null is accepted.
#pragma once

class hstring;

// ---- Copying and converting ----

// dst = src; overlap-safe.
void strpcpy(unsigned char* dst, const unsigned char* src);
// Rule 2: dst = the first min(n, L) bytes of src; overlap-safe (dst == src
// only shortens). A negative n is logged with a backtrace and changes
// nothing.
void strpncpy(unsigned char* dst, const unsigned char* src, int n);
// Writes a fixed field of a record: the first min(width, L) bytes of src as
// a length-byte string, then zero bytes up to (width + 1) rounded up to an
// even number of bytes, length byte included. width is taken within 0..255.
void strp2cpy(unsigned char* dst, const unsigned char* src, int width);
// Rule 3; returns the new length.
int strPCcpy(unsigned char* dst, const char* src);
// The same as strPCcpy with the source first.
int m4c2pstr(const char* src, unsigned char* dst);
// Rule 4.
void strPHcpy(unsigned char* dst, const hstring& src);
// dst = the L bytes of src and a zero after them; dst may be src, which
// turns the buffer into the C string of the same text.
void m4p2cstr(const unsigned char* src, char* dst);
// Plain copy; nothing when dst is null.
void cstrcpy(char* dst, const char* src);
// Copies at most n bytes of src and a zero after them (dst needs n + 1
// bytes); returns the number copied. Nothing when dst is null or n < 0.
int cstrncpy(char* dst, const char* src, int n);
// cstrncpy without the null test.
int cstr2cpy(char* dst, const char* src, int n);
// Fills an n-byte C field: at most n - 1 bytes of src, every remaining
// byte of the field zero. Nothing when dst is null or n < 1.
void cstrcpyfill(char* dst, const char* src, int n);

// ---- Appending ----

// Rule 1.
void strpcat(unsigned char* dst, const unsigned char* src);
// Rule 1; returns the length of src, appended or not.
int strPCcat(unsigned char* dst, const char* src);
// src converted by rule 4, then appended by rule 1.
void strPHcat(unsigned char* dst, const hstring& src);
// Rule 2 with n the maximum total length (taken as 255 when larger):
// appends min(L_src, n - L_dst) bytes; nothing when that is 0 or less.
void strpncat(unsigned char* dst, const unsigned char* src, int n);
// Rule 5.
void strPchrcat(unsigned char* dst, char ch);
// Appends src to the C string dst, capping the result at 255 bytes (dst
// has room for 256). When dst is already longer than 255 bytes nothing is
// appended, the event is logged with a backtrace and dst is cut to 255.
void strCPcat(char* dst, const unsigned char* src);
// Appends every byte of src and a zero; no cap.
void strCHcat(char* dst, const hstring& src);
// Appends src; no cap. Returns the old length of dst.
int cstrcat(char* dst, const char* src);
// Appends at most n bytes of src and a zero; nothing when either is null.
void cstrncat(char* dst, const char* src, int n);

// ---- Lengths ----

// The length of a C string; 0 for null.
int cstrlen(const char* s);
// L rounded up to an even number: sizes records that end in a length-byte
// string.
int evenlength(const unsigned char* p);

// ---- Comparing ----

// Equal lengths and bytes; false when either is null.
bool strpeq(const unsigned char* a, const unsigned char* b);
// c consists of exactly the L bytes of p.
bool strPCeq(const unsigned char* p, const char* c);
// Byte equality; false when either is null.
bool cstreq(const char* a, const char* b);
// Three-way: unsigned comparison of the first min(L_a, L_b) bytes, then
// L_a - L_b.
int strpcomp(const unsigned char* a, const unsigned char* b);
// -1, 0 or 1 comparing the bytes as signed values (0x80..0xFF order before
// 0x01..0x7F); a proper prefix orders first.
int strccomp(const char* a, const char* b);
// -1, 0 or 1 in unsigned byte order; a proper prefix orders first.
int Str_comp(const char* a, const char* b);

// ---- Prefix and suffix tests ----

// p begins with q; an empty q is a prefix of everything.
bool strpbegineq(const unsigned char* p, const unsigned char* q);
// p begins with c; a null c gives true.
bool strPCbegineq(const unsigned char* p, const char* c);
// c begins with p; a null c gives true only when p is empty.
bool strCPbegineq(const char* c, const unsigned char* p);
bool cstrbegineq(const char* c, const char* d);
// p ends with c; a null c gives true.
bool strPCendeq(const unsigned char* p, const char* c);
// p ends with q, q read up to its first zero byte.
bool strpendeq(const unsigned char* p, const unsigned char* q);
bool cstrendeq(const char* c, const char* d);

// ---- Character tests, filters and padding ----

// The byte ch occurs in the text (the terminator does not count).
bool CharInCString(int ch, const char* c);
bool CharInPString(int ch, const unsigned char* p);
// dst = the bytes of src that pass the filter, in their order; dst may be
// src. Digits '0'..'9'; ASCII letters; everything but blanks (byte 32).
void StripNonDigits(unsigned char* dst, const unsigned char* src);
void StripInvalidCharacters(unsigned char* dst, const unsigned char* src);
void StripSpace(unsigned char* dst, const unsigned char* src);
// Removes every byte ch from p in place.
void ClearFromString(unsigned char* p, int ch);
// L <= width: width - L bytes fill before (left) or after (right) the text;
// L > width: an uncut copy of src. width is taken as at most 255; dst may
// be src.
void strppadleft(unsigned char* dst, const unsigned char* src, int fill, int width);
void strppadright(unsigned char* dst, const unsigned char* src, int fill, int width);

// ---- Line extraction ----
// A line ends at the byte 0, LF, VT or CR; TAB, FF and other control bytes
// belong to it. The line end is not copied.

void strCCgetline(const char* src, char* dst);
// At most n - 1 bytes and a zero (dst needs n bytes). True when the whole
// line was taken (its end lies within the n - 1 bytes or right after
// them), false when the line was cut; n < 1 writes nothing and gives
// false.
bool strnCCgetline(const char* src, char* dst, int n);
// Rule 3: at most 254 bytes.
void strCPgetline(const char* src, unsigned char* dst);

// ---- Word-wrap cutting ----

// The highest index i, 1 <= i <= min(pos, L), whose byte is a blank; -1
// when there is none.
int LastSpace(const unsigned char* p, int pos);
// Moves the tail of p, from index pos (pos + 1 when byte pos is a blank),
// to the front of dst; p keeps bytes 1..pos - 1. dst becomes the tail, a
// blank when the old dst was not empty and the tail is below 255 bytes,
// then the old dst when all of it fits in 255 bytes (else it is dropped).
// pos is taken within 1..L + 1.
void SplitStrings(unsigned char* p, unsigned char* dst, int pos);
// Looks from the last byte down to index 2 for a blank or a CR; found at
// i, p is cut to i - 1 bytes and the number of bytes after i is returned.
// None found: p is unchanged and 0 is returned.
int BackToLastSpace(unsigned char* p);
