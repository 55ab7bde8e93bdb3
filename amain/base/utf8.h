// UTF-8 primitives: measuring, stepping, decoding, encoding, cutting and
// repairing UTF-8 text in caller buffers. None of these allocates.
//
// The routines are lenient: they never reject text and do not check the
// continuation bytes while decoding. A byte 0x80..0xBF is a continuation
// byte; every other byte starts a character, and counting characters means
// counting those starts. Lead bytes announce up to eight bytes (see
// Utf8ChLen2). Only fixup_utf8 repairs text, by replacing bytes with '?'.
//
// Byte buffers are `char*` with an explicit byte length; length-byte
// strings are `unsigned char*` (byte 0 the length 0..255, then the text).
#pragma once

#include <cstdint>

// ---- Decoding ----

// The lead length of a byte: the number of its leading one bits, and 1 when
// its top bit is clear. 0x00..0xBF give 1 (a continuation byte too),
// 0xC0..0xDF 2, 0xE0..0xEF 3, 0xF0..0xF7 4, 0xF8..0xFB 5, 0xFC..0xFD 6,
// 0xFE 7 and 0xFF 8.
int Utf8ChLen2(unsigned char byte);

// Decodes the character at buf[index] and moves index past its sequence.
// last is the index of the last valid byte. A one-byte character gives the
// byte as a signed 8-bit value (a stray continuation byte gives -128..-65).
// Gives -1 when index is outside 0..last (index left unchanged), when the
// sequence does not end at or before last (index still advanced), or when
// the lead length is 5 or more.
int32_t GetUtf8Ch(const char* buf, int32_t& index, int32_t last);

// Decodes the character at p with `avail` bytes available; stores the code
// point and returns the number of bytes used. When the lead length is not
// below avail, decodes exactly the avail bytes with the pattern of a
// sequence that long and returns avail (code point 0 when avail is below 1
// or above 4). Otherwise: a one-byte character gives its byte value (a
// stray continuation byte 128..191) and 1; lengths 2..4 the decoded value
// and the length; lengths 5 and more code point 0 and the length.
int get_utf8_ch(const char* p, int32_t& codePoint, int avail);
// The code point at p, decoded as by get_utf8_ch with four bytes available.
// REQUIRES: p holds min(lead length, 4) readable bytes.
int32_t GetUtf8Char(const char* p);

// The code point of character number charIndex (0-based; 0 or less means
// the first) of a buffer of byteLen bytes, decoded by GetUtf8Ch; -1 when
// the buffer has no such character.
int32_t get_utf8_char_at(const char* buf, int32_t charIndex, int32_t byteLen);

// ---- Encoding ----

// Encodes a code point: 1 byte below 0x80 (negative values included), 2
// below 0x800, 3 below 0x10000, 4 below 0x200000; anything larger gives
// one byte. A one-byte result is the low 8 bits of the value. Returns the
// bytes written (1..4), or 0 with nothing written when room is too small.
int UnicharToUtf8(int32_t codePoint, char* out, int room);

// Encodes each 16-bit unit on its own (surrogate halves are not paired; each
// becomes a three-byte sequence). Stops before the first unit whose
// encoding does not fit in the remaining room; returns the bytes written.
int Ucs2ToUtf8(const uint16_t* units, int count, char* out, int room);

// ---- Measuring and cutting ----

// The number of characters of a length-byte string.
int utf8_len(const unsigned char* p);
// The number of characters of a buffer; 0 when byteLen is below 1.
int utf8_blocklen(const char* buf, int32_t byteLen);
// The byte length of the first n characters, or byteLen when the buffer
// has no more than n characters; 0 when n or byteLen is 0 or less.
int32_t utf8_steplen(const char* buf, int32_t n, int32_t byteLen);

// Copies the first n characters of src into dst, at most min(srcLen, room)
// bytes (when that limit falls inside a character the copy ends there with
// an incomplete last character). src and dst may overlap. Returns the bytes
// copied; 0 when n, srcLen or room is 0 or less.
int32_t utf8_left(const char* src, int32_t srcLen, int32_t n, char* dst, int32_t room);

// Where the last n characters of a buffer of byteLen bytes start: byteLen
// when n is 0 or less, 0 when the buffer has no more than n characters.
int32_t utf8_right_from(const char* buf, int32_t n, int32_t byteLen);
// dst (a length-byte string) receives the last n characters of the
// length-byte string src; src and dst may be the same or overlap. n of 0 or
// less gives the empty string; n beyond the length gives the whole text.
void utf8_right(const unsigned char* src, int n, unsigned char* dst);
// Removes the last n characters of a length-byte string in place.
void utf8_cut_right(unsigned char* p, int n);
// Removes the first n bytes (bytes, not characters) of a length-byte string
// in place; n of 0 or less changes nothing, n beyond the length empties it.
void cut_left(unsigned char* p, int n);

// Repairs the structure of a buffer in place: every continuation byte that
// does not belong to a complete sequence, and every lead byte whose
// sequence is cut short or broken, becomes '?'. Values are not checked.
void fixup_utf8(char* buf, int32_t byteLen);
