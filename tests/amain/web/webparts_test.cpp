// The web server's pieces in the process: path normalisation, screening,
// argument reading, protected-link decoding, content kinds, the header
// parsers and the format scanner, web sessions and the "sessionid"
// argument.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "mail/n4parsef.h"
#include "mail/n4rfc822.h"
#include "createdthread.h"
#include "testenv.h"
#include "client/m4client.h"
#include "startup/m4global.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4logoff.h"
#include "web/h4analyse.h"
#include "web/h4args.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "web/h4treat.h"
#include "web/h4weblink.h"
#include "web/h4weblocal.h"
#include "web/h4weblogin.h"
#include "testtext.h"

namespace {

TEST(WebPath, NormalisedInOnePass) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b/../c", "a/c"},       {"a/./b", "a/b"},         {"a//b", "a/b"},   {"a\\b", "a/b"},
      {"../../etc/passwd", "etc/passwd"}, {"a/b/..", "a"}, {"a/..", ""},      {"x/y./z", "x/z"},
      {"css/site.css", "css/site.css"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormaliseWebPath(c.in), c.out) << c.in;
}

// Whether a request came from another site's page: the browser's fetch
// metadata when it sends it, else the origin, else the referring page,
// compared with the Host by host and port (the scheme's own port is the
// port left out).
TEST(WebCrossSite, TheBrowsersHeadersNameTheSite) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const struct {
    Headers headers;
    const char* host;
    bool secure;
    bool cross;
  } cases[] = {
      {{}, "127.0.0.1:8080", false, false},
      {{{"sec-fetch-site", "CROSS-SITE"}}, "127.0.0.1:8080", false, true},
      {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}}, "shop.example", false, false},
      {{{"Sec-Fetch-Site", "same-site"}}, "shop.example", false, false},
      {{{"Sec-Fetch-Site", "none"}}, "shop.example", false, false},
      {{{"Origin", "http://127.0.0.1:8080"}}, "127.0.0.1:8080", false, false},
      {{{"Origin", "http://127.0.0.1:8081"}}, "127.0.0.1:8080", false, true},
      {{{"Origin", "http://localhost:8080"}}, "127.0.0.1:8080", false, true},
      {{{"Origin", "HTTP://Shop.Example:80"}}, "shop.example", false, false},
      {{{"Origin", "https://shop.example"}}, "shop.example:443", true, false},
      {{{"Origin", "https://shop.example"}}, "shop.example", true, false},
      {{{"Origin", "null"}}, "shop.example", false, true},
      {{{"Origin", "http://shop.example.evil.example"}}, "shop.example", false, true},
      {{{"Referer", "http://shop.example/page?x=1"}}, "shop.example", false, false},
      {{{"Referer", "http://user@evil.example/shop.example"}}, "shop.example", false, true},
      {{{"Referer", "http://evil.example/?to=http://shop.example"}}, "shop.example", false, true},
      {{{"Referer", "not an address"}}, "shop.example", false, true},
      // The origin decides before the referring page.
      {{{"Referer", "http://evil.example/"}, {"Origin", "http://shop.example"}}, "shop.example", false, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.headers) shown += name + ": " + value + "; ";
    EXPECT_EQ(!CrossSiteSource(c.headers, c.host, c.secure).empty(), c.cross) << shown << c.host;
  }
  EXPECT_EQ(CrossSiteSource({{"Origin", "null"}}, "shop.example", false), "Origin: null");
}

