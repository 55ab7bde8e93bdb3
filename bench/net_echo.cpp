// 6-byte-frame echo on 127.0.0.1: our listener (accept, framing, the main
// event list, a consumer thread that waits and reads as the server's main
// thread does, answering with SendData4) against a
// one-thread epoll echo server doing the same framing (the floor). Sizes
// 64 B and 4 KiB, 1 and 64 closed-loop clients; each client sends a frame
// and waits for its echo, checking every byte. Every run is bounded in
// messages and in time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/s4message.h"
#include "base/m4stamp.h"
#include "net/s4mainqueue.h"
#include "net/s4poll.h"
#include "net/s4send.h"
#include "net/s4workq.h"
#include "netbench.h"

namespace {

constexpr int kMessagesPerRun = 40000;  // all clients together
constexpr double kRunLimitSeconds = 8;

bool read_n(int fd, char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = recv(fd, out + done, n - done, 0);
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// --- Our side: the consumer of the main event list echoes each frame.
std::atomic<bool> g_consumer_stop{false};

// It waits as the server's main thread does: on its event descriptor and
// on the socket set, reading what arrives there itself (net/s4poll.h).
void consumer() {
  InitThreadIfNeeded();  // it reads sockets into messages of its own
  int64_t cleanup = kNoStamp;
  while (!g_consumer_stop.load()) {
    mm_thread_cleanup(cleanup);
    void* data = nullptr;
    socket_ref socket = -1;
    int value = 0;
    int kind = DequeueMessage(data, socket, false, value, -1, -1);
    if (kind == msg_nullevent && !data) {
      if (!WaitAsSocketTaker(MainEventFd(), 100)) {
        kind = DequeueMessage(data, socket, true, value, -1, -1);
      } else {
        continue;
      }
    }
    if (kind == msg_data && data) SendData4(data, m4blocksize(data), socket);
    m4free(data);
    if (kind == msg_data) SocketMessageTreated(socket);
  }
  mm_shutdown_this_thread();
}

// --- The floor: one thread, epoll, the same framing.
std::atomic<bool> g_floor_stop{false};

void floor_server(int listen_fd) {
  int ep = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_fd;
  epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &ev);
  std::vector<std::string> held(65536);
  epoll_event events[100];
  while (!g_floor_stop.load()) {
    int n = epoll_wait(ep, events, 100, 100);
    for (int i = 0; i < n; i++) {
      int fd = events[i].data.fd;
      if (fd == listen_fd) {
        int c = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (c < 0) continue;
        int on = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        epoll_event cev{};
        cev.events = EPOLLIN;
        cev.data.fd = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        held[size_t(c)].clear();
        continue;
      }
      char buffer[65536];
      ssize_t r = recv(fd, buffer, sizeof buffer, 0);
      if (r <= 0) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        continue;
      }
      std::string& h = held[size_t(fd)];
      h.append(buffer, size_t(r));
      size_t at = 0;
      while (h.size() - at >= 6) {
        const auto* b = reinterpret_cast<const unsigned char*>(h.data() + at);
        uint32_t len = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5];
        if (h.size() - at < len) break;
        send(fd, h.data() + at, len, MSG_NOSIGNAL);
        at += len;
      }
      h.erase(0, at);
    }
  }
  close(ep);
}

struct RunResult {
  double seconds = 0;
  int messages = 0;
  std::vector<double> latencies;
};

