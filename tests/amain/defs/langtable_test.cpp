// The user-interface language tables: texts by number with their
// fallbacks, codes and lazy registrations refused rather than cut, and
// readers and writers of one language at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "lists/u4strings.h"
#include "startup/m4global.h"

namespace {

std::string Get(int n) {
  hstring s;
  HSetStr(s, n);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

hstring H(const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  return h;
}

class LangTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLanguageTables(); }
  void TearDown() override { ResetLanguageTables(); }
};

TEST_F(LangTableTest, TextsFallBackFromThreadToMainLanguage) {
  // Before any language: the built-in English text, else empty.
  EXPECT_EQ(Get(1651), "Database closed");
  EXPECT_EQ(Get(4242), "");
  SString(1651, H("Base closed"));
  SString(7, H("main only"));
  EXPECT_EQ(Get(1651), "Base closed");
  SetLangMode(0, "FRA", 0, true);
  SString(1651, H("Base fermée"));
  EXPECT_EQ(Get(1651), "Base fermée");
  EXPECT_EQ(Get(7), "main only");  // from the main language
  EXPECT_EQ(Get(4242), "");
  EXPECT_EQ(Get(0), "");
  unsigned char p[256];
  USetStr(p, 1651);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), "Base fermée");
}

TEST_F(LangTableTest, LongCodesAndPathsAreRefusedNotCut) {
  EXPECT_EQ(FindLangTable("ABCDEFGH", true, true, false), nullptr);
  EXPECT_NE(FindLangTable("ABCDEFG", true, true, false), nullptr);
  EXPECT_EQ(FindLangTable("ABCDEFG", true, true, false), FindLangTable("ABCDEFG", false, true, false));
  EXPECT_FALSE(AddLanguageLazily(H(std::string(256, 'p')), H("SWE"), H("sv")));
  EXPECT_FALSE(AddLanguageLazily(H("lang/swe.qsl"), H("SWEDEN"), H("sv")));
  ASSERT_TRUE(AddLanguageLazily(H("lang/swe.qsl"), H("SWE"), H("sv")));
  hstring path;
  LangLazyPath(FindLangTable("SWE", false, true, false), path);
  EXPECT_EQ(std::string(path.data(), size_t(path.length())), "lang/swe.qsl");
}

TEST_F(LangTableTest, ReadersAndWritersOfOneLanguage) {
  SetLangMode(0, "ENG", 0, true);
  LangStructType* eng = FindLangTable("ENG", false, true, false);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++)
    threads.emplace_back([&, t] {
      InitThreadIfNeeded();
      for (int i = 0; i < 3000; i++) {
        if (t == 0) FindLangTable(("L" + std::to_string(i % 50)).c_str(), true, false, false);
        hstring s;
        DoSetStr(1, s, eng);
        if (s.length()) {
          EXPECT_EQ(s.char_at(0), 'x');
        }
      }
    });
  for (int i = 0; i < 3000; i++) SString(1, H(std::string(size_t(1 + i % 300), 'x')));
  for (std::thread& t : threads) t.join();
  stop = true;
}

}  // namespace