// Which requests must come from the server's own pages: every writing
// method, the routes that write on a plain link and the form login; not
// the identity services' logins nor a mail's read flag, which other sites
// and mail readers reach.
TEST(WebCrossSite, WritingRequestsAreTheOnesHeldToTheOwnPages) {
  const struct {
    const char* method;
    const char* path;
    int kind;
    int acLevel;
    bool changes;
  } cases[] = {
      {"GET", "WebMain.qsl", kHttpQsl, 3, false},
      {"GET", "WebStore.qsl", kHttpQsl, 4, true},
      {"POST", "WebMain.qsl", kHttpQsl, 3, true},
      {"HEAD", "index.htm", kHttpHtml, 3, false},
      {"GET", "mailsend", -1, 2, true},
      {"GET", "selcust", -1, 2, true},
      {"GET", "webclientaction", -1, 2, true},
      {"GET", "api/1/CUVc", -1, 3, false},
      {"PUT", "api/1/CUVc/ONE", -1, 2, true},
      {"DELETE", "api/1/CUVc/ONE", -1, 2, true},
      {"POST", "dologin", -1, 2, true},
      {"GET", "dologinasp", -1, 2, true},
      {"POST", "oauth-token", -1, 3, false},
      {"GET", "SetExternalMailReadFlag/5/x.png", -1, 2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebRequestChangesData(c.method, c.path, c.kind, c.acLevel), c.changes) << c.method << " " << c.path;
}

TEST(WebScreening, QuotesAndBracketsOfFormsBecomeEntitiesInEitherHexCase) {
  const std::string head = "POST /x HTTP/1.1\r\nContent-Type: ";
  EXPECT_EQ(ScreenHttpRequest(head + "application/json\r\n\r\n{\"a\":1}"), head + "application/json\r\n\r\n{\"a\":1}");
  EXPECT_EQ(ScreenHttpRequest(head + "text/plain\r\n\r\n\"a\"<b>'"),
            head + "text/plain\r\n\r\n&quot;a&quot;&lt;b&gt;&apos;");
  EXPECT_EQ(ScreenHttpRequest("GET /?a=%3c%3C%3e%3E%22%27%41 HTTP/1.1\r\n\r\n"),
            "GET /?a=&lt;&lt;&gt;&gt;&quot;&apos;%41 HTTP/1.1\r\n\r\n");
  // A percent sign at the very end reads nothing past the text.
  EXPECT_EQ(ScreenHttpRequest("GET /?a=%3"), "GET /?a=%3");
  // Marked bytes first, last and side by side; a text of plain bytes alone.
  const struct {
    const char* in;
    const char* out;
  } runs[] = {
      {"<", "&lt;"},
      {"'GET /?a=%", "&apos;GET /?a=%"},
      {"GET /?a=b\"", "GET /?a=b&quot;"},
      {"GET /?a=%%22%41%", "GET /?a=%&quot;%41%"},
      {"GET /plain HTTP/1.1\r\n\r\n", "GET /plain HTTP/1.1\r\n\r\n"},
      {"", ""},
  };
  for (const auto& r : runs) EXPECT_EQ(ScreenHttpRequest(r.in), r.out) << r.in;
}

TEST(WebArguments, ReadByNameWithEntitiesKeptInsideValues) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {
      {"?a=1&b=x%20y+z", "b", "x y z"},
      {"?a=1&b=x%20y+z", "A", "1"},
      {"?q=&quot;a&amp;b&quot;&r=2", "q", "&quot;a&amp;b&quot;"},
      {"?q=&quot;a&amp;b&quot;&r=2", "r", "2"},
      {"?xa=1", "a", ""},
      {"a=1", "a", "1"},
      {"?a=v\r\nHost: x", "a", "v"},
      {"?a=%4", "a", "%4"},
      {"?a=%", "a", "%"},
      {"GET /p?a= HTTP/1.1", "a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetCodeArgumentText(c.text, c.name), c.value) << c.text << " " << c.name;
  // The argument at every place of a longer text, behind bytes that look
  // like its start (its letter in both cases, bytes beyond ASCII, its
  // name inside another one), and as the text's last bytes.
  for (size_t pad = 0; pad < 48; pad++) {
    std::string filler;
    for (size_t i = 0; i < pad; i++) filler += "lL\xc3i"[i % 4];
    const std::string text = "?x" + filler + "limit=no&" + filler + "=1&limit=" + std::to_string(pad);
    EXPECT_EQ(GetCodeArgumentText(text, "LIMIT"), std::to_string(pad)) << text;
    EXPECT_EQ(GetCodeArgumentText(text + "\r\nlimit=later", "limit"), std::to_string(pad)) << text;
    EXPECT_EQ(GetCodeArgumentText("?" + filler + "&limit=", "limit"), "") << pad;
    EXPECT_EQ(GetCodeArgumentText("?" + filler + "&limit", "limit"), "") << pad;
  }
  EXPECT_EQ(GetCodeArgumentWeb("GET / HTTP/1.1\r\nHost:example\r\n", "Host:", 60), "xample");
  // A header's name matches in either case after any blank or line end,
  // never inside a word; its first byte is looked at before the rest.
  const struct {
    const char* head;
    const char* name;
    int max;
    const char* value;
  } headers[] = {
      {"GET / HTTP/1.1\r\nhOST: a\r\n", "Host:", 60, "a"},
      {"GET / HTTP/1.1\r\nX-Host: b\r\nHost: c\r\n", "Host:", 60, "c"},
      {"GET / HTTP/1.1\r\nVia: x Host: d\r\n", "Host:", 60, "d"},
      {"GET / HTTP/1.1\r\nVia:\tHOST: e\r\n", "host:", 60, "e"},
      {"GET / HTTP/1.1\r\nGhost: f\r\n", "Host:", 60, ""},
      {"GET / HTTP/1.1\r\nHos", "Host:", 60, ""},
      {"GET / HTTP/1.1\r\nAccept: a%2Fb+c\r\n", "Accept:", 60, "a/b c"},
      {"GET / HTTP/1.1\r\nAccept: abcdef\r\n", "Accept:", 3, "abc"},
      {"GET / HTTP/1.1\r\nx-svccall-cookie: k\r\n", "X-SVCCALL-COOKIE:", 60, "k"},
      {"GET / HTTP/1.1\r\n\xc3\xa9Host: g\r\n", "Host:", 60, ""},
      {"GET / HTTP/1.1\r\n:x: h\r\n", ":x:", 60, "h"},
  };
  for (const auto& h : headers) EXPECT_EQ(GetCodeArgumentWeb(h.head, h.name, h.max), h.value) << h.head << h.name;
  // The header at every place of a longer head, behind bytes that look
  // like its start (the letter in both cases, bytes beyond ASCII, the
  // name inside a word), and as the head's last bytes.
  for (size_t pad = 0; pad < 48; pad++) {
    std::string filler;
    for (size_t i = 0; i < pad; i++) filler += "hH\xc3o"[i % 4];
    const std::string head = "GET / HTTP/1.1\r\nX-" + filler + "Host: no\r\nHost: v" + std::to_string(pad) + "\r\n";
    const std::string value = std::string("v").append(std::to_string(pad));
    EXPECT_EQ(GetCodeArgumentWeb(head, "host:", 60), value) << head;
    EXPECT_EQ(GetCodeArgumentWeb(head.substr(0, head.size() - 2), "Host:", 60), value) << head;
    EXPECT_EQ(GetCodeArgumentWeb("GET / HTTP/1.1\r\n" + filler + " Host:", "Host:", 60), "") << pad;
    EXPECT_EQ(GetCodeArgumentWeb("GET / HTTP/1.1\r\n" + filler + " Hos", "Host:", 60), "") << pad;
  }
  std::string path = "/p";
  AppendArgsToPath("&x=1", path);
  EXPECT_EQ(path, "/p?x=1");
  std::string withSession = "dl/session-abc/setup.exe";
  EXPECT_EQ(ExtractSession(withSession), "abc");
  EXPECT_EQ(withSession, "dl/setup.exe");
  EXPECT_EQ(ReplaceParameterConversion("id___42"), "id=42");
}

TEST(WebLinks, RequestLineDecodedInPlaceAndControlBytesNeverMade) {
  std::string line = "GET /xx003GBGCGD HTTP/1.1\r\nHost: x\r\n";
  std::string text, signature;
  WebLinkDecrypt(line.data(), int(line.find("\r\n")), text, signature);
  EXPECT_EQ(line, "GET /abc HTTP/1.1        \r\nHost: x\r\n");
  EXPECT_EQ(text, "");
  // A marker that would decode to CR LF stays as it came.
  std::string evil = "GET /xx002AN" "AK HTTP/1.1\r\n";
  const std::string before = evil;
  WebLinkDecrypt(evil.data(), int(evil.find("\r\n")), text, signature);
  EXPECT_EQ(evil, before);
  // A signed link: text up to and including the mark, and its signature.
  std::string signedLine = "GET /a?ZURLKEY=sig%3D HTTP/1.1\r\n";
  WebLinkDecrypt(signedLine.data(), int(signedLine.find("\r\n")), text, signature);
  EXPECT_EQ(text, "a?ZURLKEY=");
  EXPECT_EQ(signature, "sig=");
}

TEST(WebFiles, KindsByExtension) {
  struct Case {
    const char* path;
    int kind;
  } cases[] = {{"report.Html", 0}, {"x", 11}, {"x.tar", 11}, {"page.qsl", 4}, {"a.GIF", 1}, {"a.png", 2},
               {"s.css", 3},       {"d.wml", 6}, {"e.exe", 8},  {"f.pdf", 10},   {"g.zip", 12}, {"h.js", 13},
               {"i.txt", 14},      {"j.apk", 15}, {"merrow-soe", 17}};
  for (const Case& c : cases) EXPECT_EQ(WebFileType(c.path, nullptr), c.kind) << c.path;
  EXPECT_TRUE(IsServerOnlyObject("server.qob"));
  EXPECT_TRUE(GetWebLocalFileName("install/qob/server.qob", false).empty());
  EXPECT_TRUE(GetWebLocalFileName("/etc/passwd", false).empty());
  EXPECT_EQ(HttpDateText(784111777, false), "Sun, 6 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDateText(784111777, true), "Sun, 6-Nov-1994 08:49:37 GMT");
}

TEST(HeaderParsers, DatesInEveryForm) {
  struct Case {
    const char* text;
    int y, mo, d, h, mi, s, zone;
  } cases[] = {
      {"Tue, 3 Jun 2008 11:05:30 +0200", 2008, 6, 3, 11, 5, 30, 200},
      {"Tue, 3 Jun 08 11:05 -0500", 2008, 6, 3, 11, 5, 0, -500},
      {"3 Jun 71", 1971, 6, 3, 0, 0, 0, 0},
      {"3 Jun 70", 2070, 6, 3, 0, 0, 0, 0},
      {"12/31/2020 10:00", 2020, 12, 31, 10, 0, 0, 0},
      {"31/12/2020", 2020, 12, 31, 0, 0, 0, 0},
      {"5/6/2020", 2020, 5, 6, 0, 0, 0, 0},
      {"2020-01-05 09:30:00", 2020, 1, 5, 9, 30, 0, 0},
      {"Sun Jan 5 09:30:00 2020", 2020, 1, 5, 9, 30, 0, 0},
      {"Sun, 6 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37, 0},
      {"6 Nov 1994 10:30 pm", 1994, 11, 6, 22, 30, 0, 0},
      {"6 Nov 1994 10:30 EST", 1994, 11, 6, 10, 30, 0, -500},
  };
  for (const Case& c : cases) {
    DateM4TimeZoneRec r;
    const char* cursor = c.text;
    ASSERT_EQ(date_time(&cursor, &r), 1) << c.text;
    EXPECT_EQ(std::vector<int>({r.year, r.month, r.day, r.hour, r.minute, r.second, r.zone}),
              std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.zone}))
        << c.text;
  }
  int h, m, s;
  int32_t z;
  const char* t = "12:15 am";
  ASSERT_EQ(getTime(&t, &h, &m, &s, &z), 1);
  EXPECT_EQ(h, 0);
  t = "12:15 pm";
  ASSERT_EQ(getTime(&t, &h, &m, &s, &z), 1);
  EXPECT_EQ(h, 12);
  t = "9:5";
  EXPECT_EQ(getTime(&t, &h, &m, &s, &z), 0);
  t = "9.05";
  EXPECT_EQ(getTime(&t, &h, &m, &s, &z), 1);
}

TEST(HeaderParsers, ContentTypesAddressesAndUnfoldedLines) {
  ContentType ct;
  const char* cursor = "text/plain; charset=\"utf-8\"; name=a.txt";
  ASSERT_TRUE(get_ContentType(&cursor, &ct));
  EXPECT_EQ(ct.type, HdrToken("text"));
  EXPECT_EQ(ct.subtype, HdrToken("plain"));
  EXPECT_STREQ(ct.charset, "utf-8");
  EXPECT_STREQ(ct.name, "a.txt");
  ContentType vendor;
  cursor = "application/vnd.ms-excel; name=x.xls";
  ASSERT_TRUE(get_ContentType(&cursor, &vendor));
  EXPECT_STREQ(vendor.name, "x.xls");
  ContentType none;
  cursor = "text plain";
  EXPECT_FALSE(get_ContentType(&cursor, &none));
  ContentType form;
  cursor = "application/x-www-form-urlencoded";
  ASSERT_TRUE(get_ContentType(&cursor, &form));
  EXPECT_EQ(form.subtype, HdrToken("x-www-form-urlencoded"));

  std::vector<std::string> list;
  cursor = "Team: a@x.org, \"B\" <b@y.org>;, c@z.org, ?bad";
  EXPECT_EQ(addresses(&cursor, 1, &list), 1);
  EXPECT_EQ(list, (std::vector<std::string>{"a@x.org", "b@y.org", "c@z.org"}));

  const std::string text = "Subject: one\r\n\ttwo\r\nX: y\r\n\r\n";
  byte_stream stream;
  stream.next = reinterpret_cast<const unsigned char*>(text.data());
  stream.count = int(text.size());
  std::vector<char> buffer;
  ASSERT_GE(get_line(&stream, 0, true, buffer, nullptr), 0);
  EXPECT_STREQ(buffer.data(), "Subject: one two");
  ASSERT_GE(get_line(&stream, 0, true, buffer, nullptr), 0);
  EXPECT_STREQ(buffer.data(), "X: y");
}

TEST(FormatScanner, ConversionsAndStops) {
  int32_t a = -1, b = -1;
  EXPECT_EQ(parsef("+OK 3 1200", "+OK %d %d", &a, &b), 2);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(3, 1200));
  EXPECT_EQ(parsef("+OK", "+OK %d %d", &a, &b), 2);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(0, 0));
  a = 7;
  EXPECT_EQ(parsef("-ERR", "+OK %d %d", &a, &b), 0);
  EXPECT_EQ(a, 7);
  char word[64];
  EXPECT_EQ(parsef("<abc.123>", "<%s>", word), 1);
  EXPECT_STREQ(word, "abc.123");
  EXPECT_EQ(parsef("=25L", "=%dL", &a), 1);
  EXPECT_EQ(a, 25);
  EXPECT_EQ(parsef("=25", "=%dL", &a), 1);
  EXPECT_EQ(parsef("123456", "%3d", &a), 1);
  EXPECT_EQ(a, 123);
  EXPECT_EQ(parsef("Ff10", "%x", &a), 1);
  EXPECT_EQ(a, 65296);
}

