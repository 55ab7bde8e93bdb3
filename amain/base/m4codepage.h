// Code pages and conversion between them and UTF-8, the system's own text
// encoding.
//
// A code-page map is a `const uint8_t*`, one of:
//   - a to-Unicode map: the data of a "tarno.tou" entry, 256 big-endian
//     32-bit code points, one per byte value (kTouMapSize bytes);
//   - a from-Unicode map: the data of a "tarno.fru" entry, a trie (m4lang.h)
//     whose root is indexed by the first UTF-8 byte and whose child levels
//     by the following ones; a node's value is the code-page byte;
//   - one of the three markers of the global record (cpUtf8, cpGb18030,
//     cpGb2312), told apart by identity; GB18030 and GB2312 go through
//     iconv, UTF-8 is copied;
//   - null: copy (towards UTF-8), or the calling thread's language map
//     (towards a code page).
// Character-set entries carry upper-case names; language entries are the
// language name followed by "-Mac" or "-Win".
//
// The converters never fail: text a code page cannot hold becomes "?" and
// output that does not fit is cut; only the iconv paths give 0 for a whole
// buffer. Maps are shared read-only data; an iconv converter lives within
// one call.
#pragma once

#include <cstdint>

class hstring;
struct handle_dummy_struct;
struct m4baseenv;

// ---- Finding maps ----

// The entry of exactly that name (a length-byte string), or null.
const uint8_t* FindMapToUC(m4baseenv* env, const unsigned char* name);
const uint8_t* FindMapFromUC(m4baseenv* env, const unsigned char* name);
// The same for at most 255 bytes of an hstring name.
const uint8_t* FindMapFromUCH(const hstring& name);

// A marker or a map for a character-set name as mail and HTTP give it: the
// name is cut at its first ";", the forms "utf-8", "UTF-8", "utf8", "UTF8"
// give the UTF-8 marker, the rest is upper-cased; GB18030 and GB2312 give
// their markers, the aliases of ASCII mean "US-ASCII". A name without an
// entry is logged and gives the "ISO-8859-1" entry (null when that is
// missing too).
const uint8_t* FindBestMapToUtf8(const char* name);
const uint8_t* FindBestMapToUtf8(const hstring& name);
const uint8_t* FindBestMapFromUtf8(const char* name);
const uint8_t* FindBestMapFromUtf8(const hstring& name);

// A language mode's map (0..327): "-Mac" for variant 0, else "-Win"; null
// when the slot has none or the mode is out of range.
const uint8_t* tbl_touc(int slot, int variant);
const uint8_t* tbl_fromuc(int slot, int variant);

// ---- Converting ----

// n code-page bytes to UTF-8 in dst, never more than room bytes; returns
// the bytes written. A character that does not fit ends the conversion.
// With no map or the UTF-8 marker the bytes are copied (dst may overlap
// src).
int CpToUtf8(const char* src, int n, char* dst, int room, const uint8_t* map);
// n UTF-8 bytes to the code page in dst, never more than room bytes; each
// step writes one byte, "?" for text the map cannot hold. Returns the bytes
// written. A null map means the calling thread's language map in the
// variant of the global switch; without one the bytes are copied.
int Utf8ToCp(const char* src, int n, char* dst, int room, const uint8_t* map);

// Text inside the system is UTF-8 already: leaves p unchanged.
void pstrtouc(unsigned char* p);
// out receives the UTF-8 length-byte string p in the calling thread's
// language code page.
void pstrfromuc(const unsigned char* p, unsigned char* out);
// The C string s, in the code page of map, becomes UTF-8 in place: at most
// 255 bytes and the zero (s has room for 256 bytes).
void cstrtouc(char* s, const uint8_t* map);
// h, in UTF-8, becomes the code page of map in place.
void hstrfromuc(hstring& h, const uint8_t* map);
// *dst holds the UTF-8 form of the code-page bytes of src; a null src
// gives an empty *dst.
void htouc(handle_dummy_struct* src, handle_dummy_struct** dst, const uint8_t* map);
// *dst holds the UTF-8 text of src taken to the code page of mapA and back
// to UTF-8 through mapB: characters mapA cannot hold come back as "?".
void retrans_uch(handle_dummy_struct* src, handle_dummy_struct** dst, const uint8_t* mapA,
                 const uint8_t* mapB);
