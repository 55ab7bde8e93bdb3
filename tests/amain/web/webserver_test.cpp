// The web server of the tarno binary, over loopback: files from the web
// folders with their exact headers and the session cookie, keep-alive and
// closing, 304, gzip and its cache, chunked pages, template pages with a
// script routine, redirects, refusals of paths that leave the folders,
// malformed requests, package extras and the command-line link decoder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "testenv.h"
#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "base/hstring.h"
#include "files/f4archive.h"
#include "values/m4textsearch.h"
#include "procfixture.h"
#include "amain/web/gunzip.h"
#include "web/h4qaextras.h"
#include "web/h4session.h"
#include "web/h4weblink.h"

using namespace nettest;
using namespace procfix;
using webtest::Gunzip;

namespace {

struct ServedReply {
  std::string status;  // the status line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string head;  // the header block as received
  std::string body;  // chunks joined
  std::vector<size_t> chunks;
  bool ok = false;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::string();
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& [k, v] : headers) n += strcasecmp(k.c_str(), name.c_str()) == 0;
    return n;
  }
};

// Reads one reply (Content-Length, chunked, or to the end) from fd.
class ServedConn {
 public:
  explicit ServedConn(int port) : fd_(connect_to(port)) {}
  ~ServedConn() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  void Send(const std::string& bytes) { send_all(fd_, bytes); }
  ServedReply Get(const std::string& target, const std::string& extra = "", bool head304 = false) {
    Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n");
    return Read(head304);
  }
  ServedReply Read(bool noBody = false) {
    ServedReply r;
    if (!Fill("\r\n\r\n")) return r;
    const size_t end = buf_.find("\r\n\r\n");
    r.head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    size_t at = r.head.find("\r\n");
    r.status = r.head.substr(0, at);
    while (at + 2 < r.head.size() - 2) {
      const size_t next = r.head.find("\r\n", at + 2);
      const std::string line = r.head.substr(at + 2, next - at - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        if (!v.empty() && v[0] == ' ') v.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), v);
      }
      at = next;
    }
    if (noBody || r.status.find(" 304") != std::string::npos) {
      r.ok = true;
      return r;
    }
    if (r.header("Transfer-Encoding") == "chunked") {
      for (;;) {
        if (!Fill("\r\n")) return r;
        const size_t lineEnd = buf_.find("\r\n");
        const size_t n = std::stoul(buf_.substr(0, lineEnd), nullptr, 16);
        buf_.erase(0, lineEnd + 2);
        if (!FillBytes(n + 2)) return r;
        if (n == 0) {
          buf_.erase(0, 2);
          break;
        }
        r.chunks.push_back(n);
        r.body += buf_.substr(0, n);
        buf_.erase(0, n + 2);
      }
    } else if (!r.header("Content-Length").empty()) {
      const size_t n = std::stoul(r.header("Content-Length"));
      if (!FillBytes(n)) return r;
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else {
      while (Recv()) {
      }
      r.body = buf_;
      buf_.clear();
    }
    r.ok = true;
    return r;
  }
  // True when the server closed the connection within ms.
  bool Closed(int ms) { return buf_.empty() && closed_within(fd_, ms); }

 private:
  // Waits for the server's next bytes as long as only a hang takes: a
  // sanitized server on a busy machine took over ten seconds for its first
  // page, and a reply read late would be taken for the next request's.
  bool Recv() {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, size_t(n));
    return true;
  }
  bool Fill(const char* text) {
    while (buf_.find(text) == std::string::npos)
      if (!Recv()) return false;
    return true;
  }
  bool FillBytes(size_t n) {
    while (buf_.size() < n)
      if (!Recv()) return false;
    return true;
  }
  int fd_;
  std::string buf_;
};

// One server for the suite, on a folder with web files and a routine.
class WebServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempFolder();
    const std::string d = dir_->path();
    for (const char* f : {"web", "web/css", "web/js", "webcust", "qsl", "qslcust", "updateclients", "outside"})
      ASSERT_EQ(mkdir((d + "/" + f).c_str(), 0755), 0);
    WriteFile(d + "/qslcust/datadef.qsl", "SOURCEFILE(\"qsl\", 0);\n");
    WriteFile(d + "/qsl/web.qsl",
          "GLOBAL PROCEDURE ShowBasket()\nBEGIN\n  WebOutString(\"<b id=\\\"basket\\\">3 apples</b>\");\n"
          "  SetCookie(\"theme\", \"dark\", 0);\n  RETURN;\nEND;\n"
          "GLOBAL PROCEDURE ShowGone()\nBEGIN\n  WebOutString(\"gone\");\n  SetHTTPResponseStatus(410);\n"
          "  RETURN;\nEND;\n");
    WriteFile(d + "/web/gone.htm", "<p>$QSL ShowGone</p>");
    WriteFile(d + "/web/css/site.css", "body { color: red }\n");
    WriteFile(d + "/web/logo.txt", "from web\n");
    WriteFile(d + "/webcust/logo.txt", "from webcust\n");
    WriteFile(d + "/web/page.htm",
          "<html><body><p>$QSL  ShowBasket</p><p>$QSL Missing</p>[$MAILNUMBER|$to_field|$MAIL|$5|$ |$SESSIONID]"
          "</body></html>");
    WriteFile(d + "/web/plain.htm", "<html>no markers</html>");
    WriteFile(d + "/web/big.htm", "<html>" + std::string(40000 - 13, 'x') + "</html>");
    std::string zip;
    for (int i = 0; i < 5000; i++) zip += "line " + std::to_string(i) + " of a packed download\n";
    WriteFile(d + "/web/pack.zip", zip);
    WriteFile(d + "/outside/secret.txt", "secret\n");
    ASSERT_EQ(symlink((d + "/outside/secret.txt").c_str(), (d + "/web/escape.txt").c_str()), 0);
    ASSERT_EQ(symlink((d + "/outside").c_str(), (d + "/web/escdir").c_str()), 0);
    ASSERT_EQ(symlink((d + "/web/logo.txt").c_str(), (d + "/web/inside.txt").c_str()), 0);
    std::string archive;
    AppendFileToQA("docs/readme.txt", "hello from the package", &archive);
    WriteFile(d + "/updateclients/linux.qa", archive);
    ListeningProcess server = StartWebServer(*dir_, &web_, {"--http-threads=2"});
    server_ = server.process.release();
    ASSERT_TRUE(server.listening) << server.failures;
  }
  static void TearDownTestSuite() {
    if (server_) server_->Stop(SIGTERM, 10000);
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  static std::string Log() { return ReadWholeFile(dir_->file("tarno.log")); }
  static TempFolder* dir_;
  static TarnoProcess* server_;
  static int web_;
};

TempFolder* WebServer::dir_ = nullptr;
TarnoProcess* WebServer::server_ = nullptr;
int WebServer::web_ = 0;

const char kDate[] = R"(Date: \w{3}, \d{1,2} \w{3} \d{4} \d\d:\d\d:\d\d GMT\r\n)";
const char kCookie[] =
    R"(Set-Cookie: ZSESSION=[0-9A-F]{8}-[0-9A-F]{8}-[0-9A-F]{8}-[0-9A-F]{8}-[0-9A-F]{8};Comment=Session ID;Path=/;HttpOnly;SameSite=Lax;\r\n)";