TEST(WebSessions, IdentifiersKeysCapAndRelease) {
  m4session* s = CreateWebSession();
  const std::string id = WebSessionIdText(s);
  EXPECT_EQ(id.size(), 44u);
  for (size_t i = 0; i < id.size(); i++) {
    if (i % 9 == 8) EXPECT_EQ(id[i], '-') << id;
    else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::islower(id[i])) << id;
  }
  for (uint32_t k : s->key_numbers) EXPECT_LE(k, 2147483647u);
  EXPECT_EQ(FindWebSession(id), s);
  ReleaseWebSession(s);
  ReleaseWebSession(s);
  // At the cap, a new session drops the longest-idle one not in use.
  SetWebSessionCap(WebSessionCount() + 1);
  m4session* held = CreateWebSession();  // in use: never dropped
  m4session* third = CreateWebSession();
  EXPECT_EQ(FindWebSession(id), nullptr);
  EXPECT_EQ(FindWebSession(WebSessionIdText(held)), held);
  ReleaseWebSession(held);
  ReleaseWebSession(held);
  ReleaseWebSession(third);
  SetWebSessionCap(100000);
  std::set<int32_t> magic;
  for (int i = 0; i < 100; i++) {
    const int32_t m = getNewMagicNumber(0);
    EXPECT_GT(m, 0);
    magic.insert(m);
  }
  EXPECT_EQ(magic.size(), 100u);
}

