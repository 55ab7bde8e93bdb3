#include "forms/g4style.h"

#include <cstring>

#include "defs/d8lang.h"
#include "records/m4dbread.h"
#include "records/m4record.h"

StylePlatformLooks PlatformLooks(const m4style& style) {
  return StylePlatformLooks{{{&style.LinuxFont, style.LinuxSize, style.LinuxFace},
                             {&style.MacFont, style.MacSize, style.MacFace},
                             {&style.WinFont, style.WinSize, style.WinFace}}};
}

bool FirstNamedLook(const m4style& style, StylePlatformLook* look) {
  for (const StylePlatformLook& each : PlatformLooks(style))
    if (!each.font->empty()) {
      *look = each;
      return true;
    }
  return false;
}

m4style* NewStyle() {
  m4style* s = new m4style();
  SetM4ValZero(&s->CharSpacing);
  s->OwnBlock = s;
  return s;
}

m4style* DupStyle(const m4style* s) {
  m4style* copy = new m4style(*s);
  copy->OwnBlock = copy;
  return copy;
}

namespace {

bool Same(const hstring& a, const hstring& b) {
  return a.length() == b.length() && (a.length() == 0 || std::memcmp(a.data(), b.data(), size_t(a.length())) == 0);
}

}  // namespace

bool EqStyle(const m4style& a, const m4style& b) {
  return Same(a.Code, b.Code) && Same(a.Comment, b.Comment) && Same(a.MacFont, b.MacFont) && a.MacSize == b.MacSize &&
         a.MacFace == b.MacFace && Same(a.WinFont, b.WinFont) && a.WinSize == b.WinSize && a.WinFace == b.WinFace &&
         a.AnsiChar == b.AnsiChar && EqM4Val(&a.CharSpacing, &b.CharSpacing) &&
         Same(a.LinuxFont, b.LinuxFont) && a.LinuxSize == b.LinuxSize && a.LinuxFace == b.LinuxFace &&
         a.BinaryFont == b.BinaryFont && Same(a.PdfFontFile, b.PdfFontFile) && a.BarcodeType == b.BarcodeType;
}

void DisposeStyle(m4style* s) {
  if (!s) return;
  m4style* own = s->OwnBlock;
  if (own == s) {
    delete s;
    return;
  }
  *s = m4style{};
}

int GetStyle(m4style* s, const char* code) {
  record style("StyleVc");
  FileDesc2* reg = style.get_fnr();
  hstring wanted;
  wanted.copyc(code ? code : "");
  bool found = false;
  if (reg) {
    style.set_string("Code", wanted);
    found = m4_ReadFirstLPMain(reg, style.get_dpr(), 1, kIxExact, nullptr, nullptr);
    if (!found) {
      style.set_string("Code", hstring());
      found = m4_ReadFirstLPMain(reg, style.get_dpr(), 1, kIxNearest, nullptr, nullptr);
    }
  }
  m4style* own = s->OwnBlock;
  *s = m4style{};
  s->OwnBlock = own;
  SetM4ValZero(&s->CharSpacing);
  s->Code = wanted;
  if (!found) {
    // The built-in defaults of an empty register.
    s->MacFont.copyc("Helvetica");
    s->MacSize = 12;
    hstring win;
    HSetStr(win, 2005);
    if (win.empty()) win.copyc("Times New Roman");
    s->WinFont = win;
    s->WinSize = 12;
    return 0;
  }
  style.get_string("Comment", s->Comment);
  style.get_string("MacFont", s->MacFont);
  style.get_string("WinFont", s->WinFont);
  style.get_string("LinuxFont", s->LinuxFont);
  style.get_string("PdfFontFile", s->PdfFontFile);
  s->MacSize = style.get_integer("MacSize");
  s->MacFace = style.get_integer("MacFace");
  s->WinSize = style.get_integer("WinSize");
  s->WinFace = style.get_integer("WinFace");
  s->AnsiChar = style.get_integer("AnsiChar");
  s->LinuxSize = style.get_integer("LinuxSize");
  s->LinuxFace = style.get_integer("LinuxFace");
  s->BinaryFont = style.get_integer("BinaryFont");
  s->PdfSize = style.get_integer("PdfSize");
  s->PdfFace = style.get_integer("PdfFace");
  s->PdfFont = style.get_integer("PdfFont");
  s->BarcodeType = style.get_integer("BarcodeType");
  s->BarcodeVersion = style.get_integer("BarcodeVersion");
  s->BarcodeECLevel = style.get_integer("BarcodeECLevel");
  s->Rotation = style.get_integer("Rotation");
  style.get_val("CharSpacing", s->CharSpacing);
  return 0;
}
