// Code pages: finding maps by character-set name and by language, the
// converters in both directions (checked byte for byte against iconv for
// the shipped maps) and the iconv paths for GB18030 and GB2312.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4codepage.h"
#include "base/m4hand.h"
#include "base/m4lang.h"
#include "chartest.h"
#include "client/m4langstate.h"
#include "startup/m4global.h"
#include "testtext.h"

namespace {

class CodePageTest : public testing::Test {
 protected:
  void SetUp() override {
    chartest::Save();
    chartest::UseRealTables(0);
  }
  void TearDown() override { chartest::Restore(); }
};

const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string ToCp(const std::string& utf8, const uint8_t* map, int room = 1000) {
  std::string out(size_t(room), '\0');
  out.resize(size_t(Utf8ToCp(utf8.data(), int(utf8.size()), out.data(), room, map)));
  return out;
}

std::string FromCp(const std::string& bytes, const uint8_t* map, int room = 1000) {
  std::string out(size_t(room), '\0');
  out.resize(size_t(CpToUtf8(bytes.data(), int(bytes.size()), out.data(), room, map)));
  return out;
}

const uint8_t* Charset(const char* name) {
  unsigned char p[256];
  p[0] = uint8_t(strlen(name));
  memcpy(p + 1, name, p[0]);
  return FindMapFromUC(ggp, p);
}

std::string ByIconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, iconv_t(-1));
  std::string out(in.size() * 4 + 8, '\0');
  char* ip = const_cast<char*>(in.data());
  char* op = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  size_t r = iconv(cd, &ip, &inLeft, &op, &outLeft);
  iconv(cd, nullptr, nullptr, &op, &outLeft);
  iconv_close(cd);
  if (r == size_t(-1)) return "<error>";
  out.resize(out.size() - outLeft);
  return out;
}

