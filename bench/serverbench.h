// What the benchmarks of many clients at one server tarno share: client
// connections from addresses of their own, registered and logged in,
// request frames written as a client writes them, blocking reads of
// replies, and the run that keeps the connections busy with reads by main
// key of "AccountsVc" (its key field "Aid"), checking every reply.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchratio.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4langstate.h"
#include "client/m4register.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "values/m4textsearch.h"  // m4_uuid_t
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace serverbench {

// The server's data definition of the register read: accounts shaped like
// pgbench's (integer key, integer branch, integer balance, an 84-byte
// filler).
constexpr const char kAccountsDataDef[] =
    "RecordBegin(\"AccountsVc\", \"-\", \"accountsvc\");\n"
    "RecordField(\"Aid\", 5, 0, \"\");\n"
    "RecordField(\"Bid\", 5, 0, \"\");\n"
    "RecordField(\"Abalance\", 5, 0, \"\");\n"
    "RecordField(\"Filler\", 1, 84, \"\");\n"
    "MainKeyBegin(\"Aid\", 0);\n"
    "KeySegment(\"Aid\");\n"
    "EndRecord;\n";

// The n-th connection comes from the loopback address 127.3.0.<n+1>: each
// client machine has an address of its own (a machine's new registration
// ends its older sessions).
inline int ConnectTo(int port, int n) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | (3u << 16) | uint32_t(n + 1));
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

inline std::string Frame(int16_t type, int32_t session, const std::function<void(m4area*)>& fill) {
  m4area* body = NewM4Area();
  fill(body);
  SetMySessId(session);
  PrepareMessage(body, type, 1, nullptr, 0, 7);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  return std::string(bytes.data(), size_t(bytes.length()));
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The length of the server frame at the front of bytes; 0 while unknown.
inline size_t FrameLength(const std::string& bytes) {
  if (bytes.size() < 6) return 0;
  return (size_t(uint8_t(bytes[2])) << 24) | (size_t(uint8_t(bytes[3])) << 16) | (size_t(uint8_t(bytes[4])) << 8) |
         size_t(uint8_t(bytes[5]));
}

// One whole reply, read blocking: its reply status and the body after the
// reply head.
inline bool ReadReply(int fd, int16_t* status, std::string* body) {
  std::string frame;
  char buffer[8192];
  while (FrameLength(frame) == 0 || frame.size() < FrameLength(frame)) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    frame.append(buffer, size_t(n));
  }
  ServerFrameHead head;
  if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head)) return false;
  mem_reader in;
  in.set(frame.data(), int(frame.size()), head.bodyOffset);
  if (head.type == 24) (void)in.get_long();
  *status = in.get_int();
  (void)in.get_long();
  hstring text;
  in.get_string(text);
  *body = frame.substr(size_t(in.pos));
  return !in.failed;
}

// Request 16 as a client writes it, asking for unpacked messages, for the
// company whose code is "1".
inline void WriteRegister(m4area* b) {
  const unsigned char ip[] = "\x09" "127.0.0.1";
  ROSendStrp(b, ip);
  ROSendInt(b, 0);
  const unsigned char code[] = "\x01" "1";
  ROSendStrp(b, code);
  ROSendLong(b, kProtocolVersion);
  ROSendLong(b, kProtocolVersion);
  ROSendInt(b, 0);
  hstring text;
  for (int i = 0; i < 3; i++) ROSendStrm(b, text);
  m4LangState state;
  SaveLanguageState(&state);
  SendLanguageState(b, &state);
  ROSendLong(b, kClientType);
  ROSendLong(b, kClientOsNumber);
  ROSendLong(b, 0);
  ROSendStrp(b, nullptr);
  ROSendStrp(b, nullptr);
  ROSendStrp(b, nullptr);
  ROSendInt(b, 0);  // unpacked
  m4_uuid_t zero{};
  ROSendUUID(b, &zero);
  ROSendLong(b, 0);
  ROSendCStr(b, "Linux");
}

struct Connection {
  int fd = -1;
  int32_t session = 0;
  std::vector<std::string> frames;  // reads of random keys
  std::vector<int32_t> keys;        // the key of each frame
  size_t next = 0;
  std::string received;
  double sentAt = 0;
};

// Registers and logs the connection (the n-th) in as the user.
inline bool Open(Connection& c, int port, int n, const char* user = "BENCH") {
  c.fd = ConnectTo(port, n);
  if (c.fd < 0 || !SendAll(c.fd, Frame(mpRegisterAtSV, 0, WriteRegister))) return false;
  int16_t status = -1;
  std::string body;
  if (!ReadReply(c.fd, &status, &body) || status != 0 || body.size() < 6) return false;
  mem_reader in;
  in.set(body.data(), int(body.size()), 0);
  (void)in.get_int();
  c.session = in.get_long();
  if (!SendAll(c.fd, Frame(mpLogin, c.session, [&](m4area* b) { ROSendCStr(b, user); }))) return false;
  return ReadReply(c.fd, &status, &body) && status == 0;
}

