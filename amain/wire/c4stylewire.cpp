#include "wire/c4stylewire.h"

#include "base/hstring.h"
#include "forms/g4style.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

void ROSendStyle(m4area* area, const m4style* style) {
  if (!style) {
    ROSendLong(area, 0);
    return;
  }
  ROSendLong(area, kStyleVersion);
  ROSendStrm(area, style->Code);
  ROSendStrm(area, style->Comment);
  ROSendStrm(area, style->MacFont);
  ROSendInt(area, style->MacSize);
  ROSendInt(area, style->MacFace);
  ROSendStrm(area, style->WinFont);
  ROSendInt(area, style->WinSize);
  ROSendInt(area, style->WinFace);
  ROSendInt(area, style->AnsiChar);
  ROSendVal(area, &style->CharSpacing);
  ROSendStrm(area, style->LinuxFont);
  ROSendInt(area, style->LinuxSize);
  ROSendInt(area, style->LinuxFace);
  ROSendInt(area, style->BinaryFont);
  ROSendInt(area, style->PdfFont);
  ROSendStrm(area, style->PdfFontFile);
  ROSendInt(area, style->PdfSize);
  ROSendInt(area, style->PdfFace);
  ROSendInt(area, style->BarcodeType);
  ROSendInt(area, style->BarcodeVersion);
  ROSendInt(area, int16_t(style->BarcodeECLevel));
  ROSendInt(area, style->Rotation);
}

void mem_reader::get_style(m4style* style, int version) {
  int32_t v = get_long();
  if (v != 0 && version >= 1) v = version;
  if (v <= 0) {
    style->Code.copy_data("", 0);
    return;
  }
  get_string(style->Code);
  get_string(style->Comment);
  get_string(style->MacFont);
  style->MacSize = get_int();
  style->MacFace = get_int();
  get_string(style->WinFont);
  style->WinSize = get_int();
  style->WinFace = get_int();
  style->AnsiChar = get_int();
  get_val(&style->CharSpacing);
  get_string(style->LinuxFont);
  style->LinuxSize = get_int();
  style->LinuxFace = get_int();
  style->BinaryFont = get_int();
  if (v < 2) return;
  style->PdfFont = get_int();
  get_string(style->PdfFontFile);
  style->PdfSize = get_int();
  style->PdfFace = get_int();
  if (v < 3) return;
  style->BarcodeType = get_int();
  if (v < 4) return;
  style->BarcodeVersion = get_int();
  style->BarcodeECLevel = get_int();
  if (v < 5) return;
  style->Rotation = get_int();
}

void ROSendBIFilter(m4area* area, const bi_filter& filter) {
  ROSendDate(area, &filter.FromDate);
  ROSendDate(area, &filter.ToDate);
  // The object-type set (the last) does not travel.
  for (int i = 0; i < kBIFilterSets - 1; i++) ROSendStrm(area, filter.sets[i]);
}

bi_filter mem_reader::get_bi_filter() {
  bi_filter filter;
  get_date(&filter.FromDate);
  get_date(&filter.ToDate);
  for (int i = 0; i < kBIFilterSets - 1; i++) get_string(filter.sets[i]);
  return filter;
}
