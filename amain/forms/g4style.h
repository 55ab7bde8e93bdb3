// Text styles of report output and the filter of a business-intelligence
// sums request.
//
// Stand-in until the report generator is built: the plain records that
// the wire carries, with the fields of the style register.
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "values/m4date.h"
#include "values/m4val.h"

struct m4style {
  hstring Code;
  hstring Comment;
  hstring MacFont;
  int16_t MacSize = 0;
  int16_t MacFace = 0;
  hstring WinFont;
  int16_t WinSize = 0;
  int16_t WinFace = 0;
  int16_t AnsiChar = 0;
  m4val CharSpacing{};
  hstring LinuxFont;
  int16_t LinuxSize = 0;
  int16_t LinuxFace = 0;
  int16_t BinaryFont = 0;
  int16_t PdfFont = 0;
  hstring PdfFontFile;
  int16_t PdfSize = 0;
  int16_t PdfFace = 0;
  int16_t BarcodeType = 0;
  int16_t BarcodeVersion = 0;
  int32_t BarcodeECLevel = 0;
  int16_t Rotation = 0;
};

// A datum matches when its date lies within from..to (inclusive) and
// every element of each non-empty set occurs in the datum's list.
constexpr int kBIFilterSets = 11;
struct bi_filter {
  m4date from{};
  m4date to{};
  hstring sets[kBIFilterSets];
};