RunResult run_clients(int port, int clients, int size) {
  std::vector<int> fds;
  for (int i = 0; i < clients; i++) fds.push_back(netbench::ConnectTo(port));
  for (int fd : fds) benchratio::Check(fd >= 0, "client connects");
  int per_client = std::max(1, (clients == 1 ? kMessagesPerRun / 4 : kMessagesPerRun) / clients);
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::vector<int> done(static_cast<size_t>(clients));
  std::atomic<bool> failed{false};
  double start = benchratio::Now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; c++) {
    threads.emplace_back([&, c]() {
      std::string frame(size_t(size), 0);
      frame[2] = char(size >> 24);
      frame[3] = char(size >> 16);
      frame[4] = char(size >> 8);
      frame[5] = char(size);
      std::string back(size_t(size), 0);
      for (int m = 0; m < per_client && benchratio::Now() - start < kRunLimitSeconds; m++) {
        for (int i = 6; i < size; i++) frame[size_t(i)] = char(c + m + i);
        double t0 = benchratio::Now();
        send(fds[size_t(c)], frame.data(), frame.size(), MSG_NOSIGNAL);
        if (!read_n(fds[size_t(c)], back.data(), back.size()) || back != frame) {
          failed = true;
          return;
        }
        lat[size_t(c)].push_back(benchratio::Now() - t0);
        done[size_t(c)]++;
      }
    });
  }
  for (auto& t : threads) t.join();
  RunResult r;
  r.seconds = benchratio::Now() - start;
  benchratio::Check(!failed.load(), "every echo comes back whole");
  for (int c = 0; c < clients; c++) {
    r.messages += done[size_t(c)];
    r.latencies.insert(r.latencies.end(), lat[size_t(c)].begin(), lat[size_t(c)].end());
    close(fds[size_t(c)]);
  }
  std::sort(r.latencies.begin(), r.latencies.end());
  return r;
}

double pct(const std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

}  // namespace

int main() {
  int ours = netbench::StartOurServer(s_client, 0);
  std::thread consume(consumer);

  int floor_port = netbench::FreePort();
  int listen_fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in in = netbench::Loopback(floor_port);
  benchratio::Check(bind(listen_fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(listen_fd, 128) == 0,
                    "floor listener opens");
  std::thread floor(floor_server, listen_fd);

  benchratio::Table table("6-byte-frame echo on 127.0.0.1 (time per message)");
  table.SetGoal("echo", 0.9);
  std::vector<std::string> latency_lines;
  for (int size : {64, 4096}) {
    for (int clients : {1, 64}) {
      std::string name = "echo/" + std::to_string(size) + "B/" + std::to_string(clients) + "c";
      std::vector<double> ours_p, floor_p;
      for (int round = 0; round < benchratio::kRounds; round++) {
        RunResult a = run_clients(ours, clients, size);
        RunResult b = run_clients(floor_port, clients, size);
        table.AddPair(name, "epoll-floor", a.seconds / a.messages, b.seconds / b.messages);
        ours_p = {pct(a.latencies, 0.5), pct(a.latencies, 0.99), a.messages / a.seconds};
        floor_p = {pct(b.latencies, 0.5), pct(b.latencies, 0.99), b.messages / b.seconds};
      }
      char line[256];
      std::snprintf(line, sizeof line, "%-22s ours %9.0f msg/s p50 %s p99 %s | floor %9.0f msg/s p50 %s p99 %s",
                    name.c_str(), ours_p[2], benchratio::FormatTime(ours_p[0]).c_str(),
                    benchratio::FormatTime(ours_p[1]).c_str(), floor_p[2], benchratio::FormatTime(floor_p[0]).c_str(),
                    benchratio::FormatTime(floor_p[1]).c_str());
      latency_lines.push_back(line);
      table.AddAmount(name, "p99 latency us", "epoll-floor", ours_p[1] * 1e6, floor_p[1] * 1e6);
    }
  }
  table.Print();
  std::printf("\n(last round) goal at 64 clients: ratio >= 0.9, p99 within 2x of the floor\n");
  for (const std::string& l : latency_lines) std::printf("%s\n", l.c_str());
  g_floor_stop = true;
  floor.join();
  g_consumer_stop = true;
  CommonEnqueueMessage(nullptr, msg_nullevent, -1, 0);
  consume.join();
  netbench::StopOurServer();
  return 0;
}
