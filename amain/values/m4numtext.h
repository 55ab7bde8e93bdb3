// Numbers as text and text as numbers: the writer of m4val text, the one
// scanner that every number parser shares (Extr2Val), the m4val, 32-bit
// and 64-bit parsers built on it, and the decimal and hexadecimal writers
// of plain integers and digests.
//
// Texts are length-byte strings (`unsigned char*`: a length byte, then up
// to 255 bytes; destinations have room for 256) unless a C string or an
// hstring is named.
//
// The thread's number format comes from its language state: its execution
// context's when it has one, else its current record (m4langstate.h):
//   writing  decimal char: the decimal-point string's character when the
//            string has length 1 and the character is above space (read
//            as a signed byte), else '.'; thousands char: the first
//            character of the thousands-separator string; grouping: on
//            when that string has length 1 and the thousands flag or the
//            report thousands flag is set. A thread without a language
//            state writes with '.' and no grouping.
//   reading  the first characters of the decimal-point and thousands-
//            separator strings; the character 0 (matching nothing) for an
//            empty string and for a thread without a language state.
#pragma once

#include <cstdint>

#include "values/m4val.h"

class hstring;
struct m4date;

// The longest text DoValToStr writes: "-", 24 digits, 7 separators, the
// decimal character and 7 decimals.
constexpr int kM4ValMaxText = 40;

// ---- Writing m4val values ----

// out = the text of v. A blank gives the empty text; a negative v (a
// negative zero too) starts with "-". The integer digits are written from
// the first non-zero one, in 8 groups of three: decimals < 0 leave out the
// last -decimals / 3 groups (-3 thousands, -6 millions, truncated); with
// grouping on, thousandsChar goes before a group when a digit has already
// been written. decimals >= 1: with pointFlag, "0" when no integer digit
// was written, then decimalChar; then the first min(decimals, 7) decimals,
// truncated, never rounded; without pointFlag the decimals follow the
// integer digits directly. decimals <= 0 writes no decimals, so a value
// below 1 gives the empty text (or "-"): callers that want "0" test for it.
void DoValToStr(const m4val* v, char decimalChar, bool pointFlag, int decimals, char thousandsChar,
                bool grouping, unsigned char* out);
void DoValToStr(const m4val* v, char decimalChar, bool pointFlag, int decimals, char thousandsChar,
                bool grouping, hstring& out);
// DoValToStr in the thread's writing format, with the point flag set.
void ValToStr(const m4val* v, int decimals, unsigned char* out);
void ValToStr(const m4val* v, int decimals, hstring& out);
// x made an m4val by FloatToVal, then written as ValToStr does.
void FloatToStr(double x, unsigned char* out, int decimals);
// The decimal character the thread writes numbers with.
char ThreadDecimalChar();

// ---- Reading ----

// The scanner of every number parser. Reads the length-byte text from its
// first byte; digits receives the digit string (length-byte): all integer
// digits as written, leading zeros included, then exactly `decimals`
// fraction digits (further ones dropped, missing ones filled with zeros);
// empty when the text holds no number. *minus receives 1 for a negative
// number whose digits are not all zero, else 0; *reserved receives 0.
//
//   before the first kept digit: ' ' skipped; '-' sets the minus flag;
//     thousandsChar skipped; decimalChar, and '.' when thousandsChar is
//     not '.', starts the fraction (once); anything else ends the scan
//     with no number
//   in the integer part: digits kept, thousandsChar skipped, the decimal
//     character starts the fraction, anything else ends the number
//   in the fraction: digits kept up to `decimals`, thousandsChar skipped,
//     anything else (a second point too) ends the number
// A character 0 matches nothing. Integer digits beyond the 255 bytes of
// the digit string (less room for the fraction) are read but not kept.
void Extr2Val(const unsigned char* text, unsigned char* digits, int decimals, int* reserved, int* minus,
              char decimalChar, char thousandsChar);

// Text (its first 255 bytes) to m4val through Extr2Val with 7 decimals.
// No number gives blank; a number of 10^24 or more gives blank, as it does
// not fit.
void StrToVal(const hstring& text, m4val* v, char decimalChar, char thousandsChar);
void StrToVal(const hstring& text, m4val* v);
// StrToVal in the thread's reading format of the text with every thread's
// decimal character replaced by '.'.
void StrToValPoint(const unsigned char* text, m4val* v);
// The text with every thread's decimal character replaced by '.',
// converted by strtod.
double StrToReal(const unsigned char* text);

// Integers in the thread's reading format. The fraction is dropped; no
// number gives 0. raw false: a number that does not fit the type gives 0.
// raw true: the digits accumulate in wrapping arithmetic (2147483648 gives
// -2147483648).
int32_t StrToLongInt(const unsigned char* text, bool raw);
int32_t StrToLongInt(const unsigned char* text);
// The C string cut to 254 bytes, then StrToLongInt(text, false).
int32_t CStrToLongInt(const char* cstr);
int64_t StrToLongInt64(const unsigned char* text, bool raw);
int64_t CStrToLongInt64(const char* cstr);
// As StrToLongInt64, except that raw false also gives 0 for the most
// negative value (its magnitude is accumulated as a positive number).
int64_t StrToInt64(const unsigned char* text, bool raw);

// The user-interface text of a string number that hstring::catsstring
// appends, registered at start-up by the layer that keeps the texts;
// until then catsstring appends nothing.
void SetInterfaceTextSource(void (*text)(hstring& out, int number));
// The text of a date in the thread's current format that
// hstring::catdate_curfmt appends (length-byte out), registered at
// start-up by the layer that also writes long dates; until then DateToStr
// (values/m4datetext.h).
void SetCurrentDateTextSource(void (*text)(const m4date* date, unsigned char* out));

// ---- Writing integers and hexadecimal ----

// p = the decimal text: "-" for a negative n, the digits without leading
// zeros, "0" for 0; every value, the most negative included.
void LongIntToStr(int32_t n, unsigned char* p);
// The same text written at buf (room for kInt64MaxText bytes, no
// terminating zero); returns its length.
constexpr int kInt64MaxText = 20;
int Int64ToText(int64_t n, char* buf);
void LongLongToStr(int64_t n, unsigned char* p);
// Appends the decimal text to p (all or nothing at 255 bytes).
void strPLLcat(unsigned char* p, int64_t n);
// The same for a database sequence number.
void strPLSeqcat(unsigned char* p, int64_t seq);
// c = n read as unsigned 32 bits in upper-case hexadecimal, without
// leading zeros (at least one digit), and a zero byte; c needs 9 bytes.
void LongIntToHexStr(int32_t n, char* c);
// '0'..'9', 'A'..'F' for 0..15; '?' for anything else.
char ToHex(int n);
// 0..15 for a hexadecimal digit of either case; -1 for anything else.
int FromHex(int c);
// The hexadecimal digits at the start of the buffer, at most len bytes,
// up to the first other byte; accumulated in 32 bits.
int32_t hex_to_long(const char* buffer, int len);
// p = the 16 (20) digest bytes as 32 (40) upper-case hexadecimal digits,
// high nibble first.
void md5_to_pstr(const unsigned char* digest, unsigned char* p);
void sha1_to_pstr(const unsigned char* digest, unsigned char* p);
