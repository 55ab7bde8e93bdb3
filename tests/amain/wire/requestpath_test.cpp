// The client's request path against scripted servers on 127.0.0.1: status
// answers are resent, never taken as replies; silence, closes, resets and
// broken frames fail the request (never a blank success, never a stop).
#include <gtest/gtest.h>

#include "records/m4companies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "amain/net/netfixture.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "net/s4events.h"
#include "net/s4listen.h"
#include "testenv.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "records/m4remote.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

void be32(std::string& s, uint32_t v) {
  s += char(v >> 24);
  s += char(v >> 16);
  s += char(v >> 8);
  s += char(v);
}
void be16(std::string& s, uint16_t v) {
  s += char(v >> 8);
  s += char(v);
}

// An unpacked server frame with the empty timing block.
std::string ServerFrame(uint16_t type, const std::string& body) {
  std::string f;
  be16(f, type);
  be32(f, 0);
  be32(f, 0);
  be32(f, 0);
  for (int32_t c : {0, 0, 0, -1, 0}) be32(f, uint32_t(c));
  be32(f, 0);
  f += body;
  std::string head;
  head += char(0);
  head += char(0);
  be32(head, uint32_t(f.size() + 6));
  return head + f;
}

std::string StatusAnswer(int32_t id, int16_t status) {
  std::string b;
  be32(b, uint32_t(id));
  be16(b, uint16_t(status));
  be32(b, 0);
  be16(b, 0);
  if (status == 1 || status == 6) be32(b, 0);
  return ServerFrame(24, b);
}

std::string Reply(int32_t id, const std::string& payload) {
  std::string b;
  be32(b, uint32_t(id));
  be16(b, 0);
  be32(b, 0xFFFFFFFFu);
  be32(b, 0);
  return ServerFrame(24, b + payload);
}

// The answer of an asynchronous request in server frame 14.
std::string AsyncReply(int32_t id, const std::string& payload) {
  std::string b;
  be32(b, uint32_t(id));
  be16(b, 0);
  be32(b, 0xFFFFFFFFu);
  be32(b, 0);
  return ServerFrame(14, b + payload);
}

// The old path's answers: server frame 0, no id.
std::string OldFrame(int16_t status, int32_t number, const std::string& text, const std::string& payload) {
  std::string b;
  be16(b, uint16_t(status));
  if (status == 1) {
    // The status answer: an empty text, the access level, the retry text.
    be32(b, 0);
    be16(b, 0);
    be32(b, 0);
    return ServerFrame(0, b);
  }
  if (status != 0) return ServerFrame(0, b + std::string(6, '\0'));
  be32(b, uint32_t(number));
  be32(b, uint32_t(text.size()));
  b += text;
  if (text.size() % 2) b += '\0';
  return ServerFrame(0, b + payload);
}

enum class Answer { kTryAgain, kReply, kSilent, kClose, kReset, kUnknownType, kShortFrame, kNotAllowed, kAsync,
                    kAsyncUnknownId, kOldReply, kOldTryAgain, kOldNotAllowed, kErrorReply, kUnnamedErrorReply,
                    kCutReply };

