// m4handle: byte operations and the three transfer decodings of mail
// bodies, including Base64 lines longer than any fixed buffer and bodies
// whose lines end in LF alone or not at all.
#include <gtest/gtest.h>

#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4handle.h"
#include "testtext.h"

namespace {

m4handle M(const std::string& s) {
  m4handle h;
  h.append(s.data(), int(s.size()));
  return h;
}

std::string HandleS(const m4handle& h) {
  if (h.empty()) return "";
  return std::string(reinterpret_cast<const char*>(h.data()), size_t(h.length()));
}

std::string Base64(const std::string& bytes) {
  hstring h;
  h.copy_data(bytes.data(), int(bytes.size()));
  h.base64encode();
  return std::string(h.data(), size_t(h.length()));
}

std::string Decoded(const std::string& text, void (m4handle::*decode)()) {
  m4handle h = M(text);
  (h.*decode)();
  return HandleS(h);
}

TEST(M4Handle, BytesCopiesAndHandles) {
  m4handle h;
  EXPECT_EQ(h.as_new_handle(), nullptr);
  h.append("abc");
  h.append(h.data() + 1, 2);  // from its own buffer
  EXPECT_EQ(HandleS(h), "abcbc");
  h.append(h.data(), -1);  // refused, logged
  EXPECT_EQ(HandleS(h), "abcbc");
  EXPECT_EQ(h.char_at(0), 'a');
  EXPECT_EQ(h.char_at(5), 0);
  EXPECT_EQ(h.char_at(-1), 0);
  handle_dummy_struct* copy = h.as_new_handle();
  EXPECT_EQ(m4blocksize(copy), 5);
  m4handle back;
  back.copy(copy);
  EXPECT_EQ(HandleS(back), "abcbc");
  back.copy(nullptr);
  EXPECT_TRUE(back.empty());
  m4free(copy);
  m4handle other(h);
  other.append("!");
  EXPECT_EQ(HandleS(h), "abcbc");
  other.copy(other);
  EXPECT_EQ(HandleS(other), "abcbc!");
  h.clear();
  EXPECT_EQ(h.length(), 0);
}

TEST(M4Handle, OnlyBlanks) {
  EXPECT_TRUE(M("\r\n\t  ").is_only_blanks());
  EXPECT_TRUE(M(std::string("\0\x0B", 2)).is_only_blanks());
  EXPECT_FALSE(M("\f").is_only_blanks());
  EXPECT_FALSE(M("  x ").is_only_blanks());
  EXPECT_TRUE(m4handle().is_only_blanks());
}

TEST(M4Handle, QuotedPrintable) {
  EXPECT_EQ(Decoded("a=3Db=\r\nc\r\n", &m4handle::qpdecode), "a=bc\r\n");
  EXPECT_EQ(Decoded("abc=Z", &m4handle::qpdecode), "abc");
  EXPECT_EQ(Decoded("", &m4handle::qpdecode), "");
}

TEST(M4Handle, Base64LineByLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
  } cases[] = {
      {"CR LF lines", "YWJj\r\nZGVm\r\n", "abcdef"},
      {"bad middle line dropped", "YWJj\r\nZG!m\r\nZGVm\r\n", "abcdef"},
      {"LF lines", "YWJj\nZGVm\n", "abcdef"},
      {"last line without line end", "YWJj\r\nZGVm", "abcdef"},
      {"blank lines", "\r\n\r\nYWJj\r\n\r\n", "abc"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decoded(c.text, &m4handle::base64decode), c.bytes);
  }
}

TEST(M4Handle, Base64LinesOfAnyLengthAreKeptWhole) {
  // One line far longer than 256 decoded bytes, then a folded remainder:
  // nothing is cut.
  std::string bytes;
  for (int i = 0; i < 5000; i++) bytes += char(i * 7 + i / 256);
  std::string text = Base64(bytes.substr(0, 3000)) + "\r\n";
  std::string rest = Base64(bytes.substr(3000));
  for (size_t i = 0; i < rest.size(); i += 76) text += rest.substr(i, 76) + "\r\n";
  EXPECT_TRUE(Decoded(text, &m4handle::base64decode) == bytes);
}

TEST(M4Handle, UudecodeSkipsBeginAndEnd) {
  std::string body = "begin 644 cat.txt\r\n#0V%T\r\n#0V%T\r\n`\r\nend\r\n";
  EXPECT_EQ(Decoded(body, &m4handle::decode_uu), "CatCat");
  EXPECT_EQ(Decoded("not uuencoded at all", &m4handle::decode_uu), "");
}

TEST(M4Handle, ConvertsACharsetToUtf8) {
  chartest::Save();
  chartest::UseRealTables(0);
  m4handle h = M("caf\xE9");
  hstring latin;
  latin.copyc("ISO-8859-1");
  h.convert_to_utf8(latin);
  chartest::Restore();
  EXPECT_EQ(HandleS(h), "caf\xC3\xA9");
}

}  // namespace
