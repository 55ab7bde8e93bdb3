// hstring text codecs and the Base64 primitives under them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4codepage.h"
#include "base/m4dynlib.h"
#include "base/m4hand.h"
#include "values/m4codec.h"
#include "testtext.h"

namespace {

template <typename Op>
std::string Apply(const std::string& text, Op op) {
  hstring h = H(text);
  op(h);
  return S(h);
}

TEST(HstringCodec, UrlEncodeKeepsOnlyUnreservedBytes) {
  auto enc = [](const std::string& t) { return Apply(t, [](hstring& h) { h.urlencode(); }); };
  EXPECT_EQ(enc(" "), "%20");
  EXPECT_EQ(enc("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(enc("a+b&c=d/e"), "a%2Bb%26c%3Dd%2Fe");
  EXPECT_EQ(enc("Az09-._~"), "Az09-._~");
  EXPECT_EQ(enc(std::string("\0\xFF", 2)), "%00%FF");
  EXPECT_EQ(enc(""), "");
}

TEST(HstringCodec, UrlDecodeTakesTwoBytesAfterEveryPercent) {
  auto dec = [](const std::string& t) { return Apply(t, [](hstring& h) { h.urldecode(); }); };
  struct Case {
    std::string in, want;
  } cases[] = {
      {"%41", "A"},
      {"%4", "?"},                // 0x40 - 1 = 0x3F
      {"a%4", "a?"},
      {"%", "?"},                 // 15 * 16 - 1 = 0xEF, repaired
      {"a+b", "a+b"},
      {"%e9", "?"},               // é of an 8-bit page is no UTF-8
      {"%C3%A9", "\xC3\xA9"},
      {"%c3%a9x", "\xC3\xA9x"},
      {"%zz", "?"},               // bad digits: 15 * 16 - 1 again
      {"%2", std::string("\x1F", 1)},  // 2 * 16 - 1
  };
  for (const Case& c : cases) EXPECT_EQ(dec(c.in), c.want) << c.in;
}

TEST(HstringCodec, XmlEncode) {
  auto enc = [](const std::string& t, int lines) { return Apply(t, [&](hstring& h) { h.xmlencode(lines); }); };
  EXPECT_EQ(enc("<a href=\"x\">'&'</a>", 0), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(enc("a\tb", 0), "a&#9;b");
  EXPECT_EQ(enc("\xC3\xA9", 0), "&#233;");
  EXPECT_EQ(enc("\xE2\x82\xAC", 0), "&#8364;");
  EXPECT_EQ(enc("a\r\nb", 0), "a\r\nb");
  EXPECT_EQ(enc("a\r\nb", 1), "a&#13;&#10;b");
  EXPECT_EQ(Apply("\n", [](hstring& h) { h.xmlencode(); }), "&#10;");
}

// libxml2's parser (loaded as the program loads it), as a reader of what
// xmlencode writes; null functions when it cannot be loaded.
struct XmlReader {
  using Read = void* (*)(const char*, int, const char*, const char*, int);
  using Free = void (*)(void*);
  Read read = nullptr;
  Free free = nullptr;
  XmlReader() {
    const M4DynSymbol symbols[] = {{"xmlReadMemory", M4DynSlot(read)}, {"xmlFreeDoc", M4DynSlot(free)}};
    if (!M4DynLoad("XML2TEST", "libxml2.so.2", "XML reader (libxml2)", symbols, int(std::size(symbols))))
      read = nullptr;
  }
  // Whether the text parses as a document (options: no error or warning
  // messages, no network).
  bool WellFormed(const std::string& doc) const {
    void* d = read(doc.data(), int(doc.size()), "x.xml", "UTF-8", 0x60 | 0x800);
    if (d) free(d);
    return d != nullptr;
  }
};

// What XML cannot hold, even as a reference, comes out as the replacement
// character: bytes that start no UTF-8 character, and characters outside
// XML's set. Every text then makes a document a real parser takes.
TEST(HstringCodec, XmlEncodeWritesOnlyWhatXmlAllows) {
  auto enc = [](const std::string& t) { return Apply(t, [&](hstring& h) { h.xmlencode(0); }); };
  const std::string kBad = "&#65533;";
  struct Case {
    std::string in, want;
  } cases[] = {
      {std::string("a\0b", 3), "a" + kBad + "b"},     // NUL
      {"\x01\x08\x0B\x0C\x1F", kBad + kBad + kBad + kBad + kBad},
      {"\x7F", "\x7F"},                              // DEL is a character of XML
      {"\xA9", kBad},                                 // a stray continuation byte
      {"a\xC3", "a" + kBad},                          // a sequence cut by the end
      {"\xC3" "A", kBad + "A"},                       // a lead without its continuation: the next byte is read
      {"\xE2\x82", kBad + kBad},
      {"\xC0\xBC", kBad + kBad},                      // "<" written long
      {"\xE0\x80\xA9", kBad + kBad + kBad},
      {"\xED\xA0\x80", kBad},                        // a surrogate half
      {"\xEF\xBF\xBE", kBad},                        // FFFE
      {"\xEF\xBF\xBD", kBad},                        // the replacement character itself
      {"\xF4\x8F\xBF\xBF", "&#1114111;"},           // the last code point
      {"\xF4\x90\x80\x80", kBad},                    // past it
      {"\xF8\x88\x80\x80\x80", kBad + kBad + kBad + kBad + kBad},
      {"\xFF" "x", kBad + "x"},
      {"\xF0\x9F\x98\x80", "&#128512;"},
  };
  for (const Case& c : cases) EXPECT_EQ(enc(c.in), c.want) << testing::PrintToString(c.in);

  const XmlReader xml;
  ASSERT_NE(xml.read, nullptr) << "libxml2 (a dependency of the build) loads";
  ASSERT_FALSE(xml.WellFormed("<r>&#0;</r>")) << "the reader refuses what XML does not allow";
  ASSERT_FALSE(xml.WellFormed("<r>&#-1;</r>"));
  std::string every;
  for (int b = 0; b < 256; b++) every += char(b);
  std::vector<std::string> texts = {every, "\xED\xA0\x80\xF4\x90\x80\x80 \xEF\xBF\xBF"};
  for (const Case& c : cases) texts.push_back(c.in);
  for (const std::string& t : texts)
    for (const int lines : {0, 1}) {
      const std::string e = Apply(t, [&](hstring& h) { h.xmlencode(lines); });
      EXPECT_TRUE(xml.WellFormed("<r a=\"" + e + "\">" + e + "</r>")) << e;
    }
}

TEST(HstringCodec, JsonEncode) {
  auto enc = [](const std::string& t, int lines) { return Apply(t, [&](hstring& h) { h.jsonencode(lines); }); };
  EXPECT_EQ(enc("say \"hi\" \\ now", 0), "say \\\"hi\\\" \\\\ now");
  EXPECT_EQ(enc("a\tb\fc", 0), "a\\tb\\fc");
  EXPECT_EQ(enc("\xC3\xA9\xE2\x82\xAC", 0), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(enc("a\x01" "b", 0), "ab");
  EXPECT_EQ(enc("a\r\nb", 0), "a\r\nb");
  EXPECT_EQ(enc("a\r\nb", 1), "a\\r\\nb");
  EXPECT_EQ(enc("a\xA9" "b\xC3", 0), "ab");  // undecodable bytes dropped
  EXPECT_EQ(enc("</x>", 0), "</x>");
}

TEST(HstringCodec, Base64RoundTrips) {
  auto enc = [](const std::string& t) { return Apply(t, [](hstring& h) { h.base64encode(); }); };
  auto dec = [](const std::string& t) { return Apply(t, [](hstring& h) { h.base64decode(); }); };
  EXPECT_EQ(enc("abc"), "YWJj");
  EXPECT_EQ(enc("ab"), "YWI=");
  EXPECT_EQ(enc("a"), "YQ==");
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc(std::string("\0", 1)), "AA==");
  std::string all;
  for (int i = 0; i < 256; i++) all += char(i);
  EXPECT_EQ(dec(enc(all)), all);
  EXPECT_EQ(dec("YWJj\r\n  "), "abc");
  EXPECT_EQ(dec("  YW Jj"), "abc");
  EXPECT_EQ(dec("YWI="), "ab");
  EXPECT_EQ(dec("YQ=="), "a");
  EXPECT_EQ(dec("YWJj\r\nZGVm"), "abc");  // one line only
  EXPECT_EQ(dec("YW!j"), "");
  EXPECT_EQ(dec(""), "");
}

// The decoder under base64decode, on the lines mail readers feed it.
TEST(HstringCodec, DecodeBase64StopsAndFailsWhereItShould) {
  struct Case {
    std::string in;
    int result;
    std::string bytes;
    int stop;  // where the cursor stands afterwards
  } cases[] = {
      {"QUJD\r\nREVG", 3, "ABC", 4},
      {"QQ\n", 2, std::string("A\0", 2), 2},  // leftover bits give a byte
      {"QQ=x", -1, "", 3},
      {"Q=", -1, "", 1},
      {"QQ==rest", 1, "A", 4},
      {"QUI=x", 2, "AB", 3},                  // the cursor stays on the "="
      {"QQ=", 1, "A", 3},
      {"Q U\tJD", 3, "ABC", 6},
      {"?QUJD", 0, "", 0},
      {"QUJ", -1, "", 3},                     // a zero byte inside a group
  };
  for (const Case& c : cases) {
    unsigned char out[64];
    std::memset(out, 0x55, sizeof out);
    const auto* text = reinterpret_cast<const unsigned char*>(c.in.c_str());
    const unsigned char* cursor = text;
    int n = decode_base64(&cursor, out, sizeof out);
    EXPECT_EQ(n, c.result) << c.in;
    if (n >= 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), c.bytes) << c.in;
      EXPECT_EQ(out[n], 0) << c.in;
    }
    EXPECT_EQ(cursor - text, c.stop) << c.in;
  }
}

TEST(HstringCodec, DecodeBase64KeepsToTheRoomGiven) {
  const auto* text = reinterpret_cast<const unsigned char*>("YWJjZGVm");
  unsigned char out[4] = {9, 9, 9, 9};
  const unsigned char* cursor = text;
  EXPECT_EQ(decode_base64(&cursor, out, 3), 2);  // room - 1 bytes and the zero
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), std::string("ab\0", 3));
  EXPECT_EQ(out[3], 9);
  EXPECT_EQ(cursor - text, 8);  // the rest was read and dropped
  cursor = text;
  EXPECT_EQ(decode_base64(&cursor, nullptr, 10), 0);
  EXPECT_EQ(cursor - text, 8);
  cursor = text;
  EXPECT_EQ(decode_base64(&cursor, out, 0), 0);
  EXPECT_EQ(cursor, nullptr);
  char line[16];
  EXPECT_EQ(encode_base64(reinterpret_cast<const unsigned char*>("abcd"), 4, nullptr, 0), 8);
  EXPECT_EQ(encode_base64(reinterpret_cast<const unsigned char*>("abcd"), 4, line, 0), 8);
  EXPECT_STREQ(line, "YWJjZA==");
}