// One address makes at most an eighth of the cap (at least 16) of
// sessions: past it the address's own longest-idle session goes, and the
// sessions of other addresses stay, however many the flood makes.
TEST(WebSessions, AFloodFromOneAddressDropsOnlyItsOwnSessions) {
  SetWebSessionCap(160);
  m4session* other = CreateWebSession(nullptr, "192.0.2.7");
  const std::string otherId = WebSessionIdText(other);
  ReleaseWebSession(other);
  std::vector<std::string> flood;
  for (int i = 0; i < 400; i++) {
    m4session* s = CreateWebSession(nullptr, "192.0.2.66");
    flood.push_back(WebSessionIdText(s));
    ReleaseWebSession(s);
  }
  int kept = 0;
  for (const std::string& id : flood) {
    m4session* s = FindWebSession(id);
    if (!s) continue;
    kept++;
    ReleaseWebSession(s);
  }
  EXPECT_EQ(kept, 20);
  m4session* found = FindWebSession(otherId);
  EXPECT_EQ(found, other);
  if (found) ReleaseWebSession(found);
  SetWebSessionCap(100000);
}

// The kept contexts give HMAC-SHA256 under each key, whichever key the
// thread used last, and again on every later call (each call starts over
// with the key the context holds).
TEST(WebSessions, RunKeyMacsAreHmacSha256UnderTheirOwnKey) {
  unsigned char first[32], second[32];
  for (int i = 0; i < 32; i++) {
    first[i] = static_cast<unsigned char>(i);
    second[i] = 0xA5;
  }
  struct Case {
    const unsigned char* key;
    std::string message, mac;
  } cases[] = {
      {first, "Basic VTE6QmVuY2gtUGFzcw==", "a530f6bc96912c58914f70d016073278d7489d54a6ed9ddeac08bfb0bdbfd49c"},
      {second, "Basic VTE6QmVuY2gtUGFzcw==", "3b8cebe9d35f5e33217bbe48b61441ee7cc8c05ff7b7d98518ffa4e82cf1783a"},
      {first, "", "d38b42096d80f45f826b44a9d5607de72496a415d3f4a1a8c88e3bb9da8dc1cb"},
      {second, "", "4ca4726a232e3a8c75117ce5ee59a0a4992a9aedbfe4a74ec9e7374fff84593f"},
  };
  for (int round = 0; round < 2; round++) {
    for (const Case& c : cases) {
      unsigned char mac[32];
      WebRunKeyMac(c.key, c.message.data(), c.message.size(), mac);
      std::string hex;
      for (unsigned char b : mac) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
      }
      EXPECT_EQ(hex, c.mac) << "round " << round << ": " << c.message;
    }
  }
}

