// Re-translating a record's text fields between two character tables, as
// the synchronisation with a peer that keeps another code page needs.
#pragma once

#include <cstdint>

struct FileDesc2;

// Takes every M4TextField of the image to the code page of the first
// selection (language mode and variant) and back to UTF-8 through the
// second; characters the first cannot hold come back as "?". Nothing when
// either table is missing.
void FixPostTF(FileDesc2* reg, void* image, int16_t fromTable, int16_t fromVariant, int16_t toTable,
               int16_t toVariant);