// A server that answers request i with script[i] (the last entry
// repeats) and notes when each request came.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Answer> script) : script_(std::move(script)) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&in), sizeof in);
    socklen_t len = sizeof in;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&in), &len);
    port_ = ntohs(in.sin_port);
    listen(listen_, 4);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<int64_t> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  std::vector<int32_t> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }

 private:
  bool ReadExactly(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
      ssize_t r = recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  void Run() {
    int fd = nettest::accept_plain(listen_);
    if (fd < 0) return;
    conn_ = fd;
    size_t i = 0;
    while (!stop_) {
      unsigned char head[6];
      if (!ReadExactly(fd, head, 6)) break;
      const uint32_t total = (uint32_t(head[2]) << 24) | (uint32_t(head[3]) << 16) | (uint32_t(head[4]) << 8) | head[5];
      if (total < 6 || total > 1 << 20) break;
      std::string rest(total - 6, '\0');
      if (!ReadExactly(fd, reinterpret_cast<unsigned char*>(rest.data()), rest.size())) break;
      const auto* r = reinterpret_cast<const unsigned char*>(rest.data());
      const int32_t id = int32_t((uint32_t(r[0]) << 24) | (uint32_t(r[1]) << 16) | (uint32_t(r[2]) << 8) | r[3]);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.push_back(nettest::now_ms());
        ids_.push_back(id);
      }
      const Answer a = script_[i < script_.size() ? i : script_.size() - 1];
      i++;
      std::string out;
      switch (a) {
        case Answer::kTryAgain: out = StatusAnswer(id, 1); break;
        case Answer::kNotAllowed: out = StatusAnswer(id, 13); break;
        case Answer::kReply: {
          std::string payload;
          be32(payload, 2);
          payload += "ok";
          out = Reply(id, payload);
          break;
        }
        case Answer::kAsync:
        case Answer::kAsyncUnknownId: {
          std::string payload;
          be32(payload, 5);
          payload += "async";
          out = AsyncReply(a == Answer::kAsync ? id : id + 1000, payload);
          break;
        }
        case Answer::kOldReply: {
          std::string payload;
          be32(payload, 2);
          payload += "ok";
          out = OldFrame(0, -1, "", payload);
          break;
        }
        case Answer::kCutReply: {
          // A string whose length runs past the end of the reply.
          std::string payload;
          be32(payload, 100);
          payload += "ok";
          out = Reply(id, payload);
          break;
        }
        case Answer::kOldTryAgain: out = OldFrame(1, 0, "", ""); break;
        case Answer::kOldNotAllowed: out = OldFrame(13, 0, "", ""); break;
        case Answer::kErrorReply:
        case Answer::kUnnamedErrorReply: {
          // A reply whose head names a server error, then its body.
          std::string b;
          be32(b, uint32_t(id));
          be16(b, 0);
          const bool named = a == Answer::kErrorReply;
          be32(b, named ? 4711u : 0u);
          be32(b, named ? 4u : 0u);
          if (named) b += "gone";
          be32(b, 2);
          b += "ok";
          out = ServerFrame(24, b);
          break;
        }
        case Answer::kSilent: break;
        case Answer::kClose:
          conn_ = -1;
          close(fd);
          return;
        case Answer::kReset: {
          linger l{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          conn_ = -1;
          close(fd);
          return;
        }
        case Answer::kUnknownType: out = ServerFrame(999, std::string(8, '\0')); break;
        case Answer::kShortFrame: out = std::string("\0\0\0\0\0\x0a\0\0\0\0", 10); break;
      }
      if (!out.empty()) send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    // Keep the connection until the test ends.
    while (!stop_) usleep(10000);
    conn_ = -1;
    close(fd);
  }

  std::vector<Answer> script_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> conn_{-1};
  std::mutex mutex_;
  std::vector<int64_t> times_;
  std::vector<int32_t> ids_;
};

class RequestPath : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::start_layer();
    nettest::drain_events();
    UseSocketTransport();
    SetRequestTimeoutMs(1500);
  }
  void TearDown() override {
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "test end");
    SetClientServerSocket(-1, 0);
    SetRequestTimeoutMs(30000);
    SetM4Transport(nullptr);
    nettest::drain_events();
  }
  // Connects without registering; frames travel unpacked.
  void ConnectTo(const ScriptedServer& server) {
    hstring host;
    host.copyc("127.0.0.1");
    socket_ref ref = OpenConnection(host, server.port(), false, s_server, 5);
    ASSERT_GE(ref, 0);
    {
      ServerLock lock;
      g_net.socketTable[ref].pack_kind = 0;
    }
    SetClientServerSocket(ref, 1);
  }
  // One request; the reply's string when it succeeded.
  bool Ask(std::string* text) {
    m4area* body = NewM4Area();
    handle_dummy_struct* reply = nullptr;
    mem_reader reader;
    const bool ok = SendM4Message(mpServerIsAlive, body, &reply, &reader);
    if (ok) {
      hstring s;
      reader.get_string(s);
      text->assign(s.data() ? s.data() : "", size_t(s.length()));
    }
    if (reply) m4free(reply);
    FreeM4Area(body);
    EndMessage(reader);
    return ok;
  }
};

