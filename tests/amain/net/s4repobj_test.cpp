// Report objects leaving a report: to the client's socket in frames 1 and
// 3 with the stream's values, to the program's own queue when it serves no
// clients; a send that fails cancels the report. SendRepObjs decides by
// medium whether objects are produced at all.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "net/s4listen.h"
#include "net/s4send.h"
#include "netfixture.h"
#include "output/r4media.h"
#include "testenv.h"
#include "wire/c4reportobj.h"
#include "wire/c4kinds.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace nettest;

namespace {

uint32_t Be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

// A report stream's connection: a slot of this program connected to a
// peer socket on loopback, with the program serving clients. Closed, and
// the serving mark put back, at the end.
struct StreamLink {
  // receiveBuffer: the peer's socket buffer when not 0 (set on the
  // listening socket, so that the connection starts with it).
  void Open(int receiveBuffer = 0) {
    start_layer();
    drain_events();
    int port = 0;
    listenFd = hold_port(&port);
    ASSERT_GE(listenFd, 0);
    if (receiveBuffer > 0) {
      ASSERT_EQ(setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
    }
    std::thread server([&] {
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 5000) == 1) peer = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    });
    hstring host;
    host.copyc("127.0.0.1");
    slot = OpenConnection(host, port, false, s_opentcp, 5);
    server.join();
    ASSERT_GE(slot, 0);
    ASSERT_GE(peer, 0);
    SetServingClient(true);
  }
  ~StreamLink() {
    SetServingClient(serving);
    if (slot >= 0) CloseSocketNowFn(slot, "test end");
    if (peer >= 0) close(peer);
    if (listenFd >= 0) close(listenFd);
    drain_events();
  }
  int listenFd = -1, peer = -1;
  socket_ref slot = -1;
  bool serving = ServingClient();
};

m4area* Chunk(const char* text) {
  m4area* a = NewM4Area();
  AddToM4Area(a, text, int(std::strlen(text)));
  return a;
}

TEST(ReportObjects, ChunksGoToTheStreamsSocketInFramesOneAndThree) {
  StreamLink link;
  ASSERT_NO_FATAL_FAILURE(link.Open());
  const socket_ref slot = link.slot;
  const int peer = link.peer;
  SetReportStream(ReportStream{slot, 7, 9});
  for (unsigned char last : {0, 1}) {
    m4area* a = Chunk("objects");
    SendROData(a, last);
    FreeM4Area(a);
  }
  std::string got;
  const int64_t end = now_ms() + 3000;
  while (now_ms() < end) {
    char buffer[4096];
    const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got.append(buffer, size_t(n));
    if (got.size() >= 6 && got.size() >= Be32(got, 2) + 20) break;
    usleep(2000);
  }
  ASSERT_GE(got.size(), 20u);
  const size_t firstLength = Be32(got, 2);
  ASSERT_GE(got.size(), firstLength + 20);
  for (const auto& [at, type] : {std::pair<size_t, int>{0, 1}, {firstLength, 3}}) {
    EXPECT_EQ((uint8_t(got[at + 6]) << 8) | uint8_t(got[at + 7]), type);
    EXPECT_EQ(Be32(got, at + 8), 7u);
    EXPECT_EQ(Be32(got, at + 12), 9u);
  }
  // The chunk goes in the packed form's stored variant: its bytes as they
  // are after the size -1, and the receiver's unpacking gives them back.
  const std::string frame = got.substr(0, firstLength);
  EXPECT_EQ(Be32(frame, kPackClearBytes), 0xFFFFFFFFu);
  EXPECT_EQ(frame.substr(frame.size() - 7), "objects");
  handle_dummy_struct* plain = UnpackReceivedFrame(frame.data(), int(frame.size()), 1, 0x1234u, false);
  ASSERT_NE(plain, nullptr);
  const std::string unpacked(reinterpret_cast<const char*>(plain), size_t(m4blocksize(plain)));
  m4free(plain);
  EXPECT_EQ(unpacked.size(), frame.size() - 4);
  EXPECT_EQ(unpacked.substr(unpacked.size() - 7), "objects");
  // A socket that is gone: the report is cancelled.
  SetThreadRepCancel(0);
  SetReportStream(ReportStream{-1, 0, 0});
  SetSessionSocketFn(nullptr);
  m4area* a = Chunk("lost");
  SendROData(a, 1);
  FreeM4Area(a);
  EXPECT_NE(GetThreadRepCancel(), 0);
  SetThreadRepCancel(0);
}