// A file starts no session (a style sheet, a picture); a page does, and a
// later request with its cookie keeps it.
TEST_F(WebServer, AFileHasItsExactHeaderAndAPageStartsTheSessionWhichASecondRequestKeeps) {
  ServedConn c(web_);
  ServedReply r = c.Get("/css/site.css");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(std::regex_match(r.head, std::regex(std::string("HTTP/1\\.1 200\r\n") + kDate +
                                                   "Content-Type: text/css\r\nContent-Length: 20\r\n"
                                                   "Last-Modified: [^\r]+ GMT\r\nConnection: keep-alive\r\n\r\n")))
      << r.head;
  EXPECT_EQ(r.body, "body { color: red }\n");
  EXPECT_EQ(c.Get("/logo.txt").count("Set-Cookie"), 0);
  ServedReply page = c.Get("/plain.htm");
  EXPECT_TRUE(std::regex_search(page.head, std::regex(std::string("\r\n") + kCookie))) << page.head;
  const std::string cookie = page.header("Set-Cookie").substr(0, page.header("Set-Cookie").find(';'));
  // The same connection, with the cookie: no new session.
  ServedReply again = c.Get("/logo.txt", "Cookie: theme=x; " + cookie + "\r\n");
  EXPECT_EQ(again.status, "HTTP/1.1 200");
  EXPECT_EQ(again.count("Set-Cookie"), 0) << again.head;
  // webcust wins over web; a link that stays inside the folder is served.
  EXPECT_EQ(again.body, "from webcust\n");
  EXPECT_EQ(c.Get("/inside.txt").body, "from web\n");
}

// Small files and template pages are kept between requests, yet an edit
// is served at the next request: rewritten in place with the same size,
// replaced by another file under the name, grown, or emptied.
TEST_F(WebServer, AnEditedFileOrPageIsServedNewAtTheNextRequest) {
  const std::string d = dir_->path();
  WriteFile(d + "/web/edited.txt", "first");
  WriteFile(d + "/web/edited.htm", "<p>first</p>");
  ServedConn c(web_);
  ASSERT_EQ(c.Get("/edited.txt").body, "first");
  ASSERT_EQ(c.Get("/edited.htm").body, "<p>first</p>");
  struct Edit {
    const char* what;
    bool replace;  // a new file moved over the old one
    std::string bytes;
  };
  const Edit edits[] = {
      {"rewritten with the same size", false, "other"},
      {"replaced by another file", true, "third"},
      {"grown", false, std::string(3000, 'g')},
      {"grown past the files held in memory", false, std::string(70000, 'h')},
      {"shrunk back into them", false, std::string(5000, 's')},
      {"emptied", false, ""},
  };
  for (const Edit& e : edits) {
    for (const char* name : {"edited.txt", "edited.htm"}) {
      const std::string body = std::string(name).find(".htm") != std::string::npos ? "<p>" + e.bytes + "</p>" : e.bytes;
      const std::string path = d + "/web/" + name;
      if (e.replace) {
        WriteFile(path + ".new", body);
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
      } else {
        WriteFile(path, body);
      }
      ServedReply r = c.Get(std::string("/") + name);
      EXPECT_EQ(r.status, "HTTP/1.1 200") << e.what << " " << name;
      EXPECT_EQ(r.body, body) << e.what << " " << name;
      // (A long page goes out in chunks, without a length.)
      if (r.header("Transfer-Encoding").empty()) {
        EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size())) << e.what << " " << name;
      }
    }
  }
}

// Which folder holds a path is kept between requests, yet a file added,
// removed or moved in "webcust" or "web" (or in a folder below them) is
// found anew at the next request.
TEST_F(WebServer, AFileAddedRemovedOrMovedInTheFoldersIsFoundAnewAtTheNextRequest) {
  const std::string d = dir_->path();
  WriteFile(d + "/web/found.txt", "in web");
  ServedConn c(web_);
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* path;
    const char* body;  // null: not found
  };
  const Step steps[] = {
      {"served from web", [] {}, "/found.txt", "in web"},
      {"added to webcust", [&] { WriteFile(d + "/webcust/found.txt", "in webcust"); }, "/found.txt", "in webcust"},
      {"removed from webcust", [&] { ASSERT_EQ(unlink((d + "/webcust/found.txt").c_str()), 0); }, "/found.txt",
       "in web"},
      {"removed from web", [&] { ASSERT_EQ(unlink((d + "/web/found.txt").c_str()), 0); }, "/found.txt", nullptr},
      {"missing folder", [] {}, "/fresh/deep.txt", nullptr},
      {"folder and file made",
       [&] {
         ASSERT_EQ(mkdir((d + "/web/fresh").c_str(), 0755), 0);
         WriteFile(d + "/web/fresh/deep.txt", "deep");
       },
       "/fresh/deep.txt", "deep"},
      {"folder renamed", [&] { ASSERT_EQ(rename((d + "/web/fresh").c_str(), (d + "/web/moved").c_str()), 0); },
       "/fresh/deep.txt", nullptr},
      {"under its new name", [] {}, "/moved/deep.txt", "deep"},
      {"made in webcust below a missing folder",
       [&] {
         ASSERT_EQ(mkdir((d + "/webcust/moved").c_str(), 0755), 0);
         WriteFile(d + "/webcust/moved/deep.txt", "deeper");
       },
       "/moved/deep.txt", "deeper"},
  };
  for (const Step& s : steps) {
    s.change();
    ServedReply r = c.Get(s.path);
    if (s.body) {
      EXPECT_EQ(r.status, "HTTP/1.1 200") << s.what;
      EXPECT_EQ(r.body, s.body) << s.what;
    } else {
      EXPECT_EQ(r.status, "HTTP/1.1 404") << s.what;
    }
  }
}

// The HTTP threads each read the folders' changes as their requests
// begin: a change is found anew at the next request of one connection
// while another connection keeps the other thread asking meanwhile.
TEST_F(WebServer, AChangeIsFoundAtTheNextRequestWhileAnotherConnectionAsksMeanwhile) {
  const std::string d = dir_->path();
  WriteFile(d + "/web/busy.txt", "in web");
  std::atomic<bool> stop{false};
  std::string failed;
  std::thread other([&] {
    ServedConn busy(web_);
    while (!stop.load() && failed.empty()) {
      const ServedReply r = busy.Get("/logo.txt");
      if (r.body != "from webcust\n") failed = r.head + r.body;
    }
  });
  ServedConn c(web_);
  for (int round = 0; round < 60; round++) {
    const bool inCust = round % 2 == 0;
    if (inCust) WriteFile(d + "/webcust/busy.txt", "in webcust");
    else EXPECT_EQ(unlink((d + "/webcust/busy.txt").c_str()), 0);
    const ServedReply r = c.Get("/busy.txt");
    EXPECT_EQ(r.body, inCust ? "in webcust" : "in web") << "round " << round;
    if (r.body != (inCust ? "in webcust" : "in web")) break;
  }
  stop = true;
  other.join();
  EXPECT_EQ(failed, "");
}

TEST_F(WebServer, ConnectionCloseAnswersHttp10AndCloses) {
  ServedConn c(web_);
  ServedReply r = c.Get("/logo.txt", "Connection: close\r\n");
  EXPECT_EQ(r.status, "HTTP/1.0 200");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.Closed(5000));
  // HTTP/1.0 with gzip accepted: no compression, a Content-Length.
  ServedConn old(web_);
  old.Send("GET /big.htm HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n");
  ServedReply big = old.Read();
  EXPECT_EQ(big.status, "HTTP/1.0 200");
  EXPECT_EQ(big.header("Content-Length"), "40000");
  EXPECT_EQ(big.header("Content-Encoding"), "");
  EXPECT_EQ(big.body.size(), 40000u);
}

