// Byte areas (m4area.h) as records of values and as text: big-endian
// integers and length-byte strings appended, overwritten and read back at
// byte offsets across chunk boundaries; text lines, tab-separated fields
// and text search; writing an area or a string to a file.
//
// Value forms in an area (the database byte order; the area keeps no
// alignment, a value starts wherever the writer reached and may straddle
// two chunks):
//   16-bit integer   2 bytes, most significant first
//   32-bit integer   4 bytes, most significant first
//   length-byte      1 byte L (0..255), then exactly L bytes; no padding,
//   string           no terminating zero
// The message layer's string form (32-bit length, bytes, pad to an even
// offset) is built by its own writers on top of AddToM4Area.
//
// Offsets count from 0 across the chunks in ring order. Reads at or past
// the end give zero bytes, empty strings or false; they never fail. A
// negative offset is outside the contract. A line is the run of bytes up
// to a line feed (which ends it and is not part of it); a carriage return
// before it stays in the line; lines count from 0.
#pragma once

#include <cstdint>

class hstring;
struct m4area;

// ---- Appending (a null area does nothing) ----

// p: a length-byte string; appends its length byte and its L bytes.
void AddPstrWithLenToM4Area(m4area* area, const char* p);
// The string cut to 255 bytes on a character boundary, as a length-byte
// string.
void AddHstrAsPstrToM4Area(m4area* area, const hstring& text);
void AddDBIntToM4Area(m4area* area, short value);
void AddDBLongToM4Area(m4area* area, int value);

// ---- Overwriting and reading values ----

// Overwrites the 4 bytes at offset with value, big-endian, crossing into
// the next chunks as needed. Bytes that would fall past the end are
// dropped: the area never grows. Empties the line cache.
void M4AreaPutLongInt(m4area* area, int value, int offset);
// Copies up to n bytes from offset into dst, counting offsets from the
// chunk start and stopping before the walk reaches head again (callers pass
// the area for both). A read past the end copies what exists and leaves the
// rest of dst as it was. Returns the number of bytes copied.
int M4AreaGetBlock(const m4area* start, const m4area* head, void* dst, int n, int offset);
// The big-endian value at offset; missing bytes read as zero (so a 16-bit
// read at the last byte b gives b * 256). A null area gives 0.
int16_t M4AreaGetInt(const m4area* area, int offset);
int32_t M4AreaGetLong(const m4area* area, int offset);
// Reads the length-byte string at offset into out (exactly L bytes; bytes
// past the end read as zero) and returns offset + 1 + L. At or past the
// end, or for a null area, L is 0.
int M4AreaGetPString(const m4area* area, int offset, hstring& out);
// The same into dst, a 256-byte length-byte buffer.
int GetPstrFromArea(const m4area* area, int offset, char* dst);

// ---- Lines and text ----

// Line n into out, without its line feed; false (out empty) when the area
// has fewer lines. Line n exists when the content holds at least n line
// feeds: line 0 of an empty area is empty. The head remembers where the
// last line found starts, so reading lines 0, 1, 2 ... scans once.
bool M4AreaGetLine(m4area* area, int n, hstring& out);
// 0 for a null or empty area, else 1 plus the number of line feeds; with
// limit > 0 counting stops at limit + 1.
int M4AreaCountLines(const m4area* area, int limit);
// out = field number field (from 0) of line number line, split at tab
// characters (hstring::get_field); empty when either does not exist.
void GetTabTextFromM4Area(m4area* area, int line, int field, hstring& out);
// The offset of the first occurrence of text; each byte on both sides, as
// a signed 8-bit value, goes through UpperUcChar (m4lang.h), so ASCII
// letters match in either case when the upper map is loaded. -1 when there
// is none; 0 for a null area or an empty text.
int FindStringInArea(const m4area* area, const char* text);
