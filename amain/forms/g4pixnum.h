// Pictures by number on the report and document media: the resources'
// "icons/<number>.png" first, then the program's picture table, as PNG
// data that the PDF writer, the print layer, the screen and HTML all
// read.
#pragma once

#include <cstdint>
#include <string>

// A PNG file (8-bit RGBA, not interlaced) of width x height pixels in
// alpha, red, green, blue order; empty for a size outside 1..32767 or
// when there are fewer than width x height x 4 bytes.
std::string PngOfPixels(const uint8_t* argb, size_t size, int width, int height);

// Picture n as PNG data with its drawn size in points (a double-resolution
// entry of the table at half its pixel size); false when neither the file
// nor the table has it (a missing number is logged once).
bool NumberedPicturePng(int16_t n, std::string* png, int* width, int* height);
