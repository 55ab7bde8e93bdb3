// Picture files (".qpf"): sets of pictures with 16-bit identifiers, loaded
// whole into one handle. (The character-table file "tarno.qct" is loaded
// by LoadQCT, f4chartables.h.)
//
// File, a sequence of records (big-endian):
//   id u16 (0 ends the file) | second word u16 | packed length u32 |
//   packed bytes (the system's packer, default key)
// The file also ends where a record cannot be read whole. Unpacked, a
// picture is: width u16, height u16 (1..32767 each), then height rows of
// width * 4 bytes.
//
// Picture set (the result), one entry per picture in file order, then a
// 16-bit 0:
//   id (2 bytes, as in the file) | second word (2 bytes, as in the file) |
//   pixel byte count (4 bytes, host order) | width, height (2 bytes each,
//   as stored) | rows, the last row of the file first
// A record that cannot be unpacked, or whose size or dimensions do not
// agree, is skipped.
#pragma once

#include <cstdint>

struct handle_dummy_struct;

// Bytes of a set entry before its rows.
constexpr int kPictureEntryHeader = 12;

// The picture set of the file, owned by the caller; null when the file
// cannot be opened.
[[nodiscard]] handle_dummy_struct* LoadM4Pix(const char* path);