TEST_F(RequestPath, TryAgainThreeTimesGivesFourSendsHalfASecondApartThenTheReply) {
  SetRequestTimeoutMs(5000);
  ScriptedServer server({Answer::kTryAgain, Answer::kTryAgain, Answer::kTryAgain, Answer::kReply});
  ConnectTo(server);
  std::string text;
  ASSERT_TRUE(Ask(&text));
  EXPECT_EQ(text, "ok");
  std::vector<int64_t> t = server.times();
  ASSERT_EQ(t.size(), 4u);
  for (size_t i = 1; i < t.size(); i++) EXPECT_GE(t[i] - t[i - 1], 450) << i;
  EXPECT_EQ(OutstandingCount(), 0);
}

// A registration's or re-attach's answer carries the reply head with
// every status, but a refusal at the server's reception is a plain status
// answer: it is read as that status at once, never left undecoded until
// the time-out.
TEST_F(RequestPath, APlainRefusalOfARegistrationIsReadAsItsStatus) {
  for (const int16_t type : {int16_t(mpReRegisterAtSV), int16_t(mpRegisterAtSV)}) {
    SCOPED_TRACE(type);
    ScriptedServer server({Answer::kNotAllowed});
    ConnectTo(server);
    m4area* body = NewM4Area();
    handle_dummy_struct* reply = nullptr;
    const int64_t start = nettest::now_ms();
    EXPECT_EQ(SendM4MessageStatus(type, body, &reply), 13);
    EXPECT_LT(nettest::now_ms() - start, 1000);
    EXPECT_EQ(reply, nullptr);
    if (reply) m4free(reply);
    FreeM4Area(body);
    EXPECT_EQ(OutstandingCount(), 0);
    CloseSocketNowFn(ClientServerSocket(), "case end");
    SetClientServerSocket(-1, 0);
  }
}

// Each way a server can fail a request: the request fails (false, no
// reply), within the time-out, and the program goes on.
TEST_F(RequestPath, FailuresOfTheServerFailTheRequest) {
  struct Case {
    const char* name;
    Answer answer;
    int minMs, maxMs;
  };
  const Case cases[] = {
      {"endless try again", Answer::kTryAgain, 1400, 3000},
      {"silent server", Answer::kSilent, 1400, 3000},
      {"close mid-request", Answer::kClose, 0, 1000},
      {"reset mid-request", Answer::kReset, 0, 1000},
      {"unknown server message", Answer::kUnknownType, 0, 1000},
      {"frame under 20 bytes", Answer::kShortFrame, 0, 1000},
  };
  for (const Case& c : cases) {
    ScriptedServer server({c.answer});
    ConnectTo(server);
    const int64_t start = nettest::now_ms();
    std::string text = "untouched";
    EXPECT_FALSE(Ask(&text)) << c.name;
    const int64_t took = nettest::now_ms() - start;
    EXPECT_EQ(text, "untouched") << c.name;
    EXPECT_GE(took, c.minMs) << c.name;
    EXPECT_LE(took, c.maxMs) << c.name;
    EXPECT_EQ(OutstandingCount(), 0) << c.name;
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "case end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
  }
}

// ---- Requests answered to a callback ----

struct Answered {
  int calls = 0;
  std::string text;
  bool throw_away = false;  // the callback drops the request itself
};

int Note(m4message* request) {
  auto* seen = static_cast<Answered*>(request->context);
  seen->calls++;
  hstring s;
  mem_reader r = request->reader;
  r.get_string(s);
  seen->text.assign(s.data() ? s.data() : "", size_t(s.length()));
  if (seen->throw_away) request->release();
  return 0;
}

