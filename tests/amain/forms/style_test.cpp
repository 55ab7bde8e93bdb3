// Text styles: what EqStyle compares, copies that own their texts, an
// embedded style only emptied, and the defaults of a missing register.
#include <gtest/gtest.h>

#include <string>

#include "forms/g4style.h"
#include "values/m4val.h"

namespace {

std::string Text(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : ""; }

TEST(Styles, EqualityIgnoresThePdfAndQrDetails) {
  m4style* a = NewStyle();
  a->Code.copyc("Bold");
  a->WinFont.copyc("Arial");
  a->WinSize = 10;
  m4style* b = DupStyle(a);
  b->PdfSize = 14;
  b->PdfFont = 2;
  b->PdfFace = 1;
  b->BarcodeVersion = 3;
  b->BarcodeECLevel = 2;
  b->Rotation = 90;
  EXPECT_TRUE(EqStyle(*a, *b));
  struct Change {
    const char* what;
    void (*apply)(m4style*);
  } changes[] = {
      {"WinSize", [](m4style* s) { s->WinSize = 11; }},
      {"PdfFontFile", [](m4style* s) { s->PdfFontFile.copyc("x.ttf"); }},
      {"BarcodeType", [](m4style* s) { s->BarcodeType = 4; }},
      {"CharSpacing", [](m4style* s) { SetM4Val(&s->CharSpacing, 0.5); }},
      {"Code", [](m4style* s) { s->Code.copyc("Other"); }},
  };
  for (const Change& c : changes) {
    m4style* d = DupStyle(a);
    c.apply(d);
    EXPECT_FALSE(EqStyle(*a, *d)) << c.what;
    DisposeStyle(d);
  }
  // The copy keeps its texts when the original goes.
  DisposeStyle(a);
  EXPECT_EQ(Text(b->WinFont), "Arial");
  EXPECT_EQ(b->OwnBlock, b);
  DisposeStyle(b);
}

TEST(Styles, AnEmbeddedStyleIsOnlyEmptied) {
  struct Holder {
    int before = 7;
    m4style style;
    int after = 9;
  } holder;
  holder.style.WinFont.copyc("Courier");
  holder.style.WinSize = 12;
  DisposeStyle(&holder.style);
  EXPECT_TRUE(holder.style.WinFont.empty());
  EXPECT_EQ(holder.style.WinSize, 0);
  EXPECT_EQ(holder.before + holder.after, 16);
}

TEST(Styles, WithoutAStyleRegisterTheDefaultsKeepTheRequestedCode) {
  m4style* s = NewStyle();
  EXPECT_EQ(GetStyle(s, "Heading"), 0);
  EXPECT_EQ(Text(s->Code), "Heading");
  EXPECT_EQ(Text(s->MacFont), "Helvetica");
  EXPECT_EQ(s->MacSize, 12);
  EXPECT_FALSE(s->WinFont.empty());
  EXPECT_EQ(s->WinSize, 12);
  EXPECT_EQ(s->PdfSize, 0);
  EXPECT_TRUE(s->PdfFontFile.empty());
  EXPECT_EQ(s->OwnBlock, s);
  DisposeStyle(s);
}

}  // namespace