TEST_F(WebServer, IfModifiedSinceAnswers304WithDateAndExpiresOnly) {
  ServedConn c(web_);
  ServedReply r = c.Get("/logo.txt", "If-Modified-Since: Sun, 6 Nov 2044 08:49:37 GMT\r\n");
  EXPECT_TRUE(std::regex_match(r.head, std::regex(std::string("HTTP/1\\.1 304\r\n") + kDate +
                                                   "Expires: [^\r]+ GMT\r\n\r\n")))
      << r.head;
  // The connection goes on after the empty reply.
  EXPECT_EQ(c.Get("/logo.txt", "If-Modified-Since: Sun, 6 Nov 1994 08:49:37 GMT\r\n").status, "HTTP/1.1 200");
}

TEST_F(WebServer, GzipDownloadsComeFromTheirCacheFileWhichFollowsTheFile) {
  const std::string file = dir_->file("web/pack.zip");
  const std::string cache = dir_->file("web/.webcache/pack.zip.0.gz");
  ServedConn c(web_);
  ServedReply r = c.Get("/pack.zip", "Accept-Encoding: gzip, deflate\r\n");
  EXPECT_EQ(r.header("Content-Encoding"), "gzip");
  EXPECT_EQ(r.header("Content-Type"), "application/zip");
  EXPECT_EQ(Gunzip(r.body), ReadWholeFile(file));
  struct stat st {};
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(st.st_size));
  // A changed file gets a new cache file.
  sleep(1);
  WriteFile(file, "changed content\n");
  ServedReply changed = c.Get("/pack.zip", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(Gunzip(changed.body), "changed content\n");
  // Without gzip the file itself.
  EXPECT_EQ(c.Get("/pack.zip").body, "changed content\n");
  // A page over HTTP/1.1 with gzip is chunked and compressed.
  ServedReply page = c.Get("/big.htm", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(page.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(page.header("Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(page.body), ReadWholeFile(dir_->file("web/big.htm")));
}

TEST_F(WebServer, ALongPageIsChunkedFromItsFirstFlushAndAShortOneHasItsLength) {
  ServedConn c(web_);
  ServedReply big = c.Get("/big.htm");
  EXPECT_EQ(big.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(big.header("Content-Length"), "");
  EXPECT_EQ(big.header("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(big.body, ReadWholeFile(dir_->file("web/big.htm")));
  EXPECT_GT(big.chunks.size(), 1u);
  ServedReply plain = c.Get("/plain.htm");
  EXPECT_EQ(plain.header("Content-Length"), "23");
  EXPECT_EQ(plain.body, "<html>no markers</html>");
}

// HEAD gets the header GET would get and no body, whatever sends it: a
// small file, a file from its gzip cache, a long page that goes chunked;
// the next request on the connection is answered as its own.
TEST_F(WebServer, AHeadRequestGetsTheHeaderAlone) {
  const std::string kinds[][2] = {{"/plain.htm", ""}, {"/pack.zip", "Accept-Encoding: gzip\r\n"}, {"/big.htm", ""}};
  for (const auto& [target, extra] : kinds) {
    ServedConn c(web_);
    c.Send("HEAD " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n");
    ServedReply head = c.Read(true);
    EXPECT_EQ(head.status, "HTTP/1.1 200") << target;
    ServedReply next = c.Get("/logo.txt");
    EXPECT_EQ(next.status, "HTTP/1.1 200") << target << "\n" << next.head;
    EXPECT_EQ(next.body, "from webcust\n") << target;
  }
}

TEST_F(WebServer, TemplatePageRunsItsRoutineAndKeepsTheCookieItSetsAfterWriting) {
  ServedConn c(web_);
  ServedReply r = c.Get("/page.htm?mailnumber=3");
  EXPECT_EQ(r.status, "HTTP/1.1 200");
  // Anonymous callers see no mail: the variables are empty.
  EXPECT_EQ(r.body,
            "<html><body><p><b id=\"basket\">3 apples</b></p><p>$QSL Missing</p>[||$MAIL|$5|$ |0]</body></html>");
  // The routine wrote before it set its cookie: the cookie still goes out.
  bool theme = false;
  for (const auto& [k, v] : r.headers) theme |= k == "Set-Cookie" && v == "theme=dark;";
  EXPECT_TRUE(theme) << r.head;
  // A status set after the routine wrote its text is the reply's status.
  ServedReply gone = c.Get("/gone.htm");
  EXPECT_EQ(gone.status, "HTTP/1.1 410");
  EXPECT_EQ(gone.body, "<p>gone</p>");
}

TEST_F(WebServer, EveryKindGetsAHeaderAndSignedLinksAreCheckedWithoutShowingTheExpectedSignature) {
  ServedConn c(web_);
  // A WML deck gets no body from the router, but an answer all the same.
  ServedReply deck = c.Get("/deck.wml");
  EXPECT_EQ(deck.status, "HTTP/1.1 200");
  EXPECT_EQ(deck.header("Content-Type"), "text/vnd.wap.wml");
  EXPECT_EQ(deck.body.rfind("<?xml version=\"1.0\"?>", 0), 0u) << deck.body;
  ServedReply link = c.Get("/logo.txt?ZURLKEY=forged");
  EXPECT_EQ(link.status, "HTTP/1.1 200");
  const std::string log = Log();
  const size_t at = log.find("VerifyHMAC: \"logo.txt?ZURLKEY=\"");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find("FAILED"), std::string::npos) << line;
  EXPECT_EQ(line.find("->"), std::string::npos) << line;
}

TEST_F(WebServer, KvindexMovesPermanently) {
  ServedConn c(web_);
  ServedReply r = c.Get("/shop/kvindex.htm?x=1");
  EXPECT_EQ(r.status, "HTTP/1.1 301");
  EXPECT_EQ(r.header("Location"), "/shop?x=1");
  EXPECT_EQ(r.header("Connection"), "close");
  // A scheme-relative target keeps one '/'.
  ServedConn d(web_);
  EXPECT_EQ(d.Get("//evil.example/kvindex.htm").header("Location"), "/evil.example");
}

TEST_F(WebServer, PathsOutsideTheFoldersAndControlBytesGetTheNotFoundPage) {
  struct Case {
    const char* target;
    const char* shown;  // the path as the page shows it
  } cases[] = {
      {"/../../outside/secret.txt", "outside/secret.txt"},
      {"/escape.txt", "escape.txt"},
      {"/escdir/secret.txt", "escdir/secret.txt"},
      {"/web/%2e%2e/outside/secret.txt", "web/%2e%2e/outside/secret.txt"},
      {"/a%00b.txt", "a%00b.txt"},
      {"/mailnumber/3/a.txt", "mailnumber/3/a.txt"},
      {"/install/qob/server.qob", "install/qob/server.qob"},
      // Screening made entities of the brackets (plain or %-coded): the
      // page shows them as they stand, not escaped a second time, and
      // escapes any other ampersand.
      {"/x<script>.txt", "x&lt;script&gt;.txt"},
      {"/x%3Cb%3E.txt", "x&lt;b&gt;.txt"},
      {"/a&b.txt", "a&amp;b.txt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    ServedConn c(web_);
    ServedReply r = c.Get(k.target);
    EXPECT_EQ(r.status, "HTTP/1.1 404");
    EXPECT_EQ(r.body, std::string("<HTML><HEAD><TITLE>File not found!</TITLE></HEAD><BODY>File not found! ") +
                          k.shown + "</BODY></HTML>\r\n");
    EXPECT_EQ(r.body.find("secret\n"), std::string::npos);
  }
  EXPECT_NE(Log().find("Web file not found: escape.txt"), std::string::npos);
  // A request whose content type is not screened keeps its brackets: the
  // page still shows them as text.
  ServedConn c(web_);
  ServedReply r = c.Get("/x<b>.txt", "Content-Type: application/json\r\n");
  EXPECT_NE(r.body.find("File not found! x&lt;b&gt;.txt</BODY>"), std::string::npos) << r.body;
}

TEST_F(WebServer, BadRequestsAndPollsOnTheWebPortGet400AndAClose) {
  for (const char* bytes : {"NONSENSE\r\n\r\n", "GET /x.txt\r\n\r\n", "pollid2 17 x\r\n\r\n"}) {
    SCOPED_TRACE(bytes);
    ServedConn c(web_);
    c.Send(bytes);
    ServedReply r = c.Read();
    EXPECT_EQ(r.status, "HTTP/1.1 400");
    EXPECT_TRUE(c.Closed(5000));
  }
  EXPECT_NE(Log().find("Got cc polling request on HTTP socket "), std::string::npos);
  // The server still serves.
  ServedConn c(web_);
  EXPECT_EQ(c.Get("/logo.txt").status, "HTTP/1.1 200");
}

TEST_F(WebServer, PackagesCarryTheirExtrasWhichTheArchiveReaderExtracts) {
  ServedConn c(web_);
  ServedReply r = c.Get("/clients/linux.qa", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(r.status, "HTTP/1.1 200");
  EXPECT_EQ(r.header("Content-Encoding"), "");
  TempFolder out;
  WriteFile(out.file("got.qa"), r.body);
  hstring archive, folder;
  archive.copyc(out.file("got.qa").c_str());
  folder.copyc(out.file("x").c_str());
  mkdir(out.file("x").c_str(), 0755);
  EXPECT_TRUE(F4RestoreArchive(folder, archive));
  EXPECT_EQ(ReadWholeFile(out.file("x/docs/readme.txt")), "hello from the package");
  EXPECT_NE(ReadWholeFile(out.file("x/qob/serverip.dat")).find(":" + std::to_string(web_)), std::string::npos);
  struct stat st {};
  EXPECT_EQ(stat(out.file("x/qob/clientfiles.dat").c_str(), &st), 0);
}

int ServedCount(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

std::string ServedCookieOf(const ServedReply& r) {
  const std::string c = r.header("Set-Cookie");
  return c.rfind("ZSESSION=", 0) == 0 ? c.substr(9, c.find(';') - 9) : std::string();
}

// The session log once it holds the end of the connection's n-th request
// (its lines reach the file a moment after the reply).
std::string SessionLogAfter(const std::string& log, const ServedConn& c, int n) {
  sockaddr_in own{};
  socklen_t len = sizeof own;
  getsockname(c.fd(), reinterpret_cast<sockaddr*>(&own), &len);
  const std::string end = ":" + std::to_string(ntohs(own.sin_port)) + "] finished treating http message";
  std::string text;
  for (int waited = 0; waited < 5000; waited += 5) {
    text = ReadWholeFile(log);
    if (ServedCount(text, end) >= n) break;
    usleep(5000);
  }
  return text;
}

TEST_F(WebServer, ASessionIsMadeOnlyWhenItsRequestUsesIt) {
  ServedConn c(web_);
  // A page that uses no session: the reply names a session not made yet.
  const std::string id = ServedCookieOf(c.Get("/plain.htm"));
  ASSERT_EQ(id.size(), 44u);
  const std::string log = dir_->file("web_sessions.log");
  const std::string made = "inserting session uuid = " + SessionIdForLog(id);
  EXPECT_EQ(ServedCount(SessionLogAfter(log, c, 1), made), 0);
  // The browser comes back with it: recognised, no new cookie; a page whose
  // routine runs makes the session of that identifier, once.
  const std::string with = "Cookie: ZSESSION=" + id + "\r\n";
  ServedReply again = c.Get("/logo.txt", with);
  EXPECT_EQ(again.count("Set-Cookie"), 0) << again.head;
  ServedReply page = c.Get("/page.htm", with);
  EXPECT_EQ(page.status, "HTTP/1.1 200");
  EXPECT_EQ(page.count("Set-Cookie: ZSESSION"), 0);
  EXPECT_EQ(ServedCount(SessionLogAfter(log, c, 3), made), 1);
  c.Get("/page.htm", with);
  EXPECT_EQ(ServedCount(SessionLogAfter(log, c, 4), made), 1);
  // The log names the session by a fingerprint, never by the identifier
  // that would log its reader in.
  EXPECT_EQ(ReadWholeFile(log).find(id), std::string::npos);
  // Identifiers this server did not issue name no session: a new one.
  for (std::string forged : {std::string("00000000-00000000-00000000-00000000-00000000"), id, id.substr(0, 43)}) {
    if (forged == id) forged[10] = forged[10] == 'A' ? 'B' : 'A';
    const std::string other = ServedCookieOf(c.Get("/plain.htm", "Cookie: ZSESSION=" + forged + "\r\n"));
    EXPECT_EQ(other.size(), 44u) << forged;
    EXPECT_NE(other, forged);
  }
}

// A login route and a request whose Authorization no session records
// both go to the main thread, which answers them. The login's redirect
// ends its connection; the other connection goes on at an HTTP thread.
TEST_F(WebServer, MainThreadRoutesAreAnsweredThere) {
  auto mark = [](const ServedConn& c) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    EXPECT_EQ(getsockname(c.fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    std::string line = ":";
    line += std::to_string(ntohs(local.sin_port));
    line += "] finished treating http message";
    return line;
  };
  // The connection's "finished treating" lines (written just after each
  // reply), once count are there: whether each came from the main thread
  // (no thread mark).
  auto onMain = [this](const std::string& line, int count) {
    std::string sessions;
    for (int waited = 0; waited < 5000; waited += 20) {
      sessions = ReadWholeFile(dir_->file("web_sessions.log"));
      if (ServedCount(sessions, line) >= count) break;
      usleep(20000);
    }
    std::vector<bool> out;
    for (size_t at = sessions.find(line); at != std::string::npos; at = sessions.find(line, at + 1)) {
      const size_t start = sessions.rfind('\n', at) + 1;
      out.push_back(sessions.substr(start, at - start).find("/THREAD(") == std::string::npos);
    }
    return out;
  };
  {
    ServedConn login(web_);
    const ServedReply r = login.Get("/dologin");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.header("Connection"), "Close") << r.head;
    // The server ends the connection: a further request is not answered.
    login.Send("GET /logo.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    char byte;
    EXPECT_LE(recv(login.fd(), &byte, 1, 0), 0);
    EXPECT_EQ(onMain(mark(login), 1), std::vector<bool>{true});
  }
  ServedConn c(web_);
  const ServedReply r = c.Get("/logo.txt", "Authorization: Basic dXNlcjpwdw==\r\n");
  EXPECT_TRUE(r.ok);
  EXPECT_NE(r.status, "");
  EXPECT_EQ(c.Get("/logo.txt").body, "from webcust\n");
  EXPECT_EQ(onMain(mark(c), 2), (std::vector<bool>{true, false}));
  // Each request's first line is kept as well: the handed-over one's from
  // the HTTP thread that took it and from the main thread.
  std::string started = mark(c);
  started.replace(started.find("finished treating"), 17, "starting to treat");
  std::vector<bool> starts = onMain(started, 3);
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<bool>{false, false, true}));
}

TEST_F(WebServer, ALargeFileArrivesWholeToASlowReaderAndTheConnectionGoesOn) {
  std::string big;
  for (int i = 0; big.size() < (12u << 20); i++) big += "block " + std::to_string(i) + " of a large download\n";
  WriteFile(dir_->file("web/large.bin"), big);
  ServedConn c(web_);
  c.Send("GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The reader takes nothing for a while: the server's socket fills and its
  // sender waits until it can write again.
  usleep(300000);
  ServedReply r = c.Read();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(big.size()));
  EXPECT_TRUE(r.body == big) << r.body.size();
  EXPECT_EQ(c.Get("/logo.txt").body, "from webcust\n");
}

TEST(WebLinkOption, DecryptWeblinkLogsTheDecodedLink) {
  TempFolder dir;
  RunResult r = RunTarnoUntilStarted(dir.path(), {"--decrypt-weblink=http://h/xx003GBGCGD"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("Link: http://h/abc"), std::string::npos)
      << ReadWholeFile(dir.file("tarno.log"));
}

TEST(WebHttps, PagesOverTlsWithTheSecureSessionCookie) {
  tlstest::Certificates certs;
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("web").c_str(), 0755), 0);
  WriteFile(dir.file("web/page.htm"), "tls\n");
  int https = 0;
  procfix::ListeningProcess run =
      procfix::StartHttpsServer(dir, &https, certs.good.cert, certs.good.key, {"--http-threads=2"});
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& server = *run;
  const std::string url = "https://localhost:" + std::to_string(https);
  tlstest::Child curl({"curl", "-s", "-i", "--http1.1", "--cacert", certs.ca_pem, url + "/page.htm"},
                      dir.file("curl.out"), true);
  EXPECT_EQ(curl.Wait(15000), 0);
  const std::string got = ReadWholeFile(dir.file("curl.out"));
  EXPECT_EQ(got.rfind("HTTP/1.1 200\r\n", 0), 0u) << got;
  EXPECT_NE(got.find(";Path=/;HttpOnly;SameSite=Lax;Secure;\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 4), "tls\n");
  EXPECT_NE(server.Stop(SIGTERM, 20000), -2);
}

std::string Sha256Text(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) out += kDigits[b >> 4], out += kDigits[b & 15];
  return out;
}

// Installers: a missing one is fetched from the download service over
// verified HTTPS while the browser gets the page that reloads itself, then
// sent as an attachment; one whose published digest does not match is not
// kept and the browser is told it is not available.
TEST(WebInstallers, AMissingInstallerIsFetchedWithItsDigestThenSentAsAnAttachment) {
  tlstest::Certificates certs;
  TempFolder service, dir;
  const std::string payload(200000, 'i');
  std::filesystem::create_directories(service.file("downloads/packages/85321027/tarno/gbr"));
  WriteFile(service.file("downloads/packages/85321027/tarno/gbr/tarno.tgz"), payload);
  WriteFile(service.file("downloads/packages/85321027/tarno/gbr/tarno.tgz.sha256"), Sha256Text(payload) + "\n");
  WriteFile(service.file("downloads/packages/85321027/tarno/gbr/tarno.apk"), payload);
  WriteFile(service.file("downloads/packages/85321027/tarno/gbr/tarno.apk.sha256"), Sha256Text("other") + "\n");
  const std::string old = std::filesystem::current_path().string();
  std::filesystem::current_path(service.path());
  tlstest::SServer peer(certs.good, "-WWW");
  std::filesystem::current_path(old);
  ASSERT_TRUE(peer.ok());

  int web = 0;
  setenv("SSL_CERT_FILE", certs.ca_pem.c_str(), 1);
  setenv("TARNO_DOWNLOAD_SERVER", ("localhost:" + std::to_string(peer.port())).c_str(), 1);
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2"});
  unsetenv("SSL_CERT_FILE");
  unsetenv("TARNO_DOWNLOAD_SERVER");
  ASSERT_TRUE(server.listening) << server.failures;

  // Until the fetch is done: the waiting page; then the file itself.
  auto fetch = [&](const std::string& target, ServedReply* last) {
    bool waited = false;
    for (int i = 0; i < 100; i++) {
      ServedConn c(web);
      *last = c.Get(target);
      if (last->status != "HTTP/1.1 200" || last->body.find("http-equiv=\"refresh\" content=\"4\"") ==
                                                std::string::npos)
        return waited;
      waited = true;
      usleep(100000);
    }
    return waited;
  };
  ServedReply got;
  EXPECT_TRUE(fetch("/install/linux/85321027/tarno/gbr", &got));
  EXPECT_EQ(got.status, "HTTP/1.1 200");
  EXPECT_EQ(got.header("Content-disposition"), "attachment; filename=tarno.tgz");
  EXPECT_TRUE(got.body == payload) << got.head << got.body.substr(0, 2000) << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_TRUE(ReadWholeFile(dir.file("downloadupdateclients/85321027/tarno/gbr/tarno.tgz")) == payload);

  // A digest that does not match: nothing kept, the not-available page.
  EXPECT_TRUE(fetch("/install/android/85321027/tarno/gbr", &got));
  EXPECT_EQ(got.status, "HTTP/1.1 200");
  EXPECT_EQ(got.header("Content-disposition"), "");
  EXPECT_EQ(got.body.find(payload.substr(0, 100)), std::string::npos);
  EXPECT_NE(got.body.find("<meta http-equiv=\"pragma\" content=\"no-cache\" />"), std::string::npos) << got.body;
  EXPECT_FALSE(std::filesystem::exists(dir.file("downloadupdateclients/85321027/tarno/gbr/tarno.apk")));
  // A platform without installers: not found.
  {
    ServedConn c(web);
    EXPECT_EQ(c.Get("/install/beos/85321027/tarno/gbr").status, "HTTP/1.1 404");
  }
  // A clean stop; a loaded sanitizer build may take some seconds for it.
  EXPECT_NE(server->Stop(SIGTERM, 30000), -2);
}

// Without a download service nothing is fetched, and the names of the
// request make no folders: every anonymous request for a made-up build,
// product and language left three of them in the data folder.
TEST(WebInstallers, AnInstallerThatIsNotFetchedLeavesNoFolders) {
  TempFolder dir;
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  for (const char* target : {"/install/linux/b1/p1/l1", "/install/windows/b2/p2/l2"}) {
    ServedConn c(web);
    EXPECT_EQ(c.Get(target).status, "HTTP/1.1 200") << target;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("downloadupdateclients/b1"))) << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("downloadupdateclients/b2")));
  EXPECT_NE(server->Stop(SIGTERM, 30000), -2);
}

}  // namespace

namespace {

constexpr char kRedirectDefs[] = R"(RecordBegin("HttpPathRedirectVc", "-", "httppathredirectvc");
RecordField("FromPath", 1, 120, "");
RecordField("ToPath", 1, 120, "");
RecordField("KeepParams", 10, 0, "");
RecordField("RedirectType", 10, 0, "");
MainKeyBegin("FromPath", 0);
KeySegment("FromPath");
EndRecord;
RecordBegin("HttpHostRedirectVc", "-", "httphostredirectvc");
RecordField("FromHost", 1, 60, "");
RecordField("ToHost", 1, 120, "");
RecordField("KeepPath", 10, 0, "");
RecordField("KeepParams", 10, 0, "");
RecordField("RedirectType", 10, 0, "");
MainKeyBegin("FromHost", 0);
KeySegment("FromHost");
EndRecord;
SOURCEFILE("qsl", 0);
)";

constexpr char kSeed[] = R"(GLOBAL UPDATING PROCEDURE SeedRedirects(STRING logname) BEGIN
  RECORD HttpPathRedirectVc p;
  RECORD HttpHostRedirectVc h;
  RECORDNEW(p);
  p.FromPath = "old.htm";
  p.ToPath = "new.htm";
  p.KeepParams = 1;
  p.RedirectType = 301;
  IF RECORDINSERT(p, false) BEGIN LogTextToFile(logname, "path stored"); END;
  RECORDNEW(h);
  h.FromHost = "old.example";
  h.ToHost = "https://new.example";
  h.KeepPath = 1;
  h.KeepParams = 0;
  h.RedirectType = 302;
  IF RECORDINSERT(h, false) BEGIN LogTextToFile(logname, "host stored"); END;
END;
)";

TEST(WebRedirects, TheRedirectRegistersAnswerBeforeAnyFile) {
  TempFolder dir;
  for (const char* f : {"qsl", "qslcust", "web"}) ASSERT_EQ(mkdir(dir.file(f).c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), kRedirectDefs);
  WriteFile(dir.file("qsl/seed.qsl"), kSeed);
  WriteFile(dir.file("web/old.htm"), "never served\n");
  RunResult seeded = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "SeedRedirects", "--qslparameters",
                                           "1", "seed.log"});
  ASSERT_FALSE(seeded.timedOut);
  const std::string seedLog = ReadWholeFile(dir.file("seed.log"));
  ASSERT_NE(seedLog.find("host stored"), std::string::npos) << seedLog << ReadWholeFile(dir.file("tarno.log"));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2"});
  ASSERT_TRUE(server.listening) << server.failures;
  ServedConn a(web);
  ServedReply path = a.Get("/old.htm?x=1");
  EXPECT_EQ(path.status, "HTTP/1.1 301");
  EXPECT_EQ(path.header("Location"), "http://localhost/new.htm?x=1");
  EXPECT_EQ(path.header("P3P").rfind("CP=\"IDC DSP", 0), 0u);
  ServedConn b(web);
  b.Send("GET /shop/a.htm?y=2 HTTP/1.1\r\nHost: old.example\r\n\r\n");
  ServedReply host = b.Read();
  EXPECT_EQ(host.status, "HTTP/1.1 302");
  EXPECT_EQ(host.header("Location"), "https://new.example/shop/a.htm");
  EXPECT_NE(server->Stop(SIGTERM, 20000), -2);
}

const std::string kMailDefs = std::string(kWebUsersDataDef) + kWebModuleDataDef + kMailsDataDef + kMailReadDataDef +
                              kAttachmentsDataDef + kRecordLinksDataDef + kScriptsDataDef;

// User U1; mail 7 with six To rows of 30 characters, a From and a Cc row,
// a subject that needs escaping and a body; its attachment "note.txt".
constexpr char kMailSeed[] = R"(GLOBAL UPDATING PROCEDURE SeedMail(STRING pw) BEGIN
  RECORD UserVc usr;
  RECORD ModuleBlock mb;
  RECORD MailVc m;
  ROW MailVc mr;
  RECORD Attach2Vc at;
  RECORD RLinkVc rl;
  INTEGER i;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("seed.log", "no company"); END;
  RECORDNEW(usr);
  usr.Code = "U1";
  usr.NewPassWord = CALCPASSWORD("U1", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("seed.log", "no user"); END;
  BLOCKLOAD(mb);
  mb.AllowBasicHttpAuth = 1;
  BLOCKSTORE(mb);
  RECORDNEW(m);
  m.SerNr = 7;
  m.Header = "Lunch \"today\" & <later>";
  FOR (i = 0; i < 6; i = i + 1) BEGIN
    mr.RowTyp = 0; mr.AddrCode = "person" & i & "@a-rather-long-domain.org"; MATROWPUT(m, i, mr);
  END;
  mr.RowTyp = 1; mr.AddrCode = "boss@example.invalid"; MATROWPUT(m, 6, mr);
  mr.RowTyp = 3; mr.AddrCode = "cc@example.invalid"; MATROWPUT(m, 7, mr);
  mr.RowTyp = 5; mr.AddrCode = "ignored@example.invalid"; MATROWPUT(m, 8, mr);
  SetTextField(m, "Hello <b>there</b>");
  IF RECORDINSERT(m, false) = false BEGIN LogTextToFile("seed.log", "no mail"); END;
  RECORDNEW(at);
  at.SerNr = 3;
  at.FileName = "note.txt";
  IF RECORDINSERT(at, false) = false BEGIN LogTextToFile("seed.log", "no attachment"); END;
  RECORDNEW(rl);
  rl.FromRecidStr = BUILDRECORDIDSTR(m, 1);
  rl.ToRecidStr = BUILDRECORDIDSTR(at, 1);
  IF RECORDINSERT(rl, false) = false BEGIN LogTextToFile("seed.log", "no link"); END;
  LogTextToFile("seed.log", "seeded");
END;
GLOBAL PROCEDURE CountFlags() BEGIN
  RECORD MailReadVc f;
  INTEGER n;
  n = 0;
  WHILE LOOPMAIN(f, 0, true) BEGIN
    IF f.mailSerNr = 7 AND f.Flag = 0 BEGIN n = n + 1; END;
  END;
  WebOutString("flags " & n);
END;
)";

// The mail view and a mail's attachments: only a logged-in web user with
// access to the mail register sees them; anonymous callers get empty
// variables (and no read flag) and the not-found page.
// A folder with the mail definitions and the scripts given, seeded with
// user U1 (the password), mail 7 and its attachment record.
void SeedMailFolder(const TempFolder& dir, const std::string& scripts, const std::string& password,
                    const std::string& defs = kMailDefs) {
  for (const char* f : {"qsl", "qslcust", "web", "Attach"}) ASSERT_EQ(mkdir(dir.file(f).c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), defs);
  WriteFile(dir.file("qsl/seed.qsl"), scripts);
  RunResult seeded =
      RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "SeedMail", "--qslparameters", "1", password});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos)
      << ReadWholeFile(dir.file("seed.log")) << ReadWholeFile(dir.file("tarno.log"));
}