// Texts long enough for the encoder's wide steps, and every length around
// their edges: each character against the alphabet bit by bit, the zero
// byte after the text and nothing written past it.
TEST(HstringCodec, Base64EncodesEveryLengthAndByte) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + i / 256 * 3);
  for (int count = 0; count <= 300; count += count < 80 ? 1 : 37) {
    std::string expected;
    for (int at = 0; at < count; at += 3) {
      uint32_t group = uint32_t(data[size_t(at)]) << 16;
      if (at + 1 < count) group |= uint32_t(data[size_t(at) + 1]) << 8;
      if (at + 2 < count) group |= data[size_t(at) + 2];
      for (int place = 0; place < 4; place++)
        expected += place <= (count - at) ? kDigits[group >> (18 - 6 * place) & 63] : '=';
    }
    std::vector<char> out(expected.size() + 24, char(0x55));
    SCOPED_TRACE(count);
    ASSERT_EQ(encode_base64(data.data(), count, out.data(), 0), int(expected.size()));
    EXPECT_EQ(std::string(out.data(), expected.size()), expected);
    EXPECT_EQ(out[expected.size()], 0);
    EXPECT_EQ(std::string(out.begin() + long(expected.size()) + 1, out.end()), std::string(23, char(0x55)));
  }
}

