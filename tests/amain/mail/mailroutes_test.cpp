// The mail routes of the web server in the real program: the read-tracking
// image answers 200 with a transparent GIF no cache keeps; the routes that
// would write mails or switch customers answer nothing without a login.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testenv.h"
#include "amain/net/netfixture.h"

namespace {

std::string get(int port, const std::string& target) {
  int fd = nettest::connect_to(port);
  if (fd < 0) return "";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, size_t(n));
  }
  close(fd);
  return reply;
}

TEST(MailRoutes, TheReadFlagImageIsATransparentGifNoCacheKeeps) {
  TempFolder dir;
  for (const char* f : {"web", "qsl", "qslcust"}) ASSERT_EQ(mkdir(dir.file(f).c_str(), 0755), 0);
  int port = nettest::free_port(), web = nettest::free_port();
  TarnoProcess server(dir.path(), {"--workdir", dir.path(), "--server", "--port", std::to_string(port), "--webport",
                                   std::to_string(web), "--noemail"});
  ASSERT_TRUE(server.WaitForText(dir.file("tarno.log"), "Listening on port: " + std::to_string(web), 30000))
      << ReadWholeFile(dir.file("tarno.log"));
  for (const char* target : {"/SetExternalMailReadFlag/12/anna@example.test/img.png",
                             "/SetExternalMailReadFlag/nonsense/img.png"}) {
    SCOPED_TRACE(target);
    std::string reply = get(web, target);
    ASSERT_EQ(reply.substr(9, 3), "200") << reply;
    size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    std::string head = reply.substr(0, body);
    EXPECT_NE(head.find("Content-Type: image/gif"), std::string::npos) << head;
    EXPECT_NE(head.find("Cache-Control: no-store"), std::string::npos) << head;
    EXPECT_EQ(reply.substr(body + 4).size(), 43u);
    EXPECT_EQ(reply.substr(body + 4, 6), "GIF89a");
  }
  for (const char* target : {"/mailsend?subject=x&to=a@b", "/selcust?code=OTHER"})
    EXPECT_EQ(get(web, target).substr(9, 3), "404") << target;
  server.Stop(SIGTERM, 10000);
}

}  // namespace