TEST(WebMail, OnlyALoggedInUserSeesAMailAndItsAttachmentAndMarksItRead) {
  TempFolder dir;
  const std::string password = "Mail-Pass-1";
  ASSERT_NO_FATAL_FAILURE(SeedMailFolder(dir, std::string(kMailSeed) + procfix::kHoldOnRoutine, password));
  WriteFile(dir.file("web/mail.htm"), "[$MAILNUMBER|$TO_FIELD|$FROM_FIELD|$SUBJECT_FIELD|$CC_FIELD|$MAIL_BODY]");
  WriteFile(dir.file("web/flags.htm"), "<p>$QSL CountFlags</p>");
  WriteFile(dir.file("web/heldmail.htm"), "[$MAILNUMBER|$TO_FIELD|$FROM_FIELD|$SUBJECT_FIELD|$CC_FIELD|$MAIL_BODY]$QSL HoldOn");
  // The attachment's file: a 16-byte header, then the data.
  m4_uuid_t blank{};
  hstring name;
  UUIDToStr(&blank, name, true);
  std::string file(16, '\0');
  const std::string data = "the attached note\n";
  file[8] = char(data.size());
  for (int i = 12; i < 16; i++) file[size_t(i)] = char(0xFF);
  WriteFile(dir.file("Attach/" + std::string(name.data(), size_t(name.length()))), file + data);
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2"});
  ASSERT_TRUE(server.listening) << server.failures;

  ServedConn anonymous(web);
  EXPECT_EQ(anonymous.Get("/mail.htm?mailnumber=7").body, "[|||||]");
  ServedReply refused = anonymous.Get("/mailnumber/7/note.txt");
  EXPECT_EQ(refused.status, "HTTP/1.1 404");
  EXPECT_EQ(anonymous.Get("/flags.htm").body, "<p>flags 0</p>");

  const std::string login = BasicAuthHeader("U1", password);
  ServedConn user(web);
  // The view is served on the main thread inside one hold: while its page
  // waits, a page read by a script thread sees the committed state,
  // without the read flag the view has written.
  user.Send("GET /heldmail.htm?mailnumber=7 HTTP/1.1\r\nHost: localhost\r\n" + login + "\r\n");
  ASSERT_TRUE(server->WaitForText(dir.file("hold.log"), "waiting", 30000));
  EXPECT_EQ(anonymous.Get("/flags.htm").body, "<p>flags 0</p>");
  WriteFile(dir.file("go"), "");
  ServedReply shown = user.Read();
  EXPECT_EQ(shown.status, "HTTP/1.1 200");
  // Three addresses fit in 119 bytes; the marker follows once.
  const std::string to = "person0@a-rather-long-domain.org,person1@a-rather-long-domain.org,"
                         "person2@a-rather-long-domain.org,...";
  EXPECT_EQ(shown.body, "[7|" + to + "|boss@example.invalid|Lunch &quot;today&quot; &amp; &lt;later&gt;|"
                        "cc@example.invalid|Hello &lt;b&gt;there&lt;/b&gt;\r]");
  EXPECT_EQ(user.Get("/flags.htm", login).body, "<p>flags 1</p>");
  // A number that names no mail: empty variables.
  EXPECT_EQ(user.Get("/mail.htm?mailnumber=8", login).body, "[|||||]");
  ServedReply attached = user.Get("/mailnumber/7/note.txt", login);
  EXPECT_EQ(attached.status, "HTTP/1.1 200");
  EXPECT_EQ(attached.body, data);
  EXPECT_EQ(user.Get("/mailnumber/7/other.txt", login).status, "HTTP/1.1 404");
  EXPECT_EQ(user.Get("/mailnumber/8/note.txt", login).status, "HTTP/1.1 404");
  EXPECT_NE(server->Stop(SIGTERM, 20000), -2);
}

