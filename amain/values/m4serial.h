// Serial-number texts advanced to the next number, the byte-ordered sort
// key of an m4val, and hexadecimal texts of any length as decimal text.
#pragma once

#include <cstdint>

#include "values/m4val.h"

class hstring;

// dst = the length-byte text src with its trailing run of digits advanced
// by one (A19 -> A20, 0099 -> 0100, INV99 -> INV100). Leading zeros of the
// run stay; a run of nines grows by a "1" in front. A text that does not
// end in a digit is copied unchanged. A result past 255 bytes is the text
// before the run alone. dst may be src.
void NextM4Number(const unsigned char* src, unsigned char* dst);
// The same on hstring values, each cut to 255 bytes first.
void NextM4Number(const hstring& src, hstring& dst);
// dst = src with its number advanced by one, keeping the width of the
// digit run where the run has a zero to give (INV0099 -> INV0100,
// 0009 -> 0010); otherwise as NextM4Number (INV99 -> INV100). dst may be
// src.
void NextM4NumberWithZeros(const unsigned char* src, unsigned char* dst);

// The sort key of an m4val, stored in index keys (frozen, every byte):
//   byte 0      0x00 when the value is negative (state 0xD and a digit
//               non-zero); 0x01 otherwise (zero, negative zero, blank,
//               positive)
//   bytes 1..15 bytes 0..14 of the digit image: for a non-negative value
//               its own bytes (a blank taken as zero); for a negative one
//               the ten's complement 10^31 - M of its magnitude, laid out
//               as an m4val
// Nibble 30 (the seventh decimal) and the state are not part of the key.
// Comparing keys byte by byte, unsigned, orders them as their values.
//   1.5    01 00 00 00 00 00 00 00 00 00 00 00 01 50 00 00
//   -1.5   00 99 99 99 99 99 99 99 99 99 99 99 98 50 00 00
//   zero   01 followed by fifteen 00
constexpr int kM4ValSortKeySize = 16;
void GetSortVal(const m4val* v, unsigned char* key);

// A non-negative integer of any size: `bits` bits held most significant
// first and left-aligned in 32-bit words (the first bit is bit 31 of word
// 0; the bits of the last word past the bit length are zero). The word
// buffer comes from the system allocator, is resized to the bit length
// whenever it changes and is freed by the destructor.
class bignum {
 public:
  bignum() = default;
  ~bignum();
  bignum(const bignum&) = delete;
  bignum& operator=(const bignum&) = delete;

  // Puts the hexadecimal digits of the text, read from its last byte
  // toward its first, in front of the bits held so far, 4 bits each; the
  // first byte that is not a hexadecimal digit ends the reading (so 0x1F
  // reads as 0x1F).
  void parse_hexstring(const hstring& text);
  // out = the decimal text of the value, without leading zeros ("0" for a
  // zero of at least one bit, "" for no bits). Consumes the value: the
  // bit length ends at 0.
  void to_decimal_string(hstring& out);
  // Removes the leading zero bits; the value is unchanged.
  void adjust_leading_zeroes();

  int32_t bit_length() const { return bits_; }
  const uint32_t* words() const { return words_; }

 private:
  // Gives the buffer room for `bits` bits; the words kept keep their bits.
  void resize(int32_t bits);

  int32_t bits_ = 0;
  uint32_t* words_ = nullptr;
};

// dec = the decimal text of the hexadecimal text's value (FF -> 255,
// "" -> "").
void HexStringToDecimalString(const hstring& hex, hstring& dec);
