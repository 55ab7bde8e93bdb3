// The compiler context's symbol table and ice area.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "testnumbered.h"
#include "compiler/q4comp.h"

namespace {

struct Fresh {
  glCompType comp;
  unsigned char err[256] = {0};
  Fresh() {
    Comp_init(&comp);
    Symtab_create(&comp, kInitialSymbols, kInitialNamePool);
    // Errors to the buffer, so none reach the log.
    comp.evalMode = true;
    comp.evalError = err;
  }
  std::string first_error() const { return std::string(reinterpret_cast<const char*>(err + 1), err[0]); }
};

TEST(Symbols, CaseBlindLookupKeepsOneUpperCasedName) {
  Fresh f;
  short a = Symbol_2find(nullptr, "mid", nullptr, &f.comp, 1);
  short b = Symbol_2find(nullptr, "MID", nullptr, &f.comp, 1);
  short c = Symbol_2find(nullptr, "Mid", nullptr, &f.comp, 0);
  EXPECT_GE(a, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_STREQ(GetSymCString(a, &f.comp), "MID");
  EXPECT_EQ(f.comp.namePool.size(), 4u);
  EXPECT_EQ(f.comp.symbols[size_t(a)].cls, SY_UNKNOWN);
  EXPECT_EQ(Symbol_2find(nullptr, "nosuch", nullptr, &f.comp, 0), -1);
}

TEST(Symbols, LongNamesAreCutTo255Bytes) {
  Fresh f;
  std::string a(300, 'a'), b(255, 'A');
  short s = Symbol_2find(nullptr, a.c_str(), nullptr, &f.comp, 1);
  EXPECT_EQ(Symbol_2find(nullptr, b.c_str(), nullptr, &f.comp, 0), s);
}

// Past 32,000 symbols the table refuses new names instead of wrapping the
// 16-bit symbol numbers; names made before stay reachable.
TEST(Symbols, RefusesPast32000AndGrowsByDoubling) {
  Fresh f;
  short firstNum = -1, lastGood = -1;
  int refused = 0;
  for (int i = 0; i < 40000; i++) {
    std::string name = NumberedText("N", i);
    short s = Symbol_2find(nullptr, name.c_str(), nullptr, &f.comp, 1);
    if (i == 0) firstNum = s;
    if (s < 0) {
      refused++;
    } else {
      EXPECT_EQ(s, i);
      lastGood = s;
    }
  }
  EXPECT_EQ(firstNum, 0);
  EXPECT_EQ(lastGood, kMaxSymbols - 1);
  EXPECT_EQ(refused, 40000 - kMaxSymbols);
  EXPECT_EQ(f.comp.symbolCount, kMaxSymbols);
  EXPECT_EQ(f.first_error(), "Error 1:Out of symbol numbers");
  EXPECT_EQ(Symbol_2find(nullptr, "n6001", nullptr, &f.comp, 0), 6001);
  EXPECT_EQ(Symbol_2find(nullptr, "n31999", nullptr, &f.comp, 0), 31999);
}

TEST(Symbols, ClearSymbolsForgetsTheUnitsNames) {
  Fresh f;
  short kept = Symbol_2find(nullptr, "KEEP", nullptr, &f.comp, 1);
  f.comp.symbols[size_t(kept)].cls = SY_KEYW;
  short user = Symbol_2find(nullptr, "myvar", nullptr, &f.comp, 1);
  f.comp.symbols[size_t(user)].cls = SY_USER;
  Symbol_2find(nullptr, "seen", nullptr, &f.comp, 1);
  Clear_symbols(&f.comp);
  EXPECT_EQ(Symbol_2find(nullptr, "myvar", nullptr, &f.comp, 0), -1);
  EXPECT_EQ(Symbol_2find(nullptr, "seen", nullptr, &f.comp, 0), -1);
  EXPECT_EQ(Symbol_2find(nullptr, "keep", nullptr, &f.comp, 0), kept);
  EXPECT_EQ(f.comp.symbolCount, 1);
  // A new name takes the freed number.
  EXPECT_EQ(Symbol_2find(nullptr, "other", nullptr, &f.comp, 1), 1);
}

TEST(Symbols, NewIceAreasStartsEveryUnitFromTheSnapshot) {
  Fresh f;
  short s = Symbol_2find(nullptr, "BUILTIN", nullptr, &f.comp, 1);
  f.comp.symbols[size_t(s)].cls = SY_FUN;
  SaveIceArea(&f.comp);
  Symbol_2find(nullptr, "unitname", nullptr, &f.comp, 1);
  Fresh g;
  NewIceAreas(&g.comp);
  EXPECT_EQ(Symbol_2find(nullptr, "builtin", nullptr, &g.comp, 0), s);
  EXPECT_EQ(Symbol_2find(nullptr, "unitname", nullptr, &g.comp, 0), -1);
  ClearIceArea();
}

// Retaking the ice area while other threads copy it must not free what
// they read (the snapshot is held by reference).
TEST(Symbols, SaveIceAreaWhileOtherThreadsCopy) {
  Fresh f;
  for (int i = 0; i < 500; i++) Symbol_2find(nullptr, (NumberedText("S", i)).c_str(), nullptr, &f.comp, 1);
  SaveIceArea(&f.comp);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  auto reader = [&] {
    glCompType* c = new glCompType();
    Comp_init(c);
    while (!stop) {
      NewIceAreas(c);
      if (c->symbolCount < 500 || Symbol_2find(c, "S499", 4, false) != 499) bad++;
    }
    delete c;
  };
  std::thread t1(reader), t2(reader);
  for (int i = 0; i < 200; i++) SaveIceArea(&f.comp);
  stop = true;
  t1.join();
  t2.join();
  EXPECT_EQ(bad.load(), 0);
  ClearIceArea();
}

}  // namespace