TEST(WebSessions, EachBasicHeaderHasARecordOfItsOwnAsked) {
  // The record of a header asked again, after others of the same length or
  // differing in one byte, is its own each time.
  const std::string headers[] = {"Basic VTE6QmVuY2gtUGFzcw==", "Basic VTE6QmVuY2gtUGFzcx==", "basic VTE6QmVuY2gtUGFzcw=="};
  std::vector<std::string> first;
  for (const std::string& h : headers) first.push_back(WebAuthRecordText(h));
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 3u);
  for (int round = 0; round < 2; round++)
    for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(WebAuthRecordText(headers[i]), first[i]) << headers[i];
      EXPECT_EQ(WebAuthRecordText(headers[i]), first[i]) << headers[i];
      EXPECT_EQ(first[i].rfind("basic-hmac ", 0), 0u) << first[i];
    }
  EXPECT_EQ(WebAuthRecordText("Bearer abc"), "Bearer abc");
  EXPECT_EQ(WebAuthRecordText(""), "");
}

// Finds and releases of one session on several threads at once, with the
// clean-up running meanwhile: every use is counted and ended, so the
// session in use is never dropped and is idle again at the end; a Basic
// record of another login finds nothing.
TEST(WebSessions, UsesOfOneSessionOnManyThreadsAreEachCountedAndEnded) {
  m4session* s = CreateWebSession();
  const std::string id = WebSessionIdText(s);
  const std::string auth = WebAuthRecordText("Basic VTE6QmVuY2gtUGFzcw==");
  SetWebSessionAuth(s, auth);
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  // Threads of the program, as the web server's own are: the clean-up
  // logs when it took long, which allocates in the thread's own memory.
  CreatedThreads cleaner, users;
  cleaner.Start([&] {
    while (!done.load()) GarbWebSessions();
  });
  for (int t = 0; t < 4; t++)
    users.Start([&, t] {
      for (int i = 0; i < 20000; i++) {
        m4session* found = (i + t) % 2 ? FindWebSessionWithAuth(auth) : FindWebSession(id);
        if (found != s) wrong++;
        if (FindWebSessionWithAuth(WebAuthRecordText("Basic VTI6QmVuY2gtUGFzcw==")) != nullptr) wrong++;
        ReleaseWebSession(found);
      }
    });
  users.Wait();
  done = true;
  cleaner.Wait();
  EXPECT_EQ(wrong.load(), 0);
  // The creation's own use is the one left.
  EXPECT_EQ(s->in_use_count.load(), 1);
  ReleaseWebSession(s);
  EXPECT_EQ(s->in_use_count.load(), 0);
  EXPECT_TRUE(WebSessionAuthIs(s, auth));
  ReleaseWebSession(FindWebSession(id));
}