// The frames read from fd until count of them are whole (or 5 s pass):
// each frame's type, and its bytes after the frame's head and timing.
struct Frame {
  int type;
  std::string body;
};
std::vector<Frame> ReadFrames(int fd, size_t count, std::string* rest) {
  std::vector<Frame> frames;
  const int64_t end = now_ms() + 5000;
  while (frames.size() < count && now_ms() < end) {
    if (rest->size() >= 6 && rest->size() >= Be32(*rest, 2)) {
      const size_t length = Be32(*rest, 2);
      const int type = (uint8_t((*rest)[6]) << 8) | uint8_t((*rest)[7]);
      // Head (20), the stored form's size (4), timing counters (20),
      // an empty name's length (4).
      frames.push_back(Frame{type, rest->substr(std::min<size_t>(48, length), length - std::min<size_t>(48, length))});
      rest->erase(0, length);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) rest->append(buffer, size_t(n));
  }
  return frames;
}

// Chunk i of a run of large chunks: 10,000 bytes of one letter.
std::string LargeChunk(size_t i) { return std::string(10000, char('a' + i % 26)); }

// The first count chunks of that run, sent as the report's objects.
void SendLargeChunks(int count) {
  for (int i = 0; i < count; i++) {
    m4area* a = Chunk(LargeChunk(size_t(i)).c_str());
    SendROData(a, 0);
    FreeM4Area(a);
  }
}

// The run's last chunk ("end"), then its request's reply on the slot.
void EndRunAndReply(socket_ref slot) {
  m4area* a = Chunk("end");
  SendROData(a, 1);
  FreeM4Area(a);
  m4area* reply = Chunk("the reply");
  ASSERT_TRUE(SendReplyWithMessageID(slot, reply, 0, nullptr, -1));
  FreeM4Area(reply);
}

// A report's chunks leave several at a time: the same frames in their
// order, sent once enough of them wait, with the last chunk, and before
// any other send of the thread on the slot (the request's reply).
TEST(ReportObjects, GatheredChunksLeaveInOrderBeforeTheThreadsNextSend) {
  StreamLink link;
  ASSERT_NO_FATAL_FAILURE(link.Open());
  const socket_ref slot = link.slot;
  const int peer = link.peer;
  SetReportStream(ReportStream{slot, 4, 5});
  for (int i = 0; i < 3; i++) {
    m4area* a = Chunk(("small chunk " + std::to_string(i)).c_str());
    SendROData(a, 0);
    FreeM4Area(a);
  }
  char probe;
  EXPECT_LT(recv(peer, &probe, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "three small chunks wait for more";
  m4area* reply = Chunk("the reply");
  ASSERT_TRUE(SendReplyWithMessageID(slot, reply, 0, nullptr, -1));
  FreeM4Area(reply);
  std::string rest;
  std::vector<Frame> got = ReadFrames(peer, 4, &rest);
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(got[size_t(i)].type, 1);
    EXPECT_EQ(got[size_t(i)].body, "small chunk " + std::to_string(i));
  }
  EXPECT_EQ(got[3].type, 0);  // the reply, packed
  // Ten chunks of 10,000 bytes: those past 64 KiB leave on their own, the
  // rest with the last chunk.
  SendLargeChunks(10);
  got = ReadFrames(peer, 7, &rest);
  ASSERT_EQ(got.size(), 7u);
  m4area* a = Chunk("end");
  SendROData(a, 1);
  FreeM4Area(a);
  const std::vector<Frame> more = ReadFrames(peer, 4, &rest);
  got.insert(got.end(), more.begin(), more.end());
  ASSERT_EQ(got.size(), 11u);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(got[size_t(i)].type, 1);
    EXPECT_EQ(got[size_t(i)].body, LargeChunk(size_t(i)));
  }
  EXPECT_EQ(got[10].type, 3);
  EXPECT_EQ(got[10].body, "end");
  EXPECT_TRUE(rest.empty());
  SetReportStream(ReportStream{});
}

bool g_framesMayPass = false;
bool FramesMayPass() { return g_framesMayPass; }