// A mail whose owner is another user is, for a web user limited to his
// own records, no mail: its view has empty variables, its attachment is
// not found and the mail form does not change it, as for a number that
// names no mail.
TEST(WebMail, AUserLimitedToHisOwnRecordsSeesNoOtherUsersMail) {
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  std::string defs = replaced(kMailDefs, "RecordField(\"StartLevel\", 10, 0, \"\");\n",
                              "RecordField(\"StartLevel\", 10, 0, \"\");\nRecordField(\"limitedAccess\", 10, 0, \"\");\n");
  defs = replaced(defs, "RecordField(\"Math\", 31, 0, \"\");\nArrayBegin(\"MailVc\"",
                  "RecordField(\"Owner\", 1, 20, \"\");\nFieldIsUser(\"Owner\");\nRecordField(\"Math\", 31, 0, "
                  "\"\");\nArrayBegin(\"MailVc\"");
  std::string seed = replaced(kMailSeed, "usr.NewPassWord = CALCPASSWORD(\"U1\", pw, 0);",
                              "usr.NewPassWord = CALCPASSWORD(\"U1\", pw, 0); usr.limitedAccess = 1;");
  seed = replaced(seed, "m.SerNr = 7;", "m.SerNr = 7; m.Owner = \"BOB\";");
  TempFolder dir;
  const std::string password = "Mail-Pass-1";
  ASSERT_NO_FATAL_FAILURE(SeedMailFolder(dir, seed, password, defs));
  WriteFile(dir.file("web/mail.htm"), "[$MAILNUMBER|$FROM_FIELD|$SUBJECT_FIELD]");
  m4_uuid_t blank{};
  hstring name;
  UUIDToStr(&blank, name, true);
  std::string file(16, '\0');
  file[8] = 4;
  for (int i = 12; i < 16; i++) file[size_t(i)] = char(0xFF);
  WriteFile(dir.file("Attach/" + std::string(name.data(), size_t(name.length()))), file + "note");
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2"});
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string login = BasicAuthHeader("U1", password);
  ServedConn user(web);
  EXPECT_EQ(user.Get("/mail.htm?mailnumber=7", login).body, user.Get("/mail.htm?mailnumber=8", login).body);
  EXPECT_EQ(user.Get("/mailnumber/7/note.txt", login).status, "HTTP/1.1 404");
  // Nor does he change it through the web mail form: it is answered as a
  // mail that is not there.
  const std::string form = "subject_field=taken";
  user.Send("POST /mailsend?mailnumber=7 HTTP/1.1\r\nHost: localhost\r\n" + login +
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
            "\r\n\r\n" + form);
  EXPECT_EQ(user.Read().status, "HTTP/1.1 404");
  EXPECT_NE(server->Stop(SIGTERM, 20000), -2);
}