// A mail body's lines: 64 characters of each 48 bytes, the last line
// shorter, each ending CR LF, and nothing written past them.
TEST(HstringCodec, Base64LinesAreTheTextCutEvery48Bytes) {
  std::vector<unsigned char> data(48 * 6);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(255 - i * 13);
  for (int count : {0, 1, 16, 47, 48, 49, 95, 96, 97, 48 * 5 + 13, 48 * 6}) {
    std::string expected;
    for (int at = 0; at < count; at += 48) {
      char line[80];
      const int n = encode_base64(data.data() + at, count - at < 48 ? count - at : 48, line, 0);
      expected.append(line, size_t(n)).append("\r\n");
    }
    std::vector<char> out(expected.size() + 16, char(0x55));
    SCOPED_TRACE(count);
    ASSERT_EQ(encode_base64_lines(data.data(), count, out.data()), int(expected.size()));
    EXPECT_EQ(std::string(out.data(), expected.size()), expected);
    EXPECT_EQ(std::string(out.begin() + long(expected.size()), out.end()), std::string(16, char(0x55)));
  }
}

TEST(HstringCodec, Hexadecimal) {
  EXPECT_EQ(Apply("\x0A\xFF", [](hstring& h) { h.hexencode(); }), "0AFF");
  auto dec = [](const std::string& t) { return Apply(t, [](hstring& h) { h.hexdecode(); }); };
  EXPECT_EQ(dec("0aff"), "\x0A\xFF");
  EXPECT_EQ(dec("0AF"), "\x0A");  // the odd digit is ignored
  EXPECT_EQ(dec("F"), "");
  EXPECT_EQ(dec("g1"), "\xF1");   // -1 * 16 + 1, modulo 256
  EXPECT_EQ(dec("1g"), "\x0F");   // 16 - 1
}

