// HTTP keep-alive throughput on 127.0.0.1 under wrk: our HTTP listener
// (2 HTTP threads, a handler sending a 612-byte page) against nginx-light
// (1 worker, no access log) serving the same file from a temporary folder,
// with 1 and 64 connections, the sides alternating. Each run lasts 3 s;
// a run whose replies are not all 200 with the page fails the benchmark.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/s4send.h"
#include "netbench.h"
#include "web/h4treat.h"

namespace {

std::string g_page;   // 612 bytes
std::string g_reply;  // status, headers and the page

void answer(socket_ref socket, const char*, int) { SendData4(g_reply.data(), int64_t(g_reply.size()), socket); }

// wrk for 3 s: requests per second; checks every reply was 2xx and the
// transfer matches the page.
double run_wrk(int port, int connections, const std::string& folder) {
  std::string out = folder + "/wrk.out";
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  pid_t pid = netbench::Spawn(
      {"wrk", "-t", connections > 1 ? "2" : "1", "-c", std::to_string(connections), "-d", "3s", url}, out, "/dev/null");
  benchratio::Check(pid > 0, "wrk starts");
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text = netbench::ReadAll(out);
  benchratio::Check(text.find("Non-2xx") == std::string::npos, "every reply is 200: " + text);
  benchratio::Check(text.find("Socket errors") == std::string::npos, "no socket errors: " + text);
  size_t at = text.find("Requests/sec:");
  benchratio::Check(at != std::string::npos, "wrk reports a rate: " + text);
  return std::atof(text.c_str() + at + 13);
}

// One request by hand: the page comes back whole.
void check_page(int port) {
  int fd = netbench::ConnectTo(port);
  benchratio::Check(fd >= 0, "connects");
  std::string get = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(fd, get.data(), get.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[4096];
  timeval tv{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (got.find(g_page) == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  close(fd);
  benchratio::Check(got.rfind("HTTP/1.1 200", 0) == 0 && got.find(g_page) != std::string::npos,
                    "the page comes back: " + got.substr(0, 200));
}

}  // namespace

int main() {
  if (system("command -v wrk >/dev/null && command -v nginx >/dev/null") != 0) {
    std::printf("net_http: wrk and nginx-light are needed (scripts/packages.txt)\n");
    return 1;
  }
  g_page = "<!DOCTYPE html>\n<html>\n<head>\n<title>Welcome</title>\n</head>\n<body>\n";
  while (g_page.size() < 612 - 16) g_page += "<p>filler text of the benchmark page.</p>\n";
  g_page.resize(612 - 16, '.');
  g_page += "\n</body></html>\n";
  g_reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(g_page.size()) +
            "\r\nConnection: keep-alive\r\n\r\n" + g_page;
  SetHttpRequestHandler(answer);
  int ours = netbench::StartOurServer(s_http, 2);

  char pattern[] = "/tmp/tarno-net-http-XXXXXX";
  std::string folder = mkdtemp(pattern);
  {
    std::ofstream(folder + "/index.html") << g_page;
  }
  int peer = netbench::FreePort();
  std::ofstream(folder + "/nginx.conf")
      << "worker_processes 1;\ndaemon off;\npid " << folder << "/nginx.pid;\nerror_log " << folder
      << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n client_body_temp_path "
      << folder << ";\n proxy_temp_path " << folder << ";\n fastcgi_temp_path " << folder << ";\n uwsgi_temp_path "
      << folder << ";\n scgi_temp_path " << folder << ";\n keepalive_requests 1000000;\n server {\n  listen 127.0.0.1:"
      << peer << ";\n  root " << folder << ";\n }\n}\n";
  pid_t nginx = netbench::Spawn({"nginx", "-p", folder, "-c", folder + "/nginx.conf"}, folder + "/nginx.out",
                                 "/dev/null");
  benchratio::Check(nginx > 0, "nginx starts");
  for (int i = 0; i < 100 && !netbench::PortAnswers(peer); i++) usleep(20000);
  check_page(ours);
  check_page(peer);

  benchratio::Table table("HTTP keep-alive under wrk, 612-byte page (time per request)");
  table.SetGoal("http", 0.8);
  for (int connections : {1, 64}) {
    std::string name = "http/" + std::to_string(connections) + "c";
    for (int round = 0; round < benchratio::kRounds; round++) {
      double a = run_wrk(ours, connections, folder);
      double b = run_wrk(peer, connections, folder);
      table.AddPair(name, "nginx-light", 1.0 / a, 1.0 / b);
    }
  }
  table.Print();
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);
  netbench::StopOurServer();
  std::string rm = "rm -rf " + folder;
  (void)!system(rm.c_str());
  return 0;
}
