// Taking small lists apart: the two- and three-part splitters of ranges
// and periods, the range tests, the token and object readers, the general
// separated-list reader ExtractSeparatedObj with its comma forms,
// AddToList, and the cursor routines of the web server's request parser.
//
// Length-byte strings are `unsigned char*` (byte 0 the length, then the
// text; destinations have room for 256 bytes), as in pstring.h. A blank is
// the byte 32.
//
// Byte sets:
//   range   , : ;
//   split3  blank , : ; =
//   token   blank + , - : ;
//   notoken blank + , - . : ;
//   sep2    * + , - . :
//   object  , . ;
//
// Position conventions (each declaration names its own):
//   P1  16-bit, counted from 1 into a length-byte string.
//   H0  counted from 0 into an hstring; a negative start counts as 0.
//   B1  counted from 1 into a length-byte string or byte buffer (0 also
//       means the first byte); afterwards the 1-based index of the first
//       byte not yet read.
//   C0  counted from 0 into a C string.
#pragma once

#include <cstdint>

class hstring;
struct m4val;

// ---- Splitters ----

// Splits a range "from<run of range bytes>to": blanks before from are
// skipped (those inside it and before the separator are kept), blanks
// before to are skipped, and to ends at the next range byte. With neither
// a separator nor a to part, to = from. ("10:20" gives 10 and 20, "10"
// gives 10 twice, "10:" gives 10 and nothing.)
void Split2Strs(const unsigned char* src, unsigned char* from, unsigned char* to);
// The same with a third part after a second separator run; an empty third
// part with no second run takes the second part.
void Split3Strs(const unsigned char* src, unsigned char* a, unsigned char* b, unsigned char* c);
// Split2Strs, each part then written as a fixed field of the given width
// (strp2cpy, pstring.h).
void Split2Str2(const unsigned char* src, unsigned char* a, unsigned char* b, int width);
// Two parts separated by one byte of split3 (a run of "=" counts as one
// separator), blanks skipped before each part; an empty second part takes
// the first part's text ("x y" gives x and y, "x" and "x:" give x twice).
void Split2Strs3(const unsigned char* src, unsigned char* a, unsigned char* b);
// The digits from byte 1, a run of non-digits, the digits after it; -1
// for a part without digits; with neither a run nor second digits, y = x.
// ("10-20" gives 10 and 20, "7" 7 and 7, "" -1 and -1, "-5" -1 and 5.)
void Split2Longs(const unsigned char* src, int32_t* x, int32_t* y);
// Split2Longs on the first 255 bytes (cut on a character boundary).
void Split2LongsH(const hstring& h, int32_t* x, int32_t* y);

// ---- Ranges (an hstring range cut to 255 bytes, split by Split2Strs) ----

// True for an empty range, else when from <= value <= to in byte order
// (strpcomp; the value cut to 255 bytes). A range with an empty to part
// holds at most the empty string: there is no open-ended range.
bool StringInRange(const hstring& value, const hstring& range);
// True for an empty range, else when from <= n <= to, the parts read as
// integers.
bool LongInRange(int32_t n, const hstring& range);
// out = the from or the to part.
void FirstInRange(const hstring& range, hstring& out);
void LastInRange(const hstring& range, hstring& out);

// ---- Tokens and objects (P1) ----

// Skips blanks, then dst = the bytes up to the first token byte; *pos is
// left on that byte. True when dst is not empty.
bool GetNextToken(const unsigned char* src, int16_t* pos, unsigned char* dst);
// dst = the run of sep2 bytes at *pos (no blank skipping); *pos is left on
// the first other byte. True when dst is not empty.
bool GetNext2Sep(const unsigned char* src, int16_t* pos, unsigned char* dst);
// Skips blanks, then the bytes up to the first range byte are read into v
// (StrToValPoint); *pos is left on that byte. True when any byte was taken.
bool GetNextVal(const unsigned char* src, int16_t* pos, m4val* v);
// dst = the next object: leading object bytes are skipped, the object
// ends at the next object byte, and *pos is left on the first byte after
// the separator run. Objects are cut to their first 20 characters (the
// rest is read and dropped).
void ExtractObj(const unsigned char* src, int16_t* pos, unsigned char* dst);
// The same with the comma as the only separator and a cut at 60 bytes;
// blanks are kept.
void ExtractAddr(const unsigned char* src, int16_t* pos, unsigned char* dst);
// True when none of the first 255 bytes is a notoken byte (so "a.b" is not
// a token, though GetNextToken reads it whole); an empty string is one.
bool Is_token(const hstring& h);

// ---- Separated lists ----

// out = the bytes from *pos (H0) up to the next byte of seps or the end;
// one separator byte is stepped over, so two in a row give an empty part,
// and *pos is left after it. False, with *pos unchanged, when *pos is at or
// past the end. ("a,,b" gives a, an empty part, b; "a," gives a only.)
// Every byte of an hstring seps separates, a zero byte included.
bool ExtractSeparatedObj(const hstring& src, const hstring& seps, int* pos, hstring& out);
// A null seps has no separator bytes.
bool ExtractSeparatedObj(const hstring& src, const char* seps, int* pos, hstring& out);
// B1 forms with the one separator byte ch (which may be 0); out is a
// length-byte string of at most max bytes (max <= 255), cut on a character
// boundary.
bool ExtractSeparatedObj(const unsigned char* src, int ch, int* pos, unsigned char* out, int max);
bool ExtractSeparatedObj(const char* data, int n, int ch, int* pos, unsigned char* out, int max);
bool ExtractCommaObj(const unsigned char* src, int* pos, unsigned char* out, int max);
// H0.
bool ExtractCommaObj(const hstring& src, int* pos, hstring& out);
// Appends seps and item to list unless a part of list (separated by any
// byte of seps) equals item byte for byte; an empty list becomes item.
void AddToList(const hstring& item, const char* seps, hstring& list);

// ---- Cursors over C text (C0) ----

// Skips blanks; out = the following bytes up to a zero byte, a blank, the
// byte stop, or max bytes; *pos ends after the last byte taken.
void GetWord(const char* text, int* pos, hstring& out, int max, int stop);
// *pos moves to the next ch at or after it, or to the terminating zero.
void SkipUntil(const char* text, int* pos, int ch);
// Skips blanks, reads up to 19 digits (no sign) and leaves *pos after
// them; their value (StrToLongInt), 0 without digits.
int GetLong(const char* text, int* pos);
// When the text at *pos begins with s, *pos moves past it and the result
// is true; otherwise nothing moves. A null s is the empty string.
bool SkipString(const char* text, int* pos, const char* s);