TEST(WebSessions, IssuedIdentifiersAreRecognisedAndMakeOneSessionEach) {
  const m4_uuid_t issued = IssueWebSessionId();
  const std::string text = WebSessionIdText(issued);
  m4_uuid_t back{};
  ASSERT_TRUE(WebSessionIdIssued(text, &back));
  EXPECT_EQ(std::memcmp(back.bytes, issued.bytes, 20), 0);
  // Any changed digit (time, random part or MAC), a lower-case or a
  // misplaced dash, a wrong length: not ours.
  for (size_t at : {size_t(1), size_t(12), size_t(40)}) {
    std::string changed = text;
    changed[at] = changed[at] == '0' ? '1' : '0';
    EXPECT_FALSE(WebSessionIdIssued(changed, nullptr)) << changed;
  }
  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower != text) {
    EXPECT_FALSE(WebSessionIdIssued(lower, nullptr));
  }
  EXPECT_FALSE(WebSessionIdIssued(text.substr(1) + "0", nullptr));
  EXPECT_FALSE(WebSessionIdIssued(text + "0", nullptr));
  // Two requests making its session: the second finds the first's.
  m4session* first = CreateWebSession(&issued);
  m4session* second = CreateWebSession(&issued);
  EXPECT_EQ(first, second);
  EXPECT_EQ(WebSessionIdText(first), text);
  ReleaseWebSession(first);
  ReleaseWebSession(second);
}

