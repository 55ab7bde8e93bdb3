#include "server/s4cloud.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "net/s4ccpoll.h"
#include "base/hstring.h"
#include "compiler/q4callin.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

std::vector<std::string> g_controllers;

}  // namespace

void SetCloudControllerAddresses(std::vector<std::string> addresses) { g_controllers = std::move(addresses); }

std::vector<std::string> CloudControllerAddresses() { return g_controllers; }

void TakeCloudControllersFromSettings() {
  const std::string host = CcPollSettingsFromBlock().address;
  std::vector<std::string> addresses;
  if (!host.empty()) {
    // The controller's host as the socket layer shows a peer: each address
    // it resolves to (a numeric one is itself).
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
      for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* where = a->ai_family == AF_INET
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (inet_ntop(a->ai_family, where, text, sizeof text) &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
          addresses.push_back(text);
        }
      }
      freeaddrinfo(found);
    } else {
      LogCText(("The cloud controller's address " + host + " does not resolve").c_str(), kVerbSilent, nullptr);
    }
  }
  SetCloudControllerAddresses(std::move(addresses));
}

bool IsCloudNodeRequest(int16_t type) { return type == vi_mpCreateLCS; }

bool DoCloudNodeRequest(int16_t type, socket_ref socket, mem_reader& in, m4area* out) {
  hstring peer;
  CatSocketRemoteIP(socket, peer, false);
  const std::string from(peer.data() ? peer.data() : "", size_t(peer.length()));
  if (g_controllers.empty() || std::find(g_controllers.begin(), g_controllers.end(), from) == g_controllers.end()) {
    LogCText(("vi_mpCreateLCS refused from " + from + ": " +
              (g_controllers.empty() ? "this server is no cloud node" : "not a controller of this cloud node"))
                 .c_str(),
             kVerbSilent, nullptr);
    CloseSocketFn(socket, "ReceiveDataSV");
    return false;
  }
  int32_t values[3];
  for (int32_t& v : values) v = in.get_long();
  hstring texts[5];
  for (hstring& t : texts) in.get_string(t);
  const int16_t sixth = in.get_int();
  const int32_t seventh = in.get_long();
  if (!in.complete()) {
    LogCText("vi_mpCreateLCS refused: body does not read", kVerbSilent, nullptr);
    CloseSocketFn(socket, "ReceiveDataSV");
    return false;
  }
  bool created = false;
  if (glExecType* exec = GetThreadExec()) {
    const int32_t before = exec->stackSz;
    const int depth = StackDepth(exec);
    Push_int(0, exec);
    for (int32_t v : values) Push_long(v, exec);
    for (const hstring& t : texts) Push_hstr(t, exec);
    Push_int(sixth, exec);
    Push_long(seventh, exec);
    if (CallQsl("CreateLCSRecord") && !LastExecQslFailed() && StackDepth(exec) == depth + 1)
      created = Pop_int(exec) != 0;
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  }
  ROSendBool(out, created ? 1 : 0);
  return true;
}
