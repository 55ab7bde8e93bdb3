// Cutting received bytes into messages by slot kind.
#include "net/s4frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string framed(int32_t length, const std::string& body, char first = 0) {
  std::string s;
  s += first;
  s += char(0);
  s += char(uint32_t(length) >> 24);
  s += char(uint32_t(length) >> 16);
  s += char(uint32_t(length) >> 8);
  s += char(length);
  return s + body;
}

struct Case {
  const char* name;
  int kind;
  std::string bytes;
  kFrameStatus status;
  int64_t length;  // for kFrameMessage
};

s4settings small_caps() {
  s4settings caps;
  caps.max_message = 1000;
  caps.max_http_head = 100;
  caps.max_line = 50;
  return caps;
}

TEST(CutFrame, KindsByTable) {
  std::string le7("\x0a\x00\x00\x00", 4);
  const std::vector<Case> cases = {
      {"frame whole", s_client, framed(8, "ab") + "next", kFrameMessage, 8},
      {"frame split head", s_client, std::string("\0\0\0", 3), kFrameNeedMore, 0},
      {"frame split body", s_client, framed(10, "ab"), kFrameNeedMore, 0},
      {"frame byte 0 not 0", s_server, framed(8, "ab", 1), kFrameBadHead, 0},
      {"frame negative", s_client, framed(-5, "ab"), kFrameBadHead, -5},
      {"frame length 0", s_client, framed(0, "abcdef"), kFrameBadHead, 0},
      {"frame runt 5", s_client, framed(5, "abcdef"), kFrameBadHead, 5},
      {"frame head only", s_client, framed(6, ""), kFrameMessage, 6},
      {"frame over cap", s_client, framed(1001, "ab"), kFrameTooBig, 1001},
      {"kind 7 whole", s_opentcp, le7 + "abcdefgh", kFrameMessage, 10},
      {"kind 7 under head", s_opentcp, std::string("\x03\x00\x00\x00xx", 6), kFrameBadHead, 3},
      {"kind 16 sum", s_nt7000, std::string("\x87\xCD\x00\x04\x00\x03zzzzz", 11), kFrameMessage, 7},
      {"kind 16 under head", s_nt7000, std::string("\x87\xCD\x00\x01\x00\x01", 6), kFrameBadHead, 2},
      {"kind 18 whole", s_len8_a, std::string("\0\0\0\x09xxxxy", 9), kFrameMessage, 9},
      {"kind 21 under head", s_len8_b, std::string("\0\0\0\x07xxxx", 8), kFrameBadHead, 7},
      {"kind 19 all held", s_asterisk, "Event: x\r\n", kFrameMessage, 10},
      {"kind 19 short piece", s_asterisk, "\r\n", kFrameMessage, 2},
      {"kind 24 through blank line", s_kshmini, "a\r\nb\r\n\r\nrest", kFrameMessage, 8},
      {"kind 29 line", s_line_queue, "250 OK\r\nmore", kFrameMessage, 8},
      {"kind 29 long line", s_line_queue, std::string(60, 'x'), kFrameTooBig, 60},
      {"kind 33 digits", s_eftpos, "\x02" "0012abcdefgh", kFrameMessage, 12},
      {"kind 33 not digits", s_eftpos, "\x02" "00a2abcdefgh", kFrameBadHead, -1},
      {"kind 33 under head", s_eftpos, "\x02" "0003abc", kFrameBadHead, 3},
      {"kind 38 through byte 3", s_host2t, std::string("ab\x03" "cd", 5), kFrameMessage, 3},
      {"kind 38 none yet", s_host2t, "abcd", kFrameNeedMore, 0},
      {"kind 28 all held", s_rahaxi, "xyz", kFrameMessage, 3},
      {"http no body", s_http, "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET", kFrameMessage, 27},
      {"http with body", s_http, "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcX", kFrameMessage, 41},
      {"http body split", s_http, "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", kFrameNeedMore, 0},
      {"http head over cap", s_http, std::string(101, 'a'), kFrameTooBig, 101},
      {"http body over cap", s_http, "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", kFrameTooBig, 5041},
      {"reply runs to end", s_http_client, "HTTP/1.1 200 OK\r\n\r\nbody", kFrameNeedMore, 0},
      {"reply 204 empty", s_http_client, "HTTP/1.1 204 No\r\n\r\n", kFrameMessage, 19},
  };
  s4settings caps = small_caps();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCut cut = CutFrame(c.kind, reinterpret_cast<const unsigned char*>(c.bytes.data()), int64_t(c.bytes.size()), caps);
    EXPECT_EQ(cut.status, c.status);
    if (c.status != kFrameNeedMore) {
      EXPECT_EQ(cut.length, c.length);
    }
  }
}

TEST(CutFrame, DiagnosticsOfBrokenFrames) {
  s4settings caps;
  std::string bad = framed(8, "ab", 1);
  FrameCut cut = CutFrame(s_client, reinterpret_cast<const unsigned char*>(bad.data()), int64_t(bad.size()), caps);
  EXPECT_EQ(cut.dtamode, 1);
  std::string negative = framed(-1, "");
  cut = CutFrame(s_client, reinterpret_cast<const unsigned char*>(negative.data()), 6, caps);
  EXPECT_TRUE(cut.negative);
  std::string http = "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n";
  caps.max_message = 100;
  cut = CutFrame(s_http, reinterpret_cast<const unsigned char*>(http.data()), int64_t(http.size()), caps);
  EXPECT_EQ(cut.http_status, 413);
  caps.max_http_head = 10;
  cut = CutFrame(s_http, reinterpret_cast<const unsigned char*>(http.data()), int64_t(http.size()), caps);
  EXPECT_EQ(cut.http_status, 431);
}

TEST(CutFrame, KeepAliveComesFromTheHead) {
  s4settings caps;
  std::string http = "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
  FrameCut cut = CutFrame(s_http, reinterpret_cast<const unsigned char*>(http.data()), int64_t(http.size()), caps);
  ASSERT_EQ(cut.status, kFrameMessage);
  EXPECT_EQ(cut.keep_alive, 1);
}

}  // namespace
