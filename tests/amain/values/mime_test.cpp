// Mail messages, MIME entities and HTTP header blocks: the records they
// become, and hostile input (deep nesting, overflowing chunk sizes), which
// must end in what could be read, never a crash, a hang or a backwards move.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "parsetest.h"
#include "values/instream.h"
#include "values/m4hdrfield.h"
#include "values/m4httphdr.h"
#include "values/m4mime.h"

namespace {

std::string MimeS(const m4handle& h) {
  return std::string(reinterpret_cast<const char*>(h.data() ? h.data() : reinterpret_cast<const unsigned char*>("")),
                     size_t(h.length()));
}

std::vector<std::string> MimeLines(const hstring_list& list) {
  std::vector<std::string> v;
  for (int i = 0; i < list.count; i++) v.push_back(S(list.items[i]));
  return v;
}

void ParseMail(email& mail, const std::string& text) {
  instream s(text.data(), int(text.size()));
  mail.parse(s);
}

void ParseUnit(mime_unit& unit, const std::string& text) {
  instream s(text.data(), int(text.size()));
  unit.parse(s);
}

TEST(MimeHeader, TokenTableAndHeaderNames) {
  EXPECT_EQ(HdrToken("\""), 7);
  EXPECT_EQ(HdrToken("auto-submitted"), 179);
  EXPECT_EQ(HdrToken("Content-Type"), kHdrNoToken);  // callers lower-case first
  EXPECT_EQ(hdr_field[HdrToken("jan") - kHdrFirstToken].value, 1);
  EXPECT_EQ(hdr_field[HdrToken("cdt") - kHdrFirstToken].value, -500);

  struct Case {
    const char* line;
    token_id id;
    const char* rest;
  };
  const Case cases[] = {
      {"Content-Type: text/plain", kTokContentType, " text/plain"},
      {"  SUBJECT\t:x:y", kTokSubject, "x:y"},
      {"X-Unknown: v", kHdrNoToken, " v"},
      {"no colon here", kHdrNoToken, "no colon here"},
      {": starts with colon", kHdrNoToken, ": starts with colon"},
  };
  for (const Case& c : cases) {
    hstring line = H(c.line);
    EXPECT_EQ(email::get_header_field(line), c.id) << c.line;
    EXPECT_EQ(S(line), c.rest) << c.line;
  }
}

TEST(MimeMail, HeadersOfAMessage) {
  chartest::Save();
  chartest::UseRealTables(0);  // the ISO-8859-1 map of the From header
  email mail;
  ParseMail(mail,
            "Received: from relay by mx for <rcpt@example.org>; Mon, 1 Jan 2024\r\n"
            "From: =?ISO-8859-1?Q?J=F6rg?= <joerg.m@example.com>\r\n"
            "To: Anna Smith <anna.smith@example.com>, bob@example.net\r\n"
            "cc: carol@example.com\r\n"
            "Reply-To: <reply@example.com>\r\n"
            "Sender: \"List\" <list@example.com>, other@example.com\r\n"
            "Subject: =?UTF-8?B?SGVsbG8g?=\r\n"
            " =?UTF-8?B?V29ybGQ=?=\r\n"
            "Message-ID:  <id.1@example.com> \r\n"
            "Return-Path: <>\r\n"
            "Auto-Submitted: auto-replied \r\n"
            "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
            "\r\n"
            "Plain body\r\nline two\n");
  // Stored whole and decoded (the blank before the address stays).
  EXPECT_EQ(MimeLines(mail.from_list), (std::vector<std::string>{"J\xC3\xB6rg <joerg.m@example.com>", "reply@example.com"}));
  EXPECT_EQ(MimeLines(mail.to_list), (std::vector<std::string>{"anna.smith@example.com", "bob@example.net"}));
  EXPECT_EQ(MimeLines(mail.cc_list), (std::vector<std::string>{"rcpt@example.org", "carol@example.com"}));
  EXPECT_EQ(mail.fourth_list.count, 0);
  EXPECT_EQ(S(mail.sender), "list@example.com");
  EXPECT_EQ(S(mail.subject), " =?UTF-8?B?SGVsbG8g?==?UTF-8?B?V29ybGQ=?=");  // joined, still encoded
  EXPECT_EQ(S(mail.message_id), "<id.1@example.com>");
  EXPECT_EQ(mail.is_bounce, 1);
  EXPECT_EQ(S(mail.auto_submitted), "auto-replied");
  EXPECT_EQ(mail.is_mime, 0);
  EXPECT_EQ(MimeS(mail.raw_body), "Plain body\r\nline two\n");
  chartest::Restore();
}

TEST(MimeMail, ReceivedWithoutClosingBracketAndBounceVariants) {
  email mail;
  ParseMail(mail,
            "Received: by mx for <a@example.org\r\n"
            "Received: by mx id 5\r\n"
            "Return-Path: <x@example.org>\r\n"
            "MIME-Version: 1.0\r\n"
            "\r\n");
  EXPECT_EQ(mail.cc_list.count, 0);
  EXPECT_EQ(mail.is_bounce, 0);
  EXPECT_EQ(mail.is_mime, 1);
}

TEST(MimeUnit, ContentTypeAndDisposition) {
  mime_unit unit;
  ParseUnit(unit,
            "Content-Type: Multipart/Mixed; charset=\" iso-8859-1 \"; boundary=\"=_b;1\"; x; name=\"first.txt\"\r\n"
            "Content-ID: <part.1@example>\r\n"
            "Content-Length: 42\r\n"
            "Content-Transfer-Encoding: BASE64\r\n"
            "Content-Disposition: Attachment; filename= 'report.pdf'\r\n"
            "\r\n");
  EXPECT_EQ(unit.media_type, kTokMultipart);
  EXPECT_EQ(unit.media_subtype, HdrToken("mixed"));
  EXPECT_EQ(S(unit.charset), " iso-8859-1 ");
  // The parameters are split at every semicolon, quotes or not, and a
  // leading quote takes the last byte with it.
  EXPECT_EQ(S(unit.boundary), "--=_");
  EXPECT_EQ(S(unit.content_id), "part.1@example");
  EXPECT_EQ(unit.content_length, 42);
  EXPECT_EQ(unit.transfer_encoding, kTokBase64);
  EXPECT_EQ(unit.disposition, HdrToken("attachment"));
  EXPECT_EQ(S(unit.file_name), "report.pdf");  // the later of name and filename

  mime_unit other;
  ParseUnit(other, "Content-Type: text/x-weird; boundary='abc'; name=\"=?UTF-8?Q?r=C3=A9sum=C3=A9.txt?=\"\r\n\r\n");
  EXPECT_EQ(other.media_type, kTokText);
  EXPECT_EQ(other.media_subtype, kHdrNoToken);
  EXPECT_EQ(S(other.boundary), "--abc");
  EXPECT_EQ(S(other.file_name), "r\xC3\xA9sum\xC3\xA9.txt");

  mime_unit noslash;
  ParseUnit(noslash, "Content-Type: text\r\n\r\n");
  EXPECT_EQ(noslash.media_type, kHdrNoToken);
  EXPECT_EQ(noslash.media_subtype, kHdrNoToken);
}

const char kMultipart[] =
    "From: a@example.com\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "This is the preamble.\r\n"
    "--outer\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "line one\nline two\r\nend\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>x</p>\n"
    "--inner\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    " \t \r\n"
    "--inner--\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "YWJj\r\n"
    "ZGVm\r\n"
    "--outer\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "a=3Db\nc\r\n"
    "--outer--\r\n"
    "This is the epilogue.\r\n";

TEST(MimeUnit, MultipartMessage) {
  email mail;
  ParseMail(mail, kMultipart);
  ASSERT_EQ(mail.is_mime, 1);
  const mime_unit& top = mail.top_unit;
  ASSERT_EQ(top.part_count, 4);
  EXPECT_EQ(MimeS(top.body), "");

  // text/plain: every line end becomes CR; the CR LF before the delimiter
  // belongs to the part.
  EXPECT_EQ(MimeS(top.parts[0].body), "line one\rline two\rend\r");
  EXPECT_EQ(S(top.parts[0].charset), "utf-8");

  const mime_unit& alt = top.parts[1];
  ASSERT_EQ(alt.part_count, 2);
  EXPECT_EQ(MimeS(alt.parts[0].body), "<p>x</p>\n");  // text/html keeps its line ends
  EXPECT_EQ(MimeS(alt.parts[1].body), "");               // only blanks

  EXPECT_EQ(MimeS(top.parts[2].body), "abcdef");
  EXPECT_EQ(S(top.parts[2].file_name), "a.pdf");
  // No Content-Type: decoded, but no text treatment.
  EXPECT_EQ(MimeS(top.parts[3].body), "a=b\nc\r\n");
}

TEST(MimeUnit, CutOffMessageKeepsTheCompleteParts) {
  std::string text(kMultipart);
  text.resize(text.find("a=3Db"));
  email mail;
  ParseMail(mail, text);
  EXPECT_EQ(mail.top_unit.part_count, 3);

  // Without a boundary parameter there are no parts to find.
  email none;
  ParseMail(none, "Content-Type: multipart/mixed\r\n\r\na\r\nb\r\nc\r\n");
  EXPECT_EQ(none.top_unit.part_count, 0);
}

TEST(MimeUnit, OversizedBodyIsCut) {
  std::string text = "Content-Type: application/octet-stream; name=big.bin\r\n\r\n";
  text.append(size_t(kMimeMaxBody) + 1, 'x');
  mime_unit unit;
  ParseUnit(unit, text);
  EXPECT_EQ(unit.body.length(), kMimeMaxBody);
  EXPECT_EQ(S(unit.file_name), "big.bin (too large, data truncated)");
}

TEST(MimeUnit, DeepNestingIsBoundedWithOneProblemLine) {
  std::string text;
  for (int i = 0; i < 2000; i++) {
    char b[16];
    snprintf(b, sizeof b, "b%04d", i);
    text += std::string("Content-Type: multipart/mixed; boundary=") + b + "\r\n\r\n--" + b + "\r\n";
  }
  text += "\r\nleaf\r\n";
  for (int i = 1999; i >= 0; i--) {
    char b[16];
    snprintf(b, sizeof b, "b%04d", i);
    text += std::string("--") + b + "--\r\n";
  }
  ParseLog log;
  mime_unit unit;
  ParseUnit(unit, text);
  int depth = 0;
  for (const mime_unit* u = &unit; u->part_count; u = &u->parts[0]) depth++;
  EXPECT_GT(depth, 10);
  EXPECT_LT(depth, 100);
  EXPECT_EQ(log.count("mime problem"), 1);
}

TEST(MimeUnit, PartCountIsBounded) {
  std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < kMimeMaxParts + 50; i++) text += "--b\r\n\r\nx\r\n";
  text += "--b--\r\n";
  ParseLog log;
  mime_unit unit;
  ParseUnit(unit, text);
  EXPECT_EQ(unit.part_count, kMimeMaxParts);
  EXPECT_EQ(log.count("mime problem: too many parts"), 1);
}