// Basic credentials whose login the server ended when it went idle log in
// again at their next request, instead of being refused from then on.
TEST(WebMail, BasicCredentialsLogInAgainAfterTheirLoginEndedWhenIdle) {
  TempFolder dir;
  const std::string password = "Mail-Pass-1";
  ASSERT_NO_FATAL_FAILURE(SeedMailFolder(dir, kMailSeed, password));
  WriteFile(dir.file("web/mail.htm"), "[$MAILNUMBER|$FROM_FIELD]");
  // A minute of 200 ms: the web login's idle limit (8 minutes) is 1.6 s.
  setenv("TARNO_IDLE_MINUTE_MS", "200", 1);
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2"});
  unsetenv("TARNO_IDLE_MINUTE_MS");
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string login = BasicAuthHeader("U1", password);
  const std::string shown = "[7|boss@example.invalid]";
  {
    ServedConn user(web);
    EXPECT_EQ(user.Get("/mail.htm?mailnumber=7", login).body, shown);
  }
  ASSERT_TRUE(server->WaitForText(dir.file("tarno.log"), "Web User: slot", 60000)) << ReadWholeFile(dir.file("tarno.log"));
  ServedConn again(web);
  ServedReply after = again.Get("/mail.htm?mailnumber=7", login);
  EXPECT_EQ(after.status, "HTTP/1.1 200");
  EXPECT_EQ(after.body, shown);
  // Wrong credentials are still refused.
  EXPECT_EQ(again.Get("/mail.htm?mailnumber=7", BasicAuthHeader("U1", "wrong")).status, "HTTP/1.1 401");
  EXPECT_NE(server->Stop(SIGTERM, 20000), -2);
}

