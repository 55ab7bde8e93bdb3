// Quoted-printable, uudecoding and RFC 2047 encoded words: where each
// decoder stops, what it keeps when the output is short, and header values
// with words, blanks between them and raw bytes in a character set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "mail/n4mailcodec.h"
#include "mail/n4sgml.h"
#include "records/m4blocks.h"
#include "testtext.h"
#include "values/m4codec.h"

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

struct Decoded {
  std::string bytes;
  std::string rest;  // the input from where the cursor stopped
  int result;
};

Decoded Qp(const char* text, int header_mode, int out_size = 100) {
  const unsigned char* p = U(text);
  unsigned char out[100];
  int n = decode_quoted_printable(&p, header_mode, out, out_size);
  return {std::string(reinterpret_cast<char*>(out), size_t(n)), reinterpret_cast<const char*>(p), n};
}

Decoded Uu(const char* text, int out_size = 100) {
  const unsigned char* p = U(text);
  unsigned char out[100];
  int n = uudecode(&p, out, out_size);
  return {std::string(reinterpret_cast<char*>(out), size_t(std::min(n, out_size))), reinterpret_cast<const char*>(p), n};
}

TEST(MailCodec, QuotedPrintableStopsAtMalformedEscapes) {
  struct Case {
    const char* text;
    int header_mode;
    const char* bytes;
    const char* rest;
  } cases[] = {
      {"a=3Db=\r\nc", 0, "a=bc", ""},
      {"a=3db=\rc\r\n", 0, "a=bc\r\n", ""},  // lower-case digits; CR alone is a soft break
      {"a=\nb", 0, "a", "\nb"},              // a bare LF after "=" is no soft break
      {"x=Zy", 0, "x", "Zy"},
      {"x=3", 0, "x", ""},
      {"x=3Gy", 0, "x", "Gy"},
      {"x=", 0, "x", ""},
      {"Hello_World?=", 1, "Hello World", "?="},
      {"Hello_World?=", 0, "Hello_World?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Decoded d = Qp(c.text, c.header_mode);
    EXPECT_EQ(d.bytes, c.bytes);
    EXPECT_EQ(d.rest, c.rest);
  }
  Decoded short_out = Qp("abc=41def", 0, 4);  // three bytes and the zero
  EXPECT_EQ(short_out.bytes, "abc");
  EXPECT_EQ(short_out.rest, "");
}

// Long Base64 lines go through whole groups at a time, with the text's
// end found in growing windows: lengths around the windows' edges, an
// invalid byte or a line end at any place, and rooms that end inside or
// just after a run of groups.
TEST(MailCodec, Base64LongLinesDecodeLikeShortOnes) {
  std::string data;
  uint32_t x = 99;
  for (int i = 0; i < 1200; i++) data.push_back(char((x = x * 1103515245u + 12345u) >> 20));
  for (int bytes : {0, 1, 2, 3, 95, 96, 97, 190, 191, 192, 383, 384, 385, 1200}) {
    std::string text(size_t(bytes + 2) / 3 * 4 + 1, '\0');
    text.resize(size_t(encode_base64(U(data.data()), bytes, text.data(), 0)));
    std::string expected = data.substr(0, size_t(bytes));
    // The cursor ends after the text, or on a single closing "=".
    const unsigned char* textEnd = U(text.c_str()) + text.size() - (bytes % 3 == 2 ? 1 : 0);
    SCOPED_TRACE(bytes);
    std::vector<unsigned char> out(2000, 0xAA);
    const unsigned char* p = U(text.c_str());
    ASSERT_EQ(decode_base64(&p, out.data(), int(out.size())), bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), size_t(bytes)), expected);
    EXPECT_EQ(out[size_t(bytes)], 0);
    EXPECT_EQ(p, textEnd);
    // A short room keeps the first bytes and reads the rest; nothing is
    // written past it.
    for (int room : {0, 1, 2, 3, 4, 6, 7, 131, 500}) {
      if (room >= bytes) continue;
      std::vector<unsigned char> small(size_t(room) + 2, 0xAA);
      p = U(text.c_str());
      ASSERT_EQ(decode_base64(&p, small.data(), room + 1), room);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(small.data()), size_t(room)), expected.substr(0, size_t(room)));
      EXPECT_EQ(small[size_t(room)], 0);
      EXPECT_EQ(small[size_t(room) + 1], 0xAA);
      EXPECT_EQ(p, textEnd);
    }
    // An invalid byte anywhere fails with the cursor on it; a line end at
    // the start of a group ends the text there.
    for (size_t at : {size_t(0), size_t(5), size_t(127), size_t(128), size_t(130), text.size() / 2}) {
      if (at >= text.size() || text.size() < 8) continue;
      std::string bad = text;
      bad[at] = '!';
      p = U(bad.c_str());
      EXPECT_EQ(decode_base64(&p, out.data(), int(out.size())), -1) << at;
      EXPECT_EQ(p, U(bad.c_str()) + at);
      std::string cut = text.substr(0, at / 4 * 4) + "\r\n" + text.substr(at / 4 * 4);
      p = U(cut.c_str());
      EXPECT_EQ(decode_base64(&p, out.data(), int(out.size())), int(at / 4 * 3)) << at;
      EXPECT_EQ(p, U(cut.c_str()) + at / 4 * 4);
    }
  }
}