TEST(HstringCodec, CodePagesAndRepair) {
  chartest::Save();
  chartest::UseRealTables(0);
  const uint8_t* latin1 = FindBestMapToUtf8("iso-8859-1");
  ASSERT_NE(latin1, nullptr);
  EXPECT_EQ(Apply("caf\xE9", [&](hstring& h) { h.convert_to_utf8(latin1); }), "caf\xC3\xA9");
  EXPECT_EQ(Apply("caf\xE9", [](hstring& h) { h.convert_to_utf8(nullptr); }), "caf\xE9");
  EXPECT_EQ(Apply("", [&](hstring& h) { h.convert_to_utf8(latin1); }), "");
  chartest::Restore();
  EXPECT_EQ(Apply("a\xE9" "b\xC3\xA9", [](hstring& h) { h.fixup_utf8(); }), "a?b\xC3\xA9");
}

TEST(HstringCodec, CopyOfSixteenBitUnits) {
  const uint16_t units[] = {0x0041, 0x00E9, 0x20AC, 0x0000};
  handle_dummy_struct* h = M4HandleFromMem(units, sizeof units);
  ucs2string u;
  u.copy(h);
  m4free(h);
  EXPECT_EQ(u.bytes, sizeof units);
  hstring s = H("old");
  EXPECT_EQ(S(s.copy(u)), "A\xC3\xA9\xE2\x82\xAC");
  ucs2string none;
  EXPECT_EQ(S(s.copy(none)), "");
  const uint16_t zero[] = {0};
  handle_dummy_struct* z = M4HandleFromMem(zero, sizeof zero);
  u.copy(z);
  m4free(z);
  EXPECT_EQ(S(s.copy(u)), "");
}

TEST(HstringCodec, RandomCharactersComeFromTheBase64Alphabet) {
  hstring s;
  s.gen_random_chars(16);
  ASSERT_EQ(s.length(), 16);
  for (char c : S(s)) EXPECT_TRUE(std::isalnum(uint8_t(c)) || c == '+' || c == '/') << c;
  hstring t;
  t.gen_random_chars(16);
  EXPECT_FALSE(s.eq(t));
  s.gen_random_chars(0);
  EXPECT_EQ(s.length(), 0);
  // Old content takes part: the first characters encode it.
  hstring old = H("abc");
  old.gen_random_chars(6);
  EXPECT_EQ(S(old).substr(0, 4), "YWJj");
  EXPECT_EQ(old.length(), 6);
}

}  // namespace

TEST(HstringCodec, MailHeaderDecodeTurnsEncodedWordsIntoUtf8) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  plain subject", "plain subject"},
      {"=?UTF-8?B?w6lsw6h2ZQ==?=", "\xC3\xA9l\xC3\xA8ve"},
      {"=?UTF-8?Q?caf=C3=A9?=", "caf\xC3\xA9"},
      {"", ""},
  };
  for (const Case& c : cases) {
    hstring s;
    s.copyc(c.in);
    s.mail_hdr_decode(hstring());
    EXPECT_EQ(std::string(s.data() ? s.data() : "", size_t(s.length())), c.want) << c.in;
  }
}
