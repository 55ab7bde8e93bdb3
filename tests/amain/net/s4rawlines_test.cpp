// The raw line writers: a line and its CR LF on a plain descriptor, and
// what they answer when nothing can go.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "net/s4send.h"
#include "net/s4tls.h"
#include "netfixture.h"

namespace {

TEST(RawLines, EachWriterSendsItsTextAndCrLfAndAClosedDescriptorAnswersNoBytes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const unsigned char pstr[] = "\x03" "one";
  auto* handle = static_cast<handle_dummy_struct*>(m4malloc(4));
  std::memcpy(handle, "four", 4);
  EXPECT_EQ(PrintTCPLine(pair[0], pstr, -1), 2);
  EXPECT_EQ(PrintTCPMLine(pair[0], hstring().copyc("two"), -1), 2);
  EXPECT_EQ(PrintTCPCLine(pair[0], "three", -1), 2);
  EXPECT_EQ(PrintTCPHandle(pair[0], handle, -1), 2);
  EXPECT_EQ(PrintTCPHandle(pair[0], nullptr, -1), 2);  // an empty line
  m4free(handle);
  const std::string expected = "one\r\ntwo\r\nthree\r\nfour\r\n\r\n";
  EXPECT_EQ(nettest::read_until(pair[1], "\r\n", 5, 2000), expected);
  close(pair[1]);
  // The peer is gone, then the descriptor itself: nothing goes.
  EXPECT_LE(PrintTCPCLine(pair[0], "late", -1), 0);
  close(pair[0]);
  EXPECT_LE(PrintTCPCLine(pair[0], "closed", -1), 0);
  // Without a TLS session nothing is written.
  EXPECT_EQ(PrintSSLCLine(nullptr, "x", -1, -1), 0);
  EXPECT_EQ(PrintSSLMLine(nullptr, hstring().copyc("x"), -1, -1), 0);
}

}  // namespace