// ---- HTTP header blocks ----

int32_t Length(const std::string& text, uint8_t* keepalive = nullptr) {
  instream s(text.data(), int(text.size()));
  uint8_t k = 9;
  int32_t n = GetContentLengthAndKeepalive(s, k);
  if (keepalive) *keepalive = k;
  return n;
}

TEST(HttpHeader, ContentLengthAndKeepAlive) {
  uint8_t keep = 0;
  EXPECT_EQ(Length("GET / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length:  12 \r\n\r\nbody", &keep), 12);
  EXPECT_EQ(keep, 1);
  EXPECT_EQ(Length("POST / HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n", &keep), kHttpNoLength);
  EXPECT_EQ(keep, 0);
  EXPECT_EQ(Length("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"), kHttpNoLength);
  EXPECT_EQ(Length(""), kHttpNoLength);

  http_header h;
  hstring line = H("Transfer-Encoding:  Chunked ");
  h.parse_header_line(line);
  EXPECT_EQ(h.transfer_encoding, kTokChunked);
}

TEST(HttpHeader, ChunkedBodies) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string body;
    int32_t result;
  };
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", 15},
      {"5;ext=1\r\n hell\r\n0\r\n\r\n", 21},  // data starting with a blank
      {"3\r\nabc\r\n2\r\nde\r\n0\r\n", 20},  // counts the CR LF still to come
      {"5\r\nhello\r\n", kHttpIncomplete},      // last chunk still to come
      {"5\r\nhel", kHttpIncomplete},
      {"", kHttpIncomplete},
      {"5", kHttpIncomplete},
      // Sizes past 31 bits cannot arrive; they must not wrap to 0 (the
      // last chunk) or below (a backwards move).
      {"100000005\r\nhello\r\n0\r\n\r\n", kHttpIncomplete},
      {"FFFFFFFF\r\nhello\r\n0\r\n\r\n", kHttpIncomplete},
      {"80000000\r\nhello\r\n0\r\n\r\n", kHttpIncomplete},
      {"000000000005\r\nhello\r\n0\r\n\r\n", 26},  // leading zeros are no overflow
  };
  for (const Case& c : cases) EXPECT_EQ(Length(head + c.body), c.result) << c.body;
}

}  // namespace