TEST(MailCodec, UudecodeOneLine) {
  Decoded cat = Uu("#0V%T\n");
  EXPECT_EQ(cat.result, 3);
  EXPECT_EQ(cat.bytes, "Cat");
  EXPECT_EQ(cat.rest, "T\n");  // on the last character used
  EXPECT_EQ(Uu("  \t#0V%T").bytes, "Cat");
  EXPECT_EQ(Uu("#0 V %T").bytes, "Cat");  // blanks between characters are skipped
  EXPECT_EQ(Uu("begin 644 cat.txt").result, 0);
  EXPECT_EQ(Uu("`\n").result, 0);
  EXPECT_EQ(Uu("").result, 0);
  Decoded cut = Uu("#0V");  // ends early: only the first byte is complete
  EXPECT_EQ(cut.result, 1);
  EXPECT_EQ(cut.bytes, "C");
  Decoded room = Uu("#0V%T", 2);
  EXPECT_EQ(room.result, 3);
  EXPECT_EQ(room.bytes, "Ca");
}

class EncodedWords : public testing::Test {
 protected:
  void SetUp() override {
    chartest::Save();
    chartest::UseRealTables(0);
  }
  void TearDown() override { chartest::Restore(); }

  static std::string Text(const char* value, const char* charset = "", int out_size = 500, bool skip = true) {
    hstring cs;
    cs.copyc(charset);
    char out[500];
    const unsigned char* p = U(value);
    int n = encoded_text(&p, skip, out, out_size, cs);
    EXPECT_EQ(size_t(n), std::string(out).size());
    return out;
  }
};

TEST_F(EncodedWords, WordsAreDecodedToUtf8) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {"=?ISO-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
      {"=?utf-8?B?SGVsbG8=?=", "Hello"},
      {"=??Q?=C3=A9t=C3=A9?=", "\xC3\xA9t\xC3\xA9"},  // no charset: UTF-8
      {"=?utf-8?q?Hello_World?=", "Hello World"},
      {"=?UTF-8?Q?A?= b", "A b"},                       // the blank before plain text stays
      {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},            // the one between two words goes
      {"=?UTF-8?Q?a?=  =?UTF-8?Q?b?=", "a b"},
      {"  Re: =?UTF-8?B?w6k=?= ok", "Re: \xC3\xA9 ok"},
      {"Bestellung mit Anhang =?utf-8?b?4oCTIEdyw7bDn2U=?= M",
       "Bestellung mit Anhang \xE2\x80\x93 Gr\xC3\xB6\xC3\x9F" "e M"},
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},            // not B or Q: raw text
      {"=?UTF-8?B?ab!c?=", "=?UTF-8?B?ab!c?="},          // invalid Base64
      {"=?UTF-8?Q?open", "=?UTF-8?Q?open"},              // no "?=" at the end
      {"=?UTF-8?B?YWJj", "=?UTF-8?B?YWJj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Text(c.value), c.text);
  }
}

TEST_F(EncodedWords, RawBytesLimitsAndWordLength) {
  EXPECT_EQ(Text("caf\xE9", "ISO-8859-1"), "caf\xC3\xA9");
  EXPECT_EQ(Text("caf\xE9"), "caf\xE9");
  EXPECT_EQ(Text("  x", "", 500, false), "  x");
  // The output with its zero never passes out_size.
  EXPECT_EQ(Text("abcdefgh", "", 5), "abcd");
  EXPECT_EQ(Text("=?UTF-8?Q?abcdefgh?=", "", 5), "abcd");
  EXPECT_EQ(Text("ab\xE9", "ISO-8859-1", 4), "ab");  // the two-byte character does not fit
  // One word gives at most 255 bytes.
  std::string word = "=?UTF-8?Q?" + std::string(300, 'a') + "?=";
  EXPECT_EQ(Text(word.c_str()), std::string(255, 'a'));
  // A long charset name is cut to 31 characters; unknown, it falls back
  // to ISO-8859-1.
  std::string name = "=?ISO-8859-1" + std::string(29, 'X') + "?Q?=E9?=";
  EXPECT_EQ(Text(name.c_str()), "\xC3\xA9");

  const unsigned char* p = U("  =?UTF-8?Q?x?=rest");
  char out[10];
  EXPECT_EQ(encoded_word(&p, false, out, 10), 0);
  EXPECT_EQ(encoded_word(&p, true, nullptr, 0), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(p), "rest");
}

}  // namespace