// Runs the main thread's poll step until ready() or ms passed.
bool PumpUntil(const std::function<bool()>& ready, int ms) {
  const int64_t end = nettest::now_ms() + ms;
  while (!ready() && nettest::now_ms() < end) {
    TreatTxQueue(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ready();
}

// The sender goes on at once; the answer, in either frame, reaches the
// callback once on the main thread's poll step, and the request is freed
// after it, also when the callback threw it away itself.
TEST_F(RequestPath, AnAsynchronousAnswerRunsTheCallbackOnceAndFreesTheRequest) {
  struct Case {
    const char* name;
    Answer answer;
    bool throw_away;
    const char* text;
  };
  for (const Case& c : {Case{"ordinary reply", Answer::kReply, false, "ok"},
                        Case{"asynchronous answer", Answer::kAsync, false, "async"},
                        Case{"callback throws it away", Answer::kAsync, true, "async"}}) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.answer});
    ConnectTo(server);
    Answered seen;
    seen.throw_away = c.throw_away;
    m4area* body = NewM4Area();
    ASSERT_TRUE(SendAsyncM4Message(mpGetRegDefsAsync, body, Note, &seen));
    FreeM4Area(body);
    EXPECT_EQ(seen.calls, 0);  // not before the poll step treats the answer
    EXPECT_EQ(OutstandingCount(), 1);
    EXPECT_EQ(OutstandingAsyncCount(), 1);
    EXPECT_TRUE(PumpUntil([&] { return seen.calls > 0; }, 3000));
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(OutstandingCount(), 0);
    EXPECT_EQ(OutstandingAsyncCount(), 0);
    CloseSocketNowFn(ClientServerSocket(), "case end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
  }
}

// An answer for an id nobody waits for is dropped and logged; the request
// that never got its answer is given up when its window waits for it past
// the time-out, without its callback.
TEST_F(RequestPath, StrayAsynchronousAnswersAreDroppedAndAWindowStopsWaitingAtTheTimeOut) {
  SetRequestTimeoutMs(500);
  ScriptedServer server({Answer::kAsyncUnknownId, Answer::kSilent});
  ConnectTo(server);
  LogCapture log;
  Answered seen;
  m4area* body = NewM4Area();
  ASSERT_TRUE(SendAsyncM4Message(mpGetRegDefsAsync, body, Note, &seen, 7));
  EXPECT_TRUE(PumpUntil([&] { return log.count("got NIL m4message looking for msgid") == 1; }, 3000)) << log.text();
  ASSERT_TRUE(SendAsyncM4Message(mpGetRegDefsAsync, body, Note, &seen, 7));
  FreeM4Area(body);
  EXPECT_EQ(OutstandingCount(), 2);
  const int64_t start = nettest::now_ms();
  m4message::wait_for_window_messages(7);
  EXPECT_LT(nettest::now_ms() - start, 3000);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(OutstandingCount(), 0);
  EXPECT_EQ(OutstandingAsyncCount(), 0);
}

// ---- The old synchronous path ----