constexpr char kDownloadDefs[] = R"(BlockBegin("WebControlBlock", "-", "webcontrol");
RecordField("StartPageOrFunc", 1, 60, "");
RecordField("WapStartPageOrFunc", 1, 60, "");
EndBlock;
RecordBegin("WebParamConvVc", "-", "webparamconv");
RecordField("Parameter", 1, 60, "");
RecordField("Paramf", 10, 0, "");
RecordField("Converted", 1, 60, "");
MainKeyBegin("Parameter", 0);
KeySegment("Parameter");
KeySegment("Paramf");
KeyBegin("Converted");
KeySegment("Converted");
KeySegment("Paramf");
EndRecord;
SOURCEFILE("qsl", 0);
)";

constexpr char kDownloadSeed[] = R"(GLOBAL UPDATING PROCEDURE SeedDownloads() BEGIN
  RECORD WebControlBlock wb;
  RECORD WebParamConvVc pc;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("seed.log", "no company"); END;
  BLOCKLOAD(wb);
  wb.StartPageOrFunc = "home.htm";
  BLOCKSTORE(wb);
  RECORDNEW(pc);
  pc.Parameter = "shop.htm";
  pc.Paramf = 0;
  pc.Converted = "shopping";
  IF RECORDINSERT(pc, false) = false BEGIN LogTextToFile("seed.log", "no conversion"); END;
  LogTextToFile("seed.log", "seeded");