// Prepares the connection's reads by main key (request 18) of `count`
// random accounts among 1..accounts, with the key of each.
inline void PrepareReads(Connection& c, FileDesc2* reg, int count, int accounts, std::mt19937& rnd) {
  for (int i = 0; i < count; i++) {
    const int32_t key = 1 + int32_t(rnd() % uint32_t(accounts));
    auto h = static_cast<M4Handle>(m4malloc(reg->recLength));
    std::memset(h, 0, size_t(reg->recLength));
    RecordClear(reg, h);
    *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(h) + FieldNameDescC(reg, "Aid")->fo) = key;
    c.frames.push_back(Frame(mpReadFirstMain, c.session, [&](m4area* b) {
      ROSendCStr(b, "AccountsVc");
      ROSendInt(b, 1);
      ROSendBool(b, uint8_t(kIxExact));
      ROSendPost(b, reg, h);
    }));
    c.keys.push_back(key);
    DisposePost(reg, &h);
  }
}

// Whether a reply body of request 18 holds the found record with the key:
// found flag, position, record id, then the image, whose first field is the
// key.
inline bool FoundKey(const std::string& body, FileDesc2* reg, int32_t key, M4Handle image) {
  mem_reader in;
  in.set(body.data(), int(body.size()), 0);
  const bool found = (in.get_int() & 0xFF) != 0;
  (void)in.get_long();
  (void)in.get_long();
  if (!found || !in.get_post(reg, image, 1)) return false;
  return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(image) + FieldNameDescC(reg, "Aid")->fo) == key;
}

struct Result {
  double seconds = 0;
  int64_t requests = 0;
  std::vector<double> latencies;  // microseconds
  bool ok = true;
};

// Our side: each of threadCount threads keeps its share of the
// connections busy for the given time.
inline Result RunOurs(std::vector<Connection>& connections, FileDesc2* reg, double seconds, int threadCount) {
  std::vector<Result> perThread(static_cast<size_t>(threadCount));
  std::vector<std::thread> threads;
  const double start = benchratio::Now();
  for (int t = 0; t < threadCount; t++) {
    threads.emplace_back([&, t] {
      // The thread decodes replies: it needs an allocator context of its own.
      InitThreadIfNeeded();
      InitThisThread(false);
      Result& r = perThread[size_t(t)];
      std::vector<Connection*> mine;
      for (size_t i = size_t(t); i < connections.size(); i += size_t(threadCount)) mine.push_back(&connections[i]);
      M4Handle image = static_cast<M4Handle>(m4malloc(reg->recLength));
      auto send_next = [&](Connection* c) {
        c->sentAt = benchratio::Now();
        if (!SendAll(c->fd, c->frames[c->next])) r.ok = false;
      };
      for (Connection* c : mine) send_next(c);
      std::vector<pollfd> fds(mine.size());
      bool running = true;
      size_t outstanding = mine.size();
      while (outstanding > 0 && r.ok) {
        if (running && benchratio::Now() - start >= seconds) running = false;
        for (size_t i = 0; i < mine.size(); i++) fds[i] = pollfd{mine[i]->fd, POLLIN, 0};
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (size_t i = 0; i < mine.size(); i++) {
          if (!(fds[i].revents & POLLIN)) continue;
          Connection* c = mine[i];
          char buffer[8192];
          const ssize_t n = recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n <= 0) {
            r.ok = false;
            break;
          }
          c->received.append(buffer, size_t(n));
          const size_t length = FrameLength(c->received);
          if (length == 0 || c->received.size() < length) continue;
          const double now = benchratio::Now();
          r.latencies.push_back((now - c->sentAt) * 1e6);
          r.requests++;
          // The reply: frame head, request id, reply head, body.
          ServerFrameHead head;
          const std::string frame = c->received.substr(0, length);
          c->received.erase(0, length);
          mem_reader in;
          if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head)) {
            r.ok = false;
            break;
          }
          in.set(frame.data(), int(frame.size()), head.bodyOffset);
          if (head.type == 24) (void)in.get_long();
          const int16_t status = in.get_int();
          (void)in.get_long();
          hstring text;
          in.get_string(text);
          if (status != 0 || !FoundKey(frame.substr(size_t(in.pos)), reg, c->keys[c->next], image)) r.ok = false;
          c->next = (c->next + 1) % c->frames.size();
          if (running) send_next(c);
          else outstanding--;
        }
      }
      DisposePost(reg, &image);
    });
  }
  for (auto& th : threads) th.join();
  Result all;
  all.seconds = benchratio::Now() - start;
  for (Result& r : perThread) {
    all.requests += r.requests;
    all.ok = all.ok && r.ok;
    all.latencies.insert(all.latencies.end(), r.latencies.begin(), r.latencies.end());
  }
  return all;
}

}  // namespace serverbench
