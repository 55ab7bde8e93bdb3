// Following a site's links: the walk stays on the base's scheme, host and
// port, visits each page once, and stops (logged) at its page and byte
// limits.
#include <gtest/gtest.h>

#include <string>

#include "amain/net/netfixture.h"
#include "httpfixture.h"
#include "mail/n4crawl.h"
#include "testenv.h"

using httptest::HttpServer;
using httptest::Reply;
using httptest::Seen;

namespace {

std::string path_of(const Seen& s) {
  size_t a = s.head.find(' ') + 1;
  return s.head.substr(a, s.head.find(' ', a) - a);
}

TEST(Crawl, PageKeysAndLinks) {
  EXPECT_EQ(PageKey("http://h/a/?x=1#y"), "h/a");
  EXPECT_EQ(PageKey("h/a"), "h/a");
  auto links = PageLinks("<a href=\"/x\">x</a> <A HREF='y.html#f'> <a href=z>"
                         " <a href=\"mailto:a@b\"> <a href=\"//other:81/q\"> <a href=\"#top\">",
                         "http://h:8/d/page.html");
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0], "http://h:8/x");
  EXPECT_EQ(links[1], "http://h:8/d/y.html");
  EXPECT_EQ(links[2], "http://h:8/d/z");
  EXPECT_EQ(links[3], "http://other:81/q");
}

TEST(Crawl, StaysOnItsHostAndVisitsEachPageOnce) {
  nettest::start_layer();
  HttpServer other([](const Seen&) { return Reply(200, "elsewhere"); });
  const std::string away = "http://127.0.0.1:" + std::to_string(other.port()) + "/x";
  HttpServer site([&](const Seen& s) {
    const std::string p = path_of(s);
    if (p == "/") return Reply(200, "<a href=\"/a\">a</a><a href=\"" + away + "\">away</a><a href=\"https://127.0.0.1/s\">");
    if (p == "/a") return Reply(200, "<a href=\"b\">b</a><a href=\"/\">home</a><a href=\"/a/\">again</a>");
    return Reply(200, "<a href=\"/a?q=2\">a</a>");
  });
  LogCapture log;
  CrawlResult result = CrawlSite("http://127.0.0.1:" + std::to_string(site.port()) + "/", "", "", CrawlLimits());
  EXPECT_EQ(result.pages.size(), 3u);
  // Another host's page is never asked for (a stray connection from another
  // program probing loopback ports may still reach its listener).
  for (const Seen& s : other.seen()) EXPECT_NE(path_of(s), "/x");
  EXPECT_FALSE(result.cutPages);
  EXPECT_EQ(site.seen().size(), 3u);
  EXPECT_EQ(log.count(" get 127.0.0.1:"), 3) << log.text();
}

TEST(Crawl, StopsAtThePageAndByteLimitsLogged) {
  nettest::start_layer();
  // Every page links to two new ones: an endless site.
  HttpServer site([](const Seen& s) {
    const std::string p = path_of(s);
    return Reply(200, std::string(1000, ' ') + "<a href=\"" + p + "0\"></a><a href=\"" + p + "1\"></a>");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(site.port()) + "/p";
  {
    LogCapture log;
    CrawlLimits limits;
    limits.maxPages = 7;
    CrawlResult result = CrawlSite(base, "", "", limits);
    EXPECT_EQ(result.pages.size(), 7u);
    EXPECT_TRUE(result.cutPages);
    EXPECT_EQ(log.count("stopped after 7 pages"), 1) << log.text();
  }
  {
    LogCapture log;
    CrawlLimits limits;
    limits.maxBytes = 3500;
    CrawlResult result = CrawlSite(base, "", "", limits);
    EXPECT_TRUE(result.cutBytes);
    EXPECT_LE(result.pages.size(), 4u);
    EXPECT_EQ(log.count("bytes of"), 1) << log.text();
  }
}

}  // namespace
