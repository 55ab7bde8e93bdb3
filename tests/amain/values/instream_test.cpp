// instream: every reader at the end, quoted strings and their escapes,
// delimiter searches with and without case, line splitting for the three
// line ends, MIME header unfolding, e-mail address tokens, substreams and
// tagged sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4handle.h"
#include "testtext.h"
#include "values/instream.h"

namespace {

instream Over(const std::string& s) { return instream(s.data(), int32_t(s.size())); }

hstring InH(const char* s) {
  hstring h;
  h.copyc(s);
  return h;
}

TEST(InStream, ReadersAtTheEndGiveNothingAndStay) {
  std::string text = "ab";
  instream in = Over(text);
  in.skip(100);
  EXPECT_EQ(in.position, 2);
  hstring out = InH("old");
  m4handle bytes;
  getline_mode mode;
  EXPECT_FALSE(in.more_input());
  EXPECT_EQ(in.next_char(), 0);
  EXPECT_EQ(in.peek_char(0), 0);
  EXPECT_EQ(in.find("a"), -1);
  in.get(out, 5);
  EXPECT_TRUE(out.empty());
  in.get_all(bytes);
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(in.next_word(out));
  EXPECT_FALSE(in.next_jsonword(out));
  EXPECT_FALSE(in.get_next_word(out));
  in.next_string(out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(in.get_until("x", out, 1, 1));
  EXPECT_FALSE(in.get_crlfline(out));
  EXPECT_FALSE(in.get_line(out, mode));
  EXPECT_FALSE(in.get_mimeline(out));
  in.get_email_address(out);
  EXPECT_TRUE(out.empty());
  hstring before;
  EXPECT_FALSE(in.get_next_tagged_substring("<b>", "</b>", out, before));
  EXPECT_FALSE(in.get_substream_until(InH("x"), 1).more_input());
  EXPECT_EQ(in.position, 2);

  instream empty;
  EXPECT_FALSE(empty.more_input());
  EXPECT_EQ(empty.next_char(), 0);
}

TEST(InStream, BytesWordsAndSkipping) {
  std::string text = "\xEF\xBB\xBF  word,next\t\"q\" {json:1} \xC3\xA9t\xC3\xA9";
  instream in = Over(text);
  in.skip_bom();
  EXPECT_EQ(in.position, 3);
  hstring out;
  EXPECT_TRUE(in.next_word(out));
  EXPECT_EQ(S(out), "word");
  EXPECT_EQ(in.next_char(), ',');
  EXPECT_TRUE(in.get_next_word(out));
  EXPECT_EQ(S(out), "next");
  in.eat_whitespace();
  EXPECT_EQ(in.find("json"), int(text.find("json")));
  in.skip_until(InH("{"));
  EXPECT_EQ(in.next_char(), '{');
  EXPECT_TRUE(in.next_jsonword(out));
  EXPECT_EQ(S(out), "json");
  EXPECT_EQ(in.peek_char(1), '1');
  EXPECT_FALSE(in.get_next_word(out, ":}"));  // a stop right at the position
  EXPECT_EQ(in.next_char(), ':');
  EXPECT_TRUE(in.get_next_word(out, ":}"));
  EXPECT_EQ(S(out), "1");
  EXPECT_TRUE(in.get_next_word(out));
  EXPECT_EQ(S(out), "}");
  EXPECT_TRUE(in.next_word(out));
  EXPECT_EQ(S(out), "\xC3\xA9t\xC3\xA9");  // bytes above 127 are word characters
  in.skip_until("missing");
  EXPECT_FALSE(in.more_input());

  std::string partial = "\xEF\xBB";
  instream bom = Over(partial);
  bom.skip_bom();
  EXPECT_EQ(bom.position, 0);
  EXPECT_TRUE(instream::is_email_beginchar('~'));
  EXPECT_FALSE(instream::is_email_beginchar('.'));
  EXPECT_FALSE(instream::is_wordchar('@'));
  EXPECT_TRUE(instream::is_jsonwordchar('@'));
}

TEST(InStream, GetCopiesIntoStringsAndHandles) {
  std::string text = "0123456789";
  instream in = Over(text);
  hstring out;
  in.get(out, 3);
  EXPECT_EQ(S(out), "012");
  m4handle bytes;
  in.get(bytes, 2);
  EXPECT_EQ(bytes.length(), 2);
  EXPECT_EQ(bytes.char_at(0), '3');
  in.get(out, 0);
  EXPECT_TRUE(out.empty());
  in.get_all(out);
  EXPECT_EQ(S(out), "56789");
  EXPECT_FALSE(in.more_input());
}

TEST(InStream, QuotedStringsKeepTheirEscapes) {
  struct Case {
    std::string text;
    std::string token;
    int position;  // after reading
  } cases[] = {
      {"\"a\\\"b\" x", "a\\\"b", 6},
      {"\"a\\\\\"", "a\\\\", 5},
      {"'say \"hi\"' z", "say \"hi\"", 10},
      {"\"ab", "ab", 3},
      {"  path/to=1", "path/to", 9},
      {"word>", "word", 4},
      {"word'x", "word", 4},
      {"a b", "a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    instream in = Over(c.text);
    hstring out;
    in.next_string(out);
    EXPECT_EQ(S(out), c.token);
    EXPECT_EQ(in.position, c.position);
  }
  std::string xml = "  attr=\"v\"";
  instream in = Over(xml);
  hstring out;
  in.next_xmlword(out);
  EXPECT_EQ(S(out), "attr");
  EXPECT_EQ(in.peek_char(0), '=');
}

TEST(InStream, GetUntilWithAndWithoutCase) {
  std::string text = "Header: x\r\nContent-Type: text/plain\r\n";
  instream in = Over(text);
  hstring out;
  EXPECT_TRUE(in.get_until("content-type:", out, 0, 0));
  EXPECT_EQ(S(out), "Header: x\r\n");
  EXPECT_EQ(in.peek_char(0), 'C');  // the delimiter is still to be read
  int at = in.position;
  EXPECT_TRUE(in.get_until(InH("content-type:"), out, 0, 1));  // not in this case
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(in.position, at);
  EXPECT_TRUE(in.get_until("missing", out, 0, 1));  // input remains
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(in.position, at);
  EXPECT_TRUE(in.get_until("missing", out, 1, 0));
  EXPECT_EQ(S(out), "Content-Type: text/plain\r\n");
  EXPECT_FALSE(in.more_input());
  // An empty delimiter is found at the position.
  instream again = Over(text);
  EXPECT_TRUE(again.get_until("", out, 0, 1));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(again.position, 0);
}

TEST(InStream, Substreams) {
  std::string text = "part one--sep--part two";
  instream in = Over(text);
  instream first = in.get_substream_until(InH("--sep--"), 0);
  hstring out;
  first.get_all(out);
  EXPECT_EQ(S(out), "part one");
  EXPECT_EQ(in.position, 8);
  in.skip(7);
  instream none = in.get_substream_until(InH("--sep--"), 0);
  EXPECT_FALSE(none.more_input());
  EXPECT_EQ(in.position, 15);
  instream rest = in.get_substream_until(InH("--sep--"), 1);
  rest.get_all(out);
  EXPECT_EQ(S(out), "part two");
  EXPECT_FALSE(in.more_input());
  instream again = Over(text);
  EXPECT_FALSE(again.get_substream_until(hstring(), 1).more_input());
}

TEST(InStream, LinesForEveryLineEnd) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // "" where get_line returns false
  } cases[] = {
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\rb", {"a", "", "b"}},
      {"only", {"only"}},
      {"x\n\ny\n", {"x", "", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    instream in = Over(c.text);
    getline_mode mode;
    hstring out;
    std::vector<std::string> got;
    while (in.more_input()) {
      bool found = in.get_line(out, mode);
      EXPECT_EQ(found, !out.empty());
      got.push_back(S(out));
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST(InStream, CrLfAndMimeLines) {
  std::string text = "one\r\ntwo\r\nlast";
  instream in = Over(text);
  hstring out;
  EXPECT_TRUE(in.get_crlfline(out));
  EXPECT_EQ(S(out), "one");
  EXPECT_TRUE(in.get_crlfline(out));
  EXPECT_EQ(S(out), "two");
  EXPECT_FALSE(in.get_crlfline(out));  // a last line without CR LF is not returned
  EXPECT_EQ(in.position, 12);

  std::string header = "Subject: a long\r\n  folded line\r\n\tand more\r\n\r\nbody";
  instream mime = Over(header);
  EXPECT_TRUE(mime.get_mimeline(out));
  EXPECT_EQ(S(out), "Subject: a long folded line" "and more");
  EXPECT_FALSE(mime.get_mimeline(out));  // the empty line before the body
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(mime.peek_char(0), 'b');
}

TEST(InStream, EmailAddresses) {
  std::string text = "John <john.doe@example.com> o'neil@x.org";
  instream in = Over(text);
  std::vector<std::string> found;
  hstring out;
  while (in.more_input()) {
    in.get_email_address(out);
    if (out.empty()) in.next_char();
    else found.push_back(S(out));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"john.doe@example.com", "neil@x.org"}));

  std::string word = "John x";
  instream name = Over(word);
  name.get_email_address(out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(name.position, 4);  // the word is consumed
  name.get_email_address(out);
  EXPECT_EQ(name.position, 4);  // a blank cannot begin one: no move
  std::string bare = "a@";
  instream domainless = Over(bare);
  domainless.get_email_address(out);
  EXPECT_EQ(S(out), "a@");
}

TEST(InStream, TaggedSections) {
  std::string text = "Dear <B>Anna</b>, see <b>this</B> and <b>that";
  instream in = Over(text);
  hstring inner, before;
  std::vector<std::pair<std::string, std::string>> parts;
  while (in.get_next_tagged_substring("<b>", "</b>", inner, before)) parts.push_back({S(before), S(inner)});
  EXPECT_EQ(parts, (std::vector<std::pair<std::string, std::string>>{
                       {"Dear ", "Anna"}, {", see ", "this"}, {" and <b>that", ""}}));
  std::string tail = "text<b>";
  instream open_at_end = Over(tail);
  EXPECT_TRUE(open_at_end.get_next_tagged_substring("<b>", "</b>", inner, before));
  EXPECT_EQ(S(before), "text");
  EXPECT_TRUE(inner.empty());
  EXPECT_FALSE(open_at_end.more_input());
}

}  // namespace
