// Packed value strings: length-byte strings whose bytes are literal
// characters except for three tags, turned into display text when shown.
//
// Tags (frozen: packed strings are stored in records and sent to peers):
//   4  BE16 message number: the user-interface text of that number
//   5  BE16 M4Type, then the value's bytes big-endian (as many as the
//      type's value length, DataM4Length): the value's text
//   6  16 bytes of an m4val: a percentage, written as an M45Val
// The strings come from records and peers: a segment whose bytes do not
// fit, or a type without a value length, ends the text there.
#pragma once

class hstring;

// out = the display text of the packed bytes (at most 255 bytes kept).
void RUnpack(const unsigned char* text, int length, hstring& out);
// The same from a length-byte string into a length-byte string.
void RUnpack(const unsigned char* packed, unsigned char* out);
