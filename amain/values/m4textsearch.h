// Text search, replacement and the fixed text forms of identifiers and
// calendar periods.
//
// Positions: the InString family returns 1-based byte positions (0: not
// found); the block searches return 0-based offsets (-1: not found). The
// case-insensitive searches compare upper-cased text (m4lang.h); where they
// upper-case whole copies, positions count bytes of the copy.
//
// Length-byte strings are `unsigned char*` (byte 0 the length, then the
// text), as in pstring.h. env is the global record (gbasep); null means gbasep.
#pragma once

#include <cstddef>
#include <cstdint>

class hstring;
struct m4baseenv;

// The 20-byte identifier that records, attachments, sessions and servers
// carry. As text: 40 upper-case hexadecimal digits, two per byte, high
// nibble first; grouped, a "-" before bytes 4, 8, 12 and 16 (44
// characters).
struct m4_uuid_t {
  uint8_t bytes[20];
};
static_assert(sizeof(m4_uuid_t) == 20);

// A calendar period (12 bytes, kept in records as they stand):
//   byte  0      size class 0..6: 0 up to 86399 seconds, then one class
//                more for each factor of 4 (bounds 86400 * 4^k - 1), 6
//                above 88473599
//   bytes 1..2   year, high byte first
//   byte  3      month
//   byte  4      day
//   byte  5      hour
//   byte  6      minute
//   byte  7      second
//   bytes 8..11  length of the period in seconds, unsigned, machine order
// As text: year "-" month "-" day " " hour ":" minute ":" second " "
// length, plain decimal numbers without leading zeros.
struct m4_period_t {
  uint8_t sizeClass;
  uint8_t year[2];
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint32_t length;
};
static_assert(sizeof(m4_period_t) == 12);

// ---- Short strings, 1-based ----

// The first position of sub in text, case-insensitive, both upper-cased
// into length-byte copies (at most 255 bytes): 1 for an empty sub in a
// non-empty text; 0 when text is empty or sub does not occur. hstring
// arguments are first cut to 255 bytes on a character boundary.
int InString(const unsigned char* text, const unsigned char* sub);
int InString(const unsigned char* text, const hstring& sub);
int InString(const hstring& text, const unsigned char* sub);
int InString(const hstring& text, const hstring& sub);
// The C string cut to 254 bytes first.
int InStringHC(const hstring& text, const char* sub);
// Case-sensitive; both cut to 254 bytes first.
int InStringCNoUpper(const char* text, const char* sub);

// ---- Byte blocks, 0-based ----

// The offset of the first case-insensitive match of the m bytes at sub in
// the n bytes at data, or -1. Start offsets move by whole UTF-8
// characters; characters are compared after mapping both through the upper
// map. An empty sub matches at 0 of a non-empty block. Without the upper
// map loaded, OldInBlock does the search.
int BlockInBlock(m4baseenv* env, const char* data, int n, const char* sub, int m);
// The same comparing the code points as they are; needs no case data.
int BlockInBlockCS(m4baseenv* env, const char* data, int n, const char* sub, int m);
// Upper-cased copies of both (UppercaseStr) compared byte by byte: the
// first offset of a match in the copy, or -1; an empty sub gives -1.
int OldInBlock(const char* data, int n, const char* sub, int m);

// Finds sub, case-insensitively, from the offset start on and reports the
// line that holds it: returns the match offset d with lineStart (the
// offset after the last CR or LF before d, else the value passed in),
// lineEnd (the offset of the line's ending; for CR LF the CR, for a
// single LF or CR the offset after it; n at the end of the text),
// matchStart = d and matchEnd = d + the byte length of the upper-cased
// sub. Returns -1 with the outputs unchanged when there is no match.
int FindLineInBlock(m4baseenv* env, const char* data, int n, int start, const hstring& sub, int& lineStart,
                    int& lineEnd, int& matchStart, int& matchEnd);

// out = src with every case-insensitive occurrence of find (BlockInBlock)
// replaced by repl; an empty or null find copies src. out may not be src.
void ReplaceSubStringsWithString(const hstring& src, hstring& out, const char* find, const char* repl);

// Writes the n bytes at src to dst with every line ending (CR LF, a lone
// CR, a lone LF) turned into the C string eol; an empty eol drops CR and
// LF. Writes at most cap bytes (the last eol may be cut) and no
// terminator; returns the bytes written, 0 when cap or n is below 1.
int NormalizeLineEndings(const char* src, int n, char* dst, int cap, const char* eol);

// ---- Identifier and period text ----

// out = the text of the 20 bytes; grouped adds the four "-".
void SHA1DigestToStr(const unsigned char* digest, hstring& out, bool grouped);
void UUIDToStr(const m4_uuid_t* id, hstring& out, bool grouped);
void UUIDToPStr(const m4_uuid_t* id, unsigned char* out, bool grouped);
// id = the hexadecimal digits of the length-byte text (either case; every
// other character, such as "-", skipped), two per byte, high nibble
// first, up to 20 bytes; bytes not filled are zero and a last single digit
// is dropped. Reads the grouped and the plain 40-digit forms alike.
void UUIDFromPStr(m4_uuid_t* id, const unsigned char* text);
// The same parse of the n bytes at text.
void UUIDFromText(m4_uuid_t* id, const unsigned char* text, size_t n);
// The same parse of a zero-terminated text (cut to 255 bytes) and of an
// hstring.
void UUIDFromCStr(m4_uuid_t* id, const char* text);
m4_uuid_t StringToUUID(const hstring& text);

// out = the period text.
void CalPeriodToStr(const m4_period_t* period, hstring& out);
// Reads the period text field by field. At the first missing or unexpected
// separator it stops: that field and those after it keep their values.
// The size class is set from the length only when the text was read to
// its end after the length. Clear the period first for a clean result.
void CalPeriodFromPStr(m4_period_t* period, const unsigned char* text);
