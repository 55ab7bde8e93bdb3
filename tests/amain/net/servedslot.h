// A slot of the socket table standing for the connection of a served
// request: one end of a socket pair, open, with an empty reply area that
// the reply writers fill.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "amain/net/netfixture.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "net/s4socket.h"

namespace nettest {

class ServedSlot {
 public:
  // use: the kind of connection the slot stands for (a web request's by
  // default, s_client for a client's).
  explicit ServedSlot(int use = s_http) {
    nettest::start_layer();
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_);
    ServerLock lock;
    for (socket_ref i = 0; i < g_net.count && ref_ < 0; i++)
      if (g_net.socketTable[i].use == s_unused) ref_ = i;
    SetSocketUse(ref_, use);
    SetSocketFd(ref_, pair_[0]);
    g_net.socketTable[ref_].open = 1;
    g_net.socketTable[ref_].reply_area = NewM4Area();
  }
  ~ServedSlot() {
    {
      ServerLock lock;
      FreeM4Area(g_net.socketTable[ref_].reply_area);
      g_net.socketTable[ref_].reply_area = nullptr;
      DoCloseSocket(ref_);
    }
    close(pair_[1]);
  }
  socket_ref ref() const { return ref_; }
  std::string reply() const {
    ServerLock lock;
    hstring text;
    M4AreaToHStr(g_net.socketTable[ref_].reply_area, text);
    return std::string(text.data() ? text.data() : "", size_t(text.length()));
  }

 private:
  int pair_[2] = {-1, -1};
  socket_ref ref_ = -1;
};

}  // namespace nettest