// Requests go with id -1 and their answer comes as server frame 0 into the
// single reply slot: "try again" is asked again after half a second, a
// refusal or silence fails the request, never a blank success.
TEST_F(RequestPath, TheOldPathWaitsForItsFrameZeroReplyAndAsksAgainAfterTryAgain) {
  struct Case {
    const char* name;
    std::vector<Answer> script;
    bool ok;
    size_t sends;
  };
  const Case cases[] = {
      {"reply", {Answer::kOldReply}, true, 1},
      {"try again, then the reply", {Answer::kOldTryAgain, Answer::kOldReply}, true, 2},
      {"not allowed", {Answer::kOldNotAllowed}, false, 1},
      {"silent server", {Answer::kSilent}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    ConnectTo(server);
    m4area* body = NewM4Area();
    handle_dummy_struct* reply = nullptr;
    mem_reader reader;
    unsigned char ok = 1;
    const int64_t start = nettest::now_ms();
    EXPECT_EQ(SendM4MessageOld(mpServerIsAlive, body, &reply, &reader, &ok, 1), c.ok);
    EXPECT_EQ(ok, c.ok ? 1 : 0);
    EXPECT_LT(nettest::now_ms() - start, 4000);
    if (c.ok) {
      hstring text;
      reader.get_string(text);
      EXPECT_EQ(std::string(text.data(), size_t(text.length())), "ok");
      ASSERT_NE(reply, nullptr);
    } else {
      EXPECT_EQ(reply, nullptr);
    }
    if (reply) m4free(reply);
    FreeM4Area(body);
    EXPECT_EQ(GetThreadSendLevel(), 0);
    const std::vector<int64_t> t = server.times();
    ASSERT_EQ(t.size(), c.sends);
    for (size_t i = 1; i < t.size(); i++) EXPECT_GE(t[i] - t[i - 1], 450);
    for (int32_t id : server.ids()) EXPECT_EQ(id, -1);
    CloseSocketNowFn(ClientServerSocket(), "case end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
  }
}

// A request of that type with an empty body on the old request path:
// whether it was sent and answered, the code it gave, and whether its
// message ended well after read (if any) had read its reply.
struct OldPathRequest {
  bool sent = false;
  int code = -1;
  bool ended = false;
};
OldPathRequest SendOnTheOldPath(int16_t type, const std::function<void(mem_reader&)>& read = nullptr) {
  OldPathRequest out;
  m4area* body = NewM4Area();
  mem_reader reader;
  unsigned char ok = 1;
  StartMessage();
  out.sent = DoSendM4MessageOld(type, body, &reader, &ok, 1, 0, &out.code, 1, -1);
  if (read) read(reader);
  out.ended = EndMessage(reader);
  FreeM4Area(body);
  return out;
}

// A refusal is the server's whole answer: the request fails with the
// refusal's status, is not asked again, and the connection stays: the next
// request goes out on it and is answered. A reply that does not decode
// leaves the stream out of step: that connection is closed.
TEST_F(RequestPath, ARefusalKeepsTheConnectionAndABrokenReplyClosesIt) {
  struct Case {
    const char* name;
    int16_t type;
    bool oldPath;
  };
  for (const Case& c : {Case{"refused read", mpReadFirstMain, false}, Case{"refused save", mpSavePost, false},
                        Case{"refused lock", mpLockForUpdate, false},
                        Case{"refused old-path request", mpServerIsAlive, true}}) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.oldPath ? Answer::kOldNotAllowed : Answer::kNotAllowed, Answer::kReply});
    ConnectTo(server);
    const socket_ref before = ClientServerSocket();
    LogCapture log;
    if (c.oldPath) {
      const OldPathRequest sent = SendOnTheOldPath(c.type);
      EXPECT_FALSE(sent.sent);
      EXPECT_EQ(sent.code, -9);  // the code of "not allowed"
      EXPECT_FALSE(sent.ended);
    } else {
      bool read = false;
      EXPECT_FALSE(ClientRequest(c.type, nullptr, nullptr, [&](mem_reader&) { read = true; }));
      EXPECT_FALSE(read);
      EXPECT_NE(LastClientRequestFailure().find("status 13"), std::string::npos) << LastClientRequestFailure();
    }
    EXPECT_EQ(server.times().size(), 1u);
    EXPECT_EQ(ClientServerSocket(), before);
    std::string text;
    EXPECT_TRUE(Ask(&text));
    EXPECT_EQ(text, "ok");
    EXPECT_EQ(server.times().size(), 2u);
    EXPECT_EQ(log.count("could not be decoded"), 0) << log.text();
    CloseSocketNowFn(ClientServerSocket(), "case end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
  }
  ScriptedServer server({Answer::kCutReply, Answer::kReply});
  ConnectTo(server);
  LogCapture log;
  EXPECT_FALSE(ClientRequest(mpReadFirstMain, nullptr, nullptr, [](mem_reader& r) {
    hstring s;
    r.get_string(s);
  }));
  EXPECT_GE(log.count("could not be decoded"), 1) << log.text();
  EXPECT_EQ(ClientServerSocket(), -1);
  EXPECT_EQ(server.times().size(), 1u);
}

