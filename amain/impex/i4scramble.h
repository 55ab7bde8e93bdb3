// Scrambled export files as the import reader reads them: bytes at file
// offsets 10 and later are unscrambled; the first 10 bytes (the plain tag
// that names the mode) never are.
#pragma once

#include <cstdint>

// Unscrambles count bytes that start at the file offset, in reader mode 1
// (every bit inverted). Mode 0, and modes not known here, leave the bytes.
void UnscrambleImportBytes(uint8_t* bytes, int count, int64_t fileOffset, int mode);