namespace {

TEST(MailCodec, EncodingsComeFromTheCompanySettingsWithTheirDefaults) {
  const int company = GetThreadCompno();
  M4BlockSetText(company, "CYBlock", "DBEncoding", hstring());
  M4BlockSetText(company, "CYBlock", "DefMailEncoding", hstring());
  std::string db, mail;
  GetEncodings(&db, &mail);
  EXPECT_EQ(db, "macintosh");
  EXPECT_EQ(mail, "ISO-8859-1");
  M4BlockSetText(company, "CYBlock", "DBEncoding", hstring().copyc("UTF-8"));
  M4BlockSetText(company, "CYBlock", "DefMailEncoding", hstring().copyc(std::string(300, 'k').c_str()));
  GetEncodings(&db, nullptr);
  EXPECT_EQ(db, "UTF-8");
  GetEncodings(nullptr, &mail);
  EXPECT_EQ(mail, std::string(255, 'k'));
  M4BlockSetText(company, "CYBlock", "DBEncoding", hstring());
  M4BlockSetText(company, "CYBlock", "DefMailEncoding", hstring());
}

}  // namespace

// HTML and rich text to text: the tags that end lines, the elements that
// show nothing (nested comments, titles, style sheets, scripts; "<!-- -->"
// with a ">" inside), character references, attribute values holding
// ">", and closing tags without their opening one, which hide nothing.
TEST(MailCodec, HtmlBecomesTextTagByTag) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"a<BR>b<nl>c<Div>d</div>e", "a\rb\rc\rd\re"},
      {"x</paragraph>y", "x\r\ry"},
      {"<lt>b", "<b"},
      {"<p>a</p><P>b</P>", "a\rb\r"},
      {"a<comment>x<comment>y</comment>z</comment>b", "ab"},
      {"<TITLE>t</TITLE>a<style>p > b { }</style><script>if (a<b) x();</script>b", "ab"},
      {"a<!-- one > two -->b", "ab"},
      {"<a href=\"x>y\" title='>'>link</a>", "link"},
      {"a &amp; b &lt;&#65;&#x42;&eacute;&nbsp;&bogus; &", "a & b <AB\xC3\xA9\xC2\xA0&bogus; &"},
      {"  several   \r\n words <b>in</b>  bold ", "several words in bold"},
      {"<pre>x  y\n z</pre>", "x  y\r z"},
      // A stray closing tag changes nothing: the text after it shows, and
      // a later title still hides its own text only.
      {"a</title>b<title>t</title>c", "abc"},
      {"a</comment></style></pre>b  c", "ab c"},
  };
  for (const Case& c : cases) {
    sgml state;
    InitSGML(&state);
    std::string text;
    const int length = ProcessSGML(&state, c.html, text);
    EXPECT_EQ(length, int(text.size())) << c.html;
    EXPECT_EQ(text, c.text) << c.html;
    EXPECT_EQ(state.title_depth, 0) << c.html;
    EXPECT_EQ(state.comment_depth, 0) << c.html;
  }
}

// The state carries over from one call to the next: input cut inside a
// tag name leaves the name as collected so far (the rest of the tag is
// skipped), and a title opened in one call hides the text of the next.
TEST(MailCodec, HtmlInputMayEndAnywhere) {
  sgml state;
  InitSGML(&state);
  std::string text;
  ProcessSGML(&state, "a<ti", text);
  EXPECT_EQ(text, "a");
  EXPECT_EQ(state.name_len, 2);
  ProcessSGML(&state, "tle>shown<title>hid", text);
  EXPECT_EQ(text, "shown");
  EXPECT_EQ(state.title_depth, 1);
  ProcessSGML(&state, "den</title>b", text);
  EXPECT_EQ(text, "b");
  EXPECT_EQ(state.title_depth, 0);
}