TEST_F(CodePageTest, BestMapByCharacterSetName) {
  const uint8_t* latin1 = Charset("ISO-8859-1");
  const uint8_t* ascii = Charset("US-ASCII");
  ASSERT_TRUE(latin1 && ascii);
  struct Case {
    const char* name;
    const uint8_t* want;
  } cases[] = {
      {"utf-8", ggp->cpUtf8},
      {"UTF8", ggp->cpUtf8},
      {"utf-8; format=flowed", ggp->cpUtf8},
      {"Utf-8", latin1},  // not one of the four fast forms, and no entry
      {"gb2312", ggp->cpGb2312},
      {"Gb18030;x", ggp->cpGb18030},
      {"iso646-us", ascii},
      {"csASCII", ascii},
      {"iso-8859-1", latin1},
      {"windows-1252", Charset("WINDOWS-1252")},
      {"no-such-charset", latin1},
      {"", latin1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindBestMapFromUtf8(c.name), c.want) << c.name;
  hstring h;
  h.copyc("koi8-r");
  EXPECT_EQ(FindBestMapFromUtf8(h), Charset("KOI8-R"));
  EXPECT_EQ(FindMapFromUCH(hstring().copyc("KOI8-R")), Charset("KOI8-R"));
  // The other direction searches the to-Unicode collection.
  const uint8_t* toLatin1 = FindBestMapToUtf8("latin-whatever");
  ASSERT_NE(toLatin1, nullptr);
  EXPECT_NE(toLatin1, latin1);
  EXPECT_EQ(FromCp("\xE9", toLatin1), "é");
  EXPECT_EQ(FindBestMapToUtf8(hstring().copyc("UTF-8")), ggp->cpUtf8);
}

TEST_F(CodePageTest, WithoutAnyEntryTheBestMapIsNone) {
  chartest::UseNoTables();
  EXPECT_EQ(FindBestMapFromUtf8("windows-1252"), nullptr);
  EXPECT_EQ(FindBestMapToUtf8("utf8"), ggp->cpUtf8);
}

TEST_F(CodePageTest, LanguageMaps) {
  EXPECT_EQ(tbl_fromuc(0, 1), ggp->langSlots[0].fruWin);
  EXPECT_EQ(tbl_touc(0, 0), ggp->langSlots[0].touMac);
  EXPECT_EQ(tbl_touc(16, 0), nullptr);
  EXPECT_EQ(tbl_touc(-1, 0), nullptr);
  EXPECT_EQ(tbl_fromuc(328, 1), nullptr);
  EXPECT_EQ(ToCp("Д", tbl_fromuc(32, 1)), "\xC4");                    // Russian-Win is CP1251
  EXPECT_EQ(FromCp("\x80", tbl_touc(0, 0)), "Ä");                      // English-Mac is Mac Roman
}

// Every shipped map against iconv, both ways, for every byte.
TEST_F(CodePageTest, ShippedMapsAgreeWithIconv) {
  const std::pair<const char*, const char*> pages[] = {
      {"ISO-8859-1", "ISO-8859-1"}, {"ISO-8859-2", "ISO-8859-2"}, {"ISO-8859-7", "ISO-8859-7"},
      {"ISO-8859-15", "ISO-8859-15"}, {"WINDOWS-1250", "CP1250"}, {"WINDOWS-1251", "CP1251"},
      {"WINDOWS-1252", "CP1252"}, {"WINDOWS-1256", "CP1256"}, {"KOI8-R", "KOI8-R"},
      {"MACINTOSH", "MACINTOSH"}, {"IBM850", "IBM850"},
  };
  for (const auto& [name, iconvName] : pages) {
    unsigned char p[256];
    p[0] = uint8_t(strlen(name));
    memcpy(p + 1, name, p[0]);
    const uint8_t* to = FindMapToUC(ggp, p);
    const uint8_t* from = FindMapFromUC(ggp, p);
    ASSERT_TRUE(to && from) << name;
    for (int b = 0; b < 256; b++) {
      std::string byte(1, char(b));
      std::string utf8 = ByIconv("UTF-8", iconvName, byte);
      if (utf8 == "<error>") {
        EXPECT_EQ(FromCp(byte, to), "\xEF\xBF\xBD") << name << " byte " << b;  // U+FFFD
        continue;
      }
      EXPECT_EQ(FromCp(byte, to), utf8) << name << " byte " << b;
      EXPECT_EQ(ToCp(utf8, from), byte) << name << " byte " << b;
    }
  }
}

TEST_F(CodePageTest, Utf8ToCpWritesOneQuestionMarkPerStep) {
  // A map that knows the euro sign's path but gives it no byte, and one
  // that has no child level for its lead byte at all.
  std::string withPath = chartest::Trie({{"a", 'a'}, {"\xE2\x82\xAD", 0x80}, {std::string(1, '\0'), 0}});
  std::string withoutLead = chartest::Trie({{"a", 'a'}});
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(ToCp("a" + euro + "a", U8(withPath)), "a?a");
  EXPECT_EQ(ToCp("a" + euro + "a", U8(withoutLead)), "a???a");
  // The input ends inside a path.
  EXPECT_EQ(ToCp("a\xE2\x82", U8(withPath)), "a?");
  EXPECT_EQ(ToCp("a\xC3", Charset("ISO-8859-1")), "a?");
  // A zero byte keeps the table's byte, even 0.
  EXPECT_EQ(ToCp(std::string("a\0a", 3), U8(withPath)), std::string("a\0a", 3));
  // The room bounds the output.
  EXPECT_EQ(ToCp("abc", Charset("US-ASCII"), 2), "ab");
  EXPECT_EQ(ToCp("", Charset("US-ASCII")), "");
}

TEST_F(CodePageTest, CpToUtf8StopsBeforeWhatDoesNotFit) {
  const uint8_t* latin1 = FindBestMapToUtf8("ISO-8859-1");
  EXPECT_EQ(FromCp("a\xE9", latin1, 2), "a");
  EXPECT_EQ(FromCp("a\xE9", latin1, 3), "aé");
  EXPECT_EQ(FromCp("abc", nullptr, 2), "ab");
  EXPECT_EQ(FromCp("abc", ggp->cpUtf8), "abc");
}

TEST_F(CodePageTest, NullMapTakesTheThreadsLanguage) {
  m4LangState state;
  ClearLangState(&state);
  state.langMode = 32;  // Russian
  SetCurrentLangState(&state);
  ggp->charsetVariant = 1;
  EXPECT_EQ(ToCp("Дом", nullptr), "\xC4\xEE\xEC");
  unsigned char p[256] = {6}, out[256];
  memcpy(p + 1, "Дом", 6);
  pstrfromuc(p, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "\xC4\xEE\xEC");
  // A language without maps, or a thread without a language: copied.
  state.langMode = 16;
  EXPECT_EQ(ToCp("Дом", nullptr), "Дом");
  SetCurrentLangState(nullptr);
  EXPECT_EQ(ToCp("Дом", nullptr), "Дом");
}

TEST_F(CodePageTest, GbGoesThroughIconv) {
  const std::string text = "中文 abc";
  for (const uint8_t* marker : {ggp->cpGb18030, ggp->cpGb2312}) {
    const char* name = marker == ggp->cpGb18030 ? "GB18030" : "GB2312";
    std::string gb = ToCp(text, marker);
    EXPECT_EQ(gb, ByIconv(name, "UTF-8", text));
    EXPECT_EQ(FromCp(gb, marker), text);
    EXPECT_EQ(FromCp(gb, marker, 3), "");  // too small: nothing at all
  }
  EXPECT_EQ(ToCp("\xC3", ggp->cpGb2312), "");  // cut sequence: an error
}

TEST_F(CodePageTest, StringAndHandleForms) {
  const uint8_t* from1252 = Charset("WINDOWS-1252");
  const uint8_t* to1252 = FindBestMapToUtf8("windows-1252");
  unsigned char p[256] = {3, 'a', 0xC3, 0xA9};
  pstrtouc(p);
  EXPECT_EQ(memcmp(p, "\x03" "a\xC3\xA9", 4), 0);

  char c[256] = "caf\xE9 \x80";
  cstrtouc(c, to1252);
  EXPECT_STREQ(c, "café €");
  std::string longText(300, '\xE9');
  strcpy(c, longText.substr(0, 255).c_str());
  cstrtouc(c, to1252);
  EXPECT_EQ(strlen(c), 254u);  // 127 whole characters

  hstring h;
  h.copyc("café €");
  hstrfromuc(h, from1252);
  EXPECT_EQ(std::string(h.data(), size_t(h.length())), "caf\xE9 \x80");

  handle_dummy_struct* src = M4HandleFromMem("caf\xE9", 4);
  handle_dummy_struct* dst = nullptr;
  htouc(src, &dst, to1252);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), size_t(m4blocksize(dst))), "café");
  htouc(nullptr, &dst, to1252);
  EXPECT_EQ(m4blocksize(dst), 0);
  m4free(src);

  // Windows-1252 knows the lead byte of "ő" but has no byte for it.
  const std::string name = "Zürich Győr";
  src = M4HandleFromMem(name.data(), int(name.size()));
  retrans_uch(src, &dst, from1252, to1252);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), size_t(m4blocksize(dst))), "Zürich Gy?r");
  retrans_uch(nullptr, &dst, nullptr, nullptr);
  EXPECT_EQ(m4blocksize(dst), 0);
  m4free(src);
  m4free(dst);
}

TEST_F(CodePageTest, DamagedEntriesAreNotFound) {
  std::string trie = chartest::Trie({{"a", 'a'}});
  trie.resize(trie.size() - 4);  // not whole levels
  std::string fru = chartest::Collection({{"BAD", trie}, {"GOOD", chartest::Trie({{"a", 'a'}})}});
  ggp->fruTable = chartest::Mapped(fru);
  EXPECT_EQ(Charset("BAD"), nullptr);
  EXPECT_NE(Charset("GOOD"), nullptr);
}

}  // namespace