// A report run's frames leave past its request's one hold on the slot's
// output while the run says they may, and stay held otherwise: when it
// says no, or with a second hold (a commit group's). Held frames leave,
// in order and before the reply, once the hold is let go.
TEST(ReportObjects, ARunsFramesPassItsRequestsHoldOnlyWhileTheRunAllows) {
  struct Case {
    bool mayPass;
    int holds;
    bool passes;
  };
  for (const Case& c : {Case{true, 1, true}, Case{false, 1, false}, Case{true, 2, false}}) {
    SCOPED_TRACE(std::to_string(c.mayPass) + " " + std::to_string(c.holds));
    StreamLink link;
    ASSERT_NO_FATAL_FAILURE(link.Open());
    const socket_ref slot = link.slot;
    const int peer = link.peer;
    SetReportStream(ReportStream{slot, 4, 5});
    for (int h = 0; h < c.holds; h++) HoldSocketOutput(slot, true);
    g_framesMayPass = c.mayPass;
    SetThreadReportFramesPastHold(FramesMayPass);
    // Seven chunks of 10,000 bytes: past 64 KiB, they are sent.
    SendLargeChunks(7);
    std::string rest;
    if (c.passes) {
      const std::vector<Frame> got = ReadFrames(peer, 7, &rest);
      ASSERT_EQ(got.size(), 7u);
      for (int i = 0; i < 7; i++) EXPECT_EQ(got[size_t(i)].body, LargeChunk(size_t(i)));
    } else {
      char probe;
      EXPECT_LT(recv(peer, &probe, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "the frames stay held";
    }
    // The run is no longer allowed: the last chunk and the reply are held
    // with what was held before.
    g_framesMayPass = false;
    ASSERT_NO_FATAL_FAILURE(EndRunAndReply(slot));
    char probe;
    if (c.passes) {
      EXPECT_TRUE(rest.empty());
      EXPECT_LT(recv(peer, &probe, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "the rest stays held";
    }
    SetThreadReportFramesPastHold(nullptr);
    for (int h = 0; h < c.holds; h++) HoldSocketOutput(slot, false);
    const std::vector<Frame> got = ReadFrames(peer, c.passes ? 2 : 9, &rest);
    ASSERT_EQ(got.size(), c.passes ? 2u : 9u);
    const size_t first = c.passes ? 7 : 0;
    for (size_t i = 0; i + 2 < got.size(); i++) {
      EXPECT_EQ(got[i].type, 1);
      EXPECT_EQ(got[i].body, LargeChunk(first + i));
    }
    EXPECT_EQ(got[got.size() - 2].type, 3);
    EXPECT_EQ(got[got.size() - 2].body, "end");
    EXPECT_EQ(got.back().type, 0);  // the reply
    SetReportStream(ReportStream{});
  }
}

// A client slower than the report: the frames the socket does not take
// at once still pass the request's hold, leaving as the client reads them
// while the run goes on, where they used to wait for the run's end; what
// the run sends once it no longer allows it (the last chunk, the reply)
// waits behind them for the hold.
TEST(ReportObjects, FramesASlowClientDoesNotTakeAtOnceStillPassTheHold) {
  constexpr int kSmall = 16384;
  StreamLink link;
  ASSERT_NO_FATAL_FAILURE(link.Open(kSmall));
  const socket_ref slot = link.slot;
  const int peer = link.peer;
  {
    ServerLock lock;
    ASSERT_EQ(setsockopt(Slot(slot)->fd, SOL_SOCKET, SO_SNDBUF, &kSmall, sizeof kSmall), 0);
  }
  SetReportStream(ReportStream{slot, 4, 5});
  HoldSocketOutput(slot, true);
  g_framesMayPass = true;
  SetThreadReportFramesPastHold(FramesMayPass);
  // Seven chunks of 10,000 bytes fill a gathering (64 KiB): eight leave.
  constexpr int kChunks = 56;
  SendLargeChunks(kChunks);
  EXPECT_GT(SendListSize(slot, true), 0) << "the socket took every frame: the case is not shown";
  std::string rest;
  std::vector<Frame> got = ReadFrames(peer, kChunks, &rest);
  ASSERT_EQ(got.size(), size_t(kChunks)) << "the frames queued behind a part waited for the hold";
  for (int i = 0; i < kChunks; i++) EXPECT_EQ(got[size_t(i)].body, LargeChunk(size_t(i)));
  g_framesMayPass = false;
  ASSERT_NO_FATAL_FAILURE(EndRunAndReply(slot));
  char probe;
  EXPECT_TRUE(rest.empty());
  EXPECT_LT(recv(peer, &probe, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "the end and the reply stay held";
  SetThreadReportFramesPastHold(nullptr);
  HoldSocketOutput(slot, false);
  got = ReadFrames(peer, 2, &rest);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, 3);
  EXPECT_EQ(got[0].body, "end");
  EXPECT_EQ(got[1].type, 0);
  SetReportStream(ReportStream{});
}

TEST(ReportObjects, AProgramServingNoClientsQueuesItsOwnStreamUntilTheLastChunk) {
  const bool serving = ServingClient();
  SetServingClient(false);
  SetReportStream(ReportStream{});
  const int before = ReportQueueEntries();
  m4area* a = Chunk("first");
  SendROData(a, 0);
  EXPECT_EQ(ReportQueueEntries(), before + 1);
  SendROData(a, 1);
  EXPECT_EQ(ReportQueueEntries(), before + 1);  // the same stream
  SendROData(a, 1);
  EXPECT_EQ(ReportQueueEntries(), before + 2);  // the next report's
  FreeM4Area(a);
  SetServingClient(serving);
}

TEST(ReportObjects, SendRepObjsByMediumAndWhereTheReportGoes) {
  struct Case {
    bool remote;
    short media;
    bool produced;
  };
  const bool serving = ServingClient();
  SetServingClient(false);
  const short media = CurrentMedia();
  for (const Case& c : {Case{false, kMediaReportObjFile, true}, Case{false, kMediaExportFile, false},
                        Case{true, kMediaReportObjFile, true}, Case{true, kMediaExportFile, true},
                        Case{true, kMediaNone, false}, Case{true, 21, false}, Case{true, 25, false}}) {
    SCOPED_TRACE(c.media);
    SetReportStream(ReportStream{c.remote ? 5 : -1, 0, 0});
    SetMedia(c.media);
    EXPECT_EQ(SendRepObjs(), c.produced);
  }
  SetMedia(media);
  SetReportStream(ReportStream{});
  SetServingClient(serving);
}

}  // namespace

namespace {

// A reply of the old path (frame 0) to a request whose replies travel
// unpacked goes unpacked on a packing connection; other replies, and every
// reply with a message id, are packed.
TEST(UnpackedReplies, OnlyOldPathRepliesOfTheListedRequestsLeaveUnpacked) {
  start_layer();
  drain_events();
  int port = 0;
  const int listenFd = hold_port(&port);
  ASSERT_GE(listenFd, 0);
  int peer = -1;
  std::thread server([&] {
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, 5000) == 1) peer = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  });
  hstring host;
  host.copyc("127.0.0.1");
  const socket_ref slot = OpenConnection(host, port, false, s_opentcp, 5);
  server.join();
  ASSERT_GE(slot, 0);
  ASSERT_GE(peer, 0);
  {
    ServerLock lock;
    Slot(slot)->pack_kind = 1;
    Slot(slot)->pack_key = 0x12345678;
  }
  struct Case {
    int16_t served;
    int32_t id;
    bool plain;
  };
  for (const Case& c : {Case{vi_mpGetSaltedPassword, -1, true}, Case{mpServerIsAlive, -1, false},
                        Case{vi_mpGetSaltedPassword, 3, false}}) {
    SCOPED_TRACE(c.served);
    SetServedRequestType(c.served);
    m4area* body = Chunk("reply body text that the packer changes");
    ASSERT_TRUE(SendReplyWithMessageID(slot, body, 0, nullptr, c.id));
    FreeM4Area(body);
    SetServedRequestType(0);
    std::string got;
    const int64_t end = now_ms() + 3000;
    while (now_ms() < end && (got.size() < 6 || got.size() < Be32(got, 2))) {
      char buffer[4096];
      const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got.append(buffer, size_t(n));
      else usleep(2000);
    }
    ASSERT_GE(got.size(), 40u);
    // Counter 3 of the empty timing block is -1 in the clear.
    EXPECT_EQ(Be32(got, 32) == 0xFFFFFFFFu && got.find("reply body text") != std::string::npos, c.plain);
  }
  CloseSocketNowFn(slot, "test end");
  close(peer);
  close(listenFd);
  drain_events();
}

}  // namespace
