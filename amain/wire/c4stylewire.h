// Text styles and BI filters on the wire.
//
// Style (frozen): BE32 format version (5 from the writer; 0 for no style,
// and then nothing follows), then by the version a reader is given:
//   1  Code, Comment, MacFont (strings), MacSize, MacFace (BE16), WinFont,
//      WinSize, WinFace, AnsiChar, CharSpacing (16 bytes), LinuxFont,
//      LinuxSize, LinuxFace, BinaryFont
//   2  PdfFont (BE16), PdfFontFile (string), PdfSize, PdfFace
//   3  BarcodeType   4  BarcodeVersion, BarcodeECLevel (low 16 bits)
//   5  Rotation
// BI filter (frozen): date from, date to, then the first ten key sets as
// strings; the eleventh set does not travel and reads as empty.
// The readers are mem_reader's get_style and get_bi_filter
// (wire/c4memreader.h), defined beside the writers.
#pragma once

struct m4area;
struct m4style;
struct bi_filter;

constexpr int kStyleVersion = 5;

// Null writes the version 0 alone.
void ROSendStyle(m4area* area, const m4style* style);
void ROSendBIFilter(m4area* area, const bi_filter& filter);
