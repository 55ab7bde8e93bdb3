#include "startup/m4palette.h"

#include "winmgr/w4defs.h"

namespace {

struct PaletteEntry {
  pattern p;
  int red, green, blue;
};

// The defined patterns; every other number is black.
constexpr PaletteEntry kPalette[] = {
    {1, 65535, 65535, 65535},  {3, 49152, 49152, 49152},   {4, 57341, 57341, 57341},  {5, 32768, 32768, 32768},
    {7, 8960, 32512, 13824},   {9, 65535, 65535, 39321},   {10, 65535, 56797, 43690}, {11, 43690, 43690, 65535},
    {12, 52428, 52428, 65535}, {13, 57341, 57341, 57341},  {14, 62208, 62208, 62208}, {15, 0, 4096, 34952},
    {16, 32768, 49152, 65535}, {17, 65280, 25600, 65280},  {18, 47104, 47104, 47104}, {19, 65535, 0, 0},
    {45, 63488, 64768, 65280}, {46, 20480, 23040, 32000},  {112, 59047, 60882, 63438}, {113, 44800, 44800, 44800},
    {114, 54951, 56786, 59342}, {115, 56743, 59090, 61390}, {116, 40960, 43008, 47104}, {117, 49152, 49152, 49152},
    {118, 36352, 24064, 15616}, {119, 11520, 11264, 64000}, {120, 0, 43776, 61952},   {156, 0, 20480, 40960},
    {157, 60160, 61696, 63488}, {158, 50688, 52480, 54528}, {160, 60672, 60672, 60672}, {161, 58624, 58624, 58624},
    {193, 16384, 16384, 16384}, {194, 62976, 62976, 62976}, {195, 57344, 59904, 65535},
};

thread_local M4PrintScaling t_scaling = {72, 72, 72, 72};

}  // namespace

void SetM4RGB(pattern p, int* red, int* green, int* blue) {
  *red = *green = *blue = 0;
  if (p == 158 && CurCompileType() == 10) {
    *red = 57856;
    *green = 58624;
    *blue = 59904;
    return;
  }
  for (const PaletteEntry& entry : kPalette) {
    if (entry.p == p) {
      *red = entry.red;
      *green = entry.green;
      *blue = entry.blue;
      return;
    }
  }
}

M4PrintScaling& GetThreadPrintScaling() { return t_scaling; }

void ResetScaling() { t_scaling = {72, 72, 72, 72}; }