// A request that gets no reply because the connection is gone (the
// server closed it, or there is none) is logged as that, never as a reply
// that could not be decoded: on either path, and the dead connection is
// dropped for the next request to find gone.
TEST_F(RequestPath, ARequestWithoutAConnectionSaysSoAndNotThatItsReplyWasBroken) {
  struct Case {
    const char* name;
    bool connected, oldPath;
    const char* logged;
  };
  for (const Case& c : {Case{"closed mid-request", true, false, "the connection to the server is gone"},
                        Case{"old path closed mid-request", true, true, "the connection to the server is gone"},
                        // Logged once until the server answers again: the
                        // first case did.
                        Case{"never connected", false, false, nullptr},
                        Case{"old path never connected", false, true, "gSockIdx is invalid or closed"}}) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Answer::kReply, Answer::kClose});
    if (c.connected) {
      ConnectTo(server);
      // One answered request first: a loss after it is news to log.
      ASSERT_TRUE(ClientRequest(mpReadFirstMain, nullptr, nullptr, nullptr));
    }
    LogCapture log;
    if (c.oldPath) {
      // The caller reads what it expected all the same.
      const OldPathRequest sent = SendOnTheOldPath(mpServerIsAlive, [](mem_reader& r) {
        hstring s;
        r.get_string(s);
      });
      EXPECT_FALSE(sent.sent);
      EXPECT_FALSE(sent.ended);
    } else {
      EXPECT_FALSE(ClientRequest(mpReadFirstMain, nullptr, nullptr, [](mem_reader& r) {
        hstring s;
        r.get_string(s);
      }));
    }
    if (c.logged) {
      EXPECT_GE(log.count(c.logged), 1) << log.text();
    }
    EXPECT_EQ(log.count("could not be decoded"), 0) << log.text();
    EXPECT_EQ(ClientServerSocket(), -1);
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
  }
}

std::vector<std::pair<int, std::string>> g_shown;
void NoteShown(int message, const char* text) { g_shown.emplace_back(message, text ? text : ""); }