TEST(WebSessions, ASessionidArgumentOnlySelectsTheSlotOfTheBrowsersOwnSession) {
  TarnoTestRuntimeInit();
  m4session* mine = CreateWebSession();
  m4session* other = CreateWebSession();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  SetSlotUsage(slot, kSlotHttp);
  const int32_t number = NewSessionId();
  SetSlotSessionId(slot, number, "test");
  const int32_t magic = getNewMagicNumber(0);
  SetSlotWebIdentity(slot, magic, mine->uuid.bytes);
  const std::string args = "?sessionid=" + std::to_string(magic);
  SetThreadCurrentWebSession(mine);
  EXPECT_EQ(GetWebSessionId(args), number);
  EXPECT_EQ(GetWebSessionId(""), number);
  SetThreadCurrentWebSession(other);
  EXPECT_EQ(GetWebSessionId(args), -1);
  SetThreadCurrentWebSession(nullptr);
  EXPECT_EQ(GetWebSessionId(args), -1);
  EXPECT_EQ(GetWebSessionId("?sessionid=0"), 0);
  SetSlotUsage(slot, kSlotFree);
  ReleaseWebSession(mine);
  ReleaseWebSession(other);
}

TEST(WebSessions, AWebSlotGetsItsNumberMagicAndTheBrowsersSessionAndIdleOnesExpire) {
  TarnoTestRuntimeInit();
  m4session* mine = CreateWebSession();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  const m4_slot_id own = GetThreadSlotno();
  SetThreadSlotno(slot);
  SetThreadCurrentWebSession(mine);
  const int32_t number = SetWebClArr(-1);
  EXPECT_GT(number, 0);
  EXPECT_EQ(SlotUsage(slot), kSlotHttp);
  EXPECT_EQ(SlotCompany(slot), 1);
  EXPECT_EQ(GetWebSessionId(""), number);  // found by the browser's session
  SetThreadCurrentWebSession(nullptr);
  SetThreadSlotno(own);
  SetSlotUsage(slot, kSlotFree);
  // The clean-up keeps a session in use, a fresh one and one never used.
  {
    std::lock_guard<std::mutex> lock(mine->mutex);
    const int64_t timeout = int64_t(mine->timeout_minutes) * 60000;
    const int64_t used = mine->last_use_ms;
    EXPECT_TRUE(FilterTimeOutSessions(mine, used + timeout + 1));  // still in use
    mine->in_use_count = 0;
    EXPECT_TRUE(FilterTimeOutSessions(mine, used + timeout));
    EXPECT_FALSE(FilterTimeOutSessions(mine, used + timeout + 1));
    mine->last_use_ms = 0;
    EXPECT_TRUE(FilterTimeOutSessions(mine, used + timeout + 1));
    mine->last_use_ms = used;
    mine->in_use_count = 1;
  }
  ReleaseWebSession(mine);
}

