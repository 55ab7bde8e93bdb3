// What the socket-layer benchmarks share: ports and plain client sockets
// on 127.0.0.1, and our side started as a server starts it (the globals,
// the socket layer with its threads, one listener on a free port).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "startup/m4global.h"

namespace netbench {

inline sockaddr_in Loopback(int port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(uint16_t(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return in;
}

// A free TCP port of 127.0.0.1 (bound and released).
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
  socklen_t len = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  close(fd);
  return ntohs(in.sin_port);
}

// A connected client socket with TCP_NODELAY; -1 when refused.
inline int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    close(fd);
    return -1;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

inline bool PortAnswers(int port) {
  int fd = ConnectTo(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Our server: the program's globals, the socket layer with its listener
// and sender threads, and one listener whose connections get kind, on a
// free port (returned). Received messages go to the main event list;
// http_threads HTTP threads serve kind 9.
inline int StartOurServer(int kind, int http_threads) {
  InitTiming();
  m4_init_mm();
  InitThreads();
  SetupGlobals();
  ggp->fastProcessing = 1;
  ggp->cmd.httpThreads = http_threads;
  InitTCP(false);
  int port = FreePort();
  benchratio::Check(StartListener(port, kind), "our listener opens");
  return port;
}

// Closes every socket and stops the layer's threads.
inline void StopOurServer() { ShutDownTCP(); }

}  // namespace netbench