END;
GLOBAL PROCEDURE CreateActivityHttpTransfer(STRING kind, STRING path) BEGIN
  LogTextToFile("acct.log", kind & " " & path);
END;
GLOBAL PROCEDURE RegisterPackageDownload(STRING id) BEGIN
  LogTextToFile("reg.log", "session " & id);
END;
)";

// A signed PE32 image of the smallest form the installer combiner takes.
std::string SignedPeImage() {
  auto set = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = char(v >> (8 * i));
  };
  const size_t pe = 0x80, optional = pe + 24, directories = optional + 96;
  std::string image(directories + 16 * 8 + 40, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  set(image, 0x3c, uint32_t(pe));
  std::memcpy(&image[pe], "PE\0\0", 4);
  image[optional] = 0x0b;
  image[optional + 1] = 0x01;
  image.resize((image.size() + 7) / 8 * 8);
  const uint32_t table = uint32_t(image.size());
  image += std::string(24, 's');
  set(image, table, 24);
  set(image, directories + 32, table);
  set(image, directories + 36, 24);
  return image;
}

// What the settings, the conversion register, the scripts and the options
// do to requests: the start page of the settings, a converted path, the
// accounting routine of package downloads, session parts taken out of
// download paths, and Windows installers built for their session.
TEST(WebDownloads, SettingsRoutinesAndOptionsShapeWhatIsServed) {
  TempFolder dir;
  for (const char* f : {"qsl", "qslcust", "web", "web/setup", "webcust", "webcust/downloads",
                        "webcust/downloads/packages"})
    ASSERT_EQ(mkdir(dir.file(f).c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), kDownloadDefs);
  WriteFile(dir.file("qsl/seed.qsl"), kDownloadSeed);
  WriteFile(dir.file("web/home.htm"), "home page");
  WriteFile(dir.file("web/shop.htm"), "shop page");
  WriteFile(dir.file("web/setup/readme.txt"), "read me\n");
  WriteFile(dir.file("web/tarno.msi"), "an msi");
  WriteFile(dir.file("webcust/downloads/packages/p.zip"), "package bytes");
  WriteFile(dir.file("template.exe"), SignedPeImage());
  RunResult seeded = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "SeedDownloads"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos)
      << ReadWholeFile(dir.file("seed.log")) << ReadWholeFile(dir.file("tarno.log"));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2", "--ignore-session-in-url", "--web-make-win-installers", dir.file("template.exe")});
  ASSERT_TRUE(server.listening) << server.failures;
  ServedConn c(web);
  EXPECT_EQ(c.Get("/").body, "home page");
  // A folder in webcust gets its start page, also one made after the path
  // was asked for (and answered as a missing file).
  EXPECT_EQ(c.Get("/shelf.d").status, "HTTP/1.1 404");
  ASSERT_EQ(mkdir(dir.file("webcust/shelf.d").c_str(), 0755), 0);
  WriteFile(dir.file("webcust/shelf.d/home.htm"), "shelf home");
  EXPECT_EQ(c.Get("/shelf.d").body, "shelf home");
  EXPECT_EQ(c.Get("/shopping/kvconvindex.htm").body, "shop page");
  EXPECT_EQ(c.Get("/downloads/packages/p.zip").body, "package bytes");
  // Accounted once the download has gone.
  EXPECT_TRUE(server->WaitForText(dir.file("acct.log"), "PAOK webcust/downloads/packages/p.zip", 10000));
  EXPECT_EQ(c.Get("/setup/session-ABC123/readme.txt").body, "read me\n");
  ServedReply built = c.Get("/setup/session-XYZ789/tarno.exe");
  EXPECT_EQ(built.status, "HTTP/1.1 200");
  ASSERT_GT(built.body.size(), 12u);
  EXPECT_EQ(built.body.compare(0, 2, "MZ"), 0);
  const std::string trailer = built.body.substr(built.body.size() - 12, 4);
  EXPECT_EQ(trailer, std::string("\xe4\x1c\x31\x39", 4));
  EXPECT_NE(built.body.find("XYZ789"), std::string::npos);
  // Without a session part the request is an ordinary (missing) file.
  EXPECT_EQ(c.Get("/setup/tarno.exe").status, "HTTP/1.1 404");
  const std::string registered = ReadWholeFile(dir.file("reg.log"));
  EXPECT_NE(registered.find("session ABC123"), std::string::npos) << registered;
  EXPECT_NE(registered.find("session XYZ789"), std::string::npos) << registered;
  EXPECT_NE(server->Stop(SIGTERM, 20000), -2);
}

}  // namespace

namespace {

// A real browser loads a template page whose style sheet, script and image
// come from web/ and whose marker runs a routine; every later load of the
// page's resources, and a second page fetched by its script, carry the
// session cookie of the first answer.
TEST(WebBrowser, HeadlessChromiumLoadsATemplatePageAndKeepsItsSession) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  TempFolder dir;
  for (const char* f : {"qsl", "qslcust", "web", "web/css", "web/js", "web/img", "profile"})
    ASSERT_EQ(mkdir(dir.file(f).c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/web.qsl"),
        "GLOBAL PROCEDURE ShowBasket()\nBEGIN\n  WebOutString(\"<b id=\\\"basket\\\">3 apples</b>\");\n  RETURN;\n"
        "END;\n");
  WriteFile(dir.file("web/page.htm"),
        "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"css/site.css\">"
        "<script src=\"js/app.js\"></script></head><body><div id=\"out\">$QSL ShowBasket</div>"
        "<img src=\"img/dot.gif\" id=\"dot\"></body></html>");
  WriteFile(dir.file("web/second.htm"), "second page");
  WriteFile(dir.file("web/css/site.css"), "#out { color: rgb(1, 2, 3) }\n");
  WriteFile(dir.file("web/js/app.js"),
        "window.addEventListener('load', function () {\n"
        "  var p = document.createElement('p');\n"
        "  p.id = 'js';\n"
        "  p.textContent = 'color ' + getComputedStyle(document.getElementById('out')).color +\n"
        "      ' image ' + document.getElementById('dot').naturalWidth;\n"
        "  document.body.appendChild(p);\n"
        "  fetch('second.htm').then(function (r) { return r.text(); }).then(function (t) {\n"
        "    var q = document.createElement('p'); q.id = 'fetched'; q.textContent = t;\n"
        "    document.body.appendChild(q);\n"
        "  });\n"
        "});\n");
  // A 1x1 GIF.
  WriteFile(dir.file("web/img/dot.gif"),
        std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                    43));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2"});
  ASSERT_TRUE(server.listening) << server.failures;
  tlstest::Child browser({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                          "--user-data-dir=" + dir.file("profile"), "--virtual-time-budget=5000", "--dump-dom",
                          "http://127.0.0.1:" + std::to_string(web) + "/page.htm"},
                         dir.file("dom.txt"), true);
  EXPECT_EQ(browser.Wait(60000), 0);
  const std::string dom = ReadWholeFile(dir.file("dom.txt"));
  EXPECT_NE(dom.find("<div id=\"out\"><b id=\"basket\">3 apples</b></div>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<p id=\"js\">color rgb(1, 2, 3) image 1</p>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<p id=\"fetched\">second page</p>"), std::string::npos) << dom;
  // One session for the page, its three resources and the second page
  // (the log is whole once the server has stopped).
  EXPECT_NE(server->Stop(SIGTERM, 30000), -2);
  const std::string sessions = ReadWholeFile(dir.file("web_sessions.log"));
  int made = 0;
  for (size_t at = sessions.find("inserting session uuid"); at != std::string::npos;
       at = sessions.find("inserting session uuid", at + 1))
    made++;
  EXPECT_EQ(made, 1) << sessions;
}

}  // namespace