// A reply naming a server error is still the caller's reply; the error is
// shown as its message, and an unnamed one (number 0, no text) as message
// 2260 with the whole reply kept in "TreatTheErr.txt".
TEST_F(RequestPath, AServerErrorInTheReplyHeadIsShownAndTheReplyStaysTheCallers) {
  TempFolder folder;
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(folder.path());
  const ServerErrorShower saved = SetServerErrorShower(NoteShown);
  // One request answered as the scripted server is told; the reply's text
  // and the error code.
  auto ask = [&](Answer a, int* code) {
    ScriptedServer server({a});
    ConnectTo(server);
    m4area* body = NewM4Area();
    handle_dummy_struct* reply = nullptr;
    mem_reader reader;
    unsigned char ok = 0;
    *code = -1;
    EXPECT_TRUE(DoSendM4Message(mpServerIsAlive, body, &reply, &reader, &ok, 1, 0, code, 1, 0));
    EXPECT_EQ(ok, 1);
    hstring text;
    reader.get_string(text);
    if (reply) m4free(reply);
    FreeM4Area(body);
    CloseSocketNowFn(ClientServerSocket(), "case end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
    return std::string(text.data() ? text.data() : "", size_t(text.length()));
  };
  for (const Answer a : {Answer::kErrorReply, Answer::kUnnamedErrorReply}) {
    g_shown.clear();
    int code = -1;
    EXPECT_EQ(ask(a, &code), "ok");
    ASSERT_EQ(g_shown.size(), 1u);
    if (a == Answer::kErrorReply) {
      EXPECT_EQ(code, 4711);
      EXPECT_EQ(g_shown[0], std::make_pair(4711, std::string("gone")));
      EXPECT_FALSE(std::filesystem::exists("TreatTheErr.txt"));
    } else {
      EXPECT_EQ(g_shown[0].first, 2260);
      EXPECT_EQ(std::filesystem::file_size("TreatTheErr.txt"), 6u);  // the body: "ok" as a string
    }
  }
  // A live-sync copy is not asked about an unnamed error: the reply is
  // kept all the same.
  std::filesystem::remove("TreatTheErr.txt");
  g_shown.clear();
  const int company = GetThreadCompno() > 0 ? GetThreadCompno() : 1;
  const int savedCompany = GetThreadCompno();
  SetThreadCompno(company);
  SetCompanyProgMode(company, 4);
  int code = -1;
  EXPECT_EQ(ask(Answer::kUnnamedErrorReply, &code), "ok");
  EXPECT_TRUE(g_shown.empty());
  EXPECT_TRUE(std::filesystem::exists("TreatTheErr.txt"));
  SetCompanyProgMode(company, -1);
  SetThreadCompno(savedCompany);
  SetServerErrorShower(saved);
  std::filesystem::current_path(before);
}

// The send semaphore: the holder's nested takes never wait for itself;
// another thread waits until the holder's outermost release.
TEST(SendSemaphore, NestedTakesPassAndAnotherThreadWaitsForTheLastRelease) {
  ChangeSendLevel(1);
  ChangeSendLevel(1);  // nested: must not block
  EXPECT_EQ(GetThreadSendLevel(), 2);
  std::atomic<bool> took{false};
  std::thread other([&] {
    ChangeSendLevel(1);
    took = true;
    ChangeSendLevel(-1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ChangeSendLevel(-1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(took.load());
  ChangeSendLevel(-1);
  other.join();
  EXPECT_TRUE(took.load());
  EXPECT_EQ(GetThreadSendLevel(), 0);
}

TEST(RequestHeader, IsFiftyBytesWithTheEmptyTimingBlockAndCarriesThePendingOneOnce) {
  m4area* body = NewM4Area();
  ROSendInt(body, 7);
  const uint32_t total = PrepareMessage(body, mpReadFirstMain, 3, nullptr, 1234, 5);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  ASSERT_EQ(total, 52u);
  ASSERT_EQ(bytes.length(), 52);
  RequestHead head;
  ASSERT_TRUE(ReadRequestHead(bytes.data(), bytes.length(), &head));
  EXPECT_EQ(head.requestId, 5);
  EXPECT_EQ(head.type, mpReadFirstMain);
  EXPECT_EQ(head.company, 3);
  EXPECT_EQ(head.clientClock, 1234);
  EXPECT_EQ(head.timing.counter[3], -1);
  EXPECT_EQ(head.bodyOffset, 50);
  // A pending timing block goes once, then zeros (counter 4 is 0, not -1).
  TimingData pending{};
  pending.counter[0] = 11;
  std::snprintf(pending.name, sizeof pending.name, "abc");
  SetPendingTiming(pending);
  for (int round = 0; round < 2; round++) {
    m4area* b = NewM4Area();
    PrepareMessage(b, mpReadFirstMain, 1, PendingTiming(), 0, 1);
    hstring out;
    M4AreaToHStr(b, out);
    FreeM4Area(b);
    ASSERT_TRUE(ReadRequestHead(out.data(), out.length(), &head));
    EXPECT_EQ(head.timing.counter[0], round == 0 ? 11 : -0) << round;
    EXPECT_EQ(head.timing.counter[3], round == 0 ? 0 : -1) << round;
    EXPECT_EQ(out.length(), round == 0 ? 54 : 50) << round;  // "abc" and its pad
  }
  // Cut short or with a wrong length: unreadable.
  EXPECT_FALSE(ReadRequestHead(bytes.data(), 49, &head));
  std::string wrong(bytes.data(), size_t(bytes.length()));
  wrong[5] = char(wrong[5] + 1);
  EXPECT_FALSE(ReadRequestHead(wrong.data(), int(wrong.size()), &head));
}

TEST(RequestHeader, TheNetworkKeyFoldsTheDigestOfTheCountedCharacters) {
  // MD5("") = d41d8cd98f00b204e9800998ecf8427e, folded: d4^8f^e9^ec, ...
  const unsigned char d[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                               0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  uint32_t want = 0;
  for (int j = 0; j < 4; j++) want = (want << 8) | uint8_t(d[j] ^ d[j + 4] ^ d[j + 8] ^ d[j + 12]);
  const unsigned char empty[1] = {0};
  EXPECT_EQ(CalcNetKey(empty), want);
  const unsigned char counted[] = {3, 'a', 'b', 'c', 'x', 'y'};
  EXPECT_EQ(CalcNetKey(counted), CalcNetKeyC("abc"));
  EXPECT_NE(CalcNetKeyC("abc"), CalcNetKeyC("abd"));
}

}  // namespace