// A server with a web port has one web slot without socket for callers
// not logged in, made once; it is no user's login.
TEST(WebSessions, AServerWithAWebPortHasOneAnonymousWebSlot) {
  TarnoTestRuntimeInit();
  SetWebServerSession(0);
  const int savedPort = gbasep->cmd.httpPort;
  gbasep->cmd.httpPort = 0;
  InitCompany(nullptr);
  EXPECT_EQ(WebServerSession(), 0);  // no web port: no slot
  gbasep->cmd.httpPort = 8080;
  InitCompany(nullptr);
  const int32_t anonymous = WebServerSession();
  ASSERT_GT(anonymous, 0);
  const m4_slot_id slot = FindSlot(anonymous);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(SlotUsage(slot), kSlotHttp);
  EXPECT_FALSE(IsServedWebSlot(slot));
  InitCompany(nullptr);  // a reopen keeps it
  EXPECT_EQ(WebServerSession(), anonymous);
  gbasep->cmd.httpPort = savedPort;
  SetSlotUsage(slot, kSlotFree);
  SetWebServerSession(0);
}

// Received cookies: pieces of the Cookie header with name and value, found
// without regard to case; form bodies answer arguments the query lacks.
TEST(WebRequestState, CookiesAndArgumentsOfTheServedRequest) {
  hstring value;
  GetCookie(H("theme"), value);  // no request: nothing, logged
  EXPECT_EQ(value.length(), 0);
  ServedRequest request;
  request.args = "id=42&name=a+b%21&q=&quot;x&quot;";
  request.headers = {{"Cookie", "ZSESSION=A; theme=dark; flag; =x; empty= ;  spaced  =  v  "}};
  request.raw_post_data = "q=fromform&extra=form+value";
  BeginServedRequest(request);
  const struct {
    const char* name;
    const char* value;
  } cookies[] = {{"ZSESSION", "A"}, {"Theme", "dark"}, {"flag", ""}, {"empty", ""}, {"spaced", "v"}};
  for (const auto& c : cookies) {
    GetCookie(H(c.name), value);
    EXPECT_EQ(std::string(value.data() ? value.data() : "", size_t(value.length())), c.value) << c.name;
  }
  auto arg = [&](const char* name) {
    WebGetArg(H(name), value);
    return std::string(value.data() ? value.data() : "", size_t(value.length()));
  };
  EXPECT_EQ(arg("name"), "a b!");
  EXPECT_EQ(arg("q"), "\"x\"");   // screened quotes read as quotes
  EXPECT_EQ(arg("extra"), "");    // not a form body
  EXPECT_EQ(WebGetLongIntArg(H("id")), 42);
  EXPECT_EQ(WebGetLongIntArg(H("name")), 0);
  SetThreadWebPostDataCt("application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(arg("extra"), "form value");
  const auto all = WebGetArguments();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].first, "id");
  EXPECT_EQ(all[4].second, "form+value");
  SetThreadWebPostDataCt("");
  EndServedRequest();
}

// While this thread exports, the database serves no web request.
TEST(WebRequestState, AnExportingThreadLeavesRequestsToTheWebFilesOnly) {
  EXPECT_FALSE(WebDatabaseUnavailable());
  SetThreadIsExporting(1);
  EXPECT_TRUE(WebDatabaseUnavailable());
  SetThreadIsExporting(0);
}

// A location that would split the header block is refused before
// anything is written.
TEST(WebRedirectPages, LocationsWithLineBreaksOrNulAreRefused) {
  for (const std::string& location : {std::string("/a\r\nSet-Cookie: x=1"), std::string("/a\nb"),
                                     std::string("/a\0b", 4)})
    EXPECT_FALSE(SendRedirectPage(-1, location, "", false, false, 302)) << location;
  EXPECT_FALSE(SendRedirectPage(-1, "/shop", "c\r\n", false, true, 302));
}

}  // namespace
