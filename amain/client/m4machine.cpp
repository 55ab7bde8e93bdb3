#include "client/m4machine.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4clientenv.h"
#include "records/m4companies.h"
#include "client/m4register.h"
#include "files/f4log.h"
#include "net/s4conncache.h"
#include "net/s4os.h"
#include "net/s4start.h"
#include "users/m4session.h"

namespace {

std::atomic<int32_t> g_webPort{0};

// The slot the thread serves; -1 when none (the system's own slot serves
// no session).
m4_slot_id ServedSlot() {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || (gbasep && slot == gclientp->systemSlot)) return -1;
  return slot;
}

}  // namespace

// The session slot does not carry a mailbox, a branch or a terminal
// identifier yet: they read as not set.
std::string CurMailboxName() { return {}; }
std::string CurBranchID() { return {}; }
std::string CurTerminalID() { return {}; }

std::string CurMachineName() {
  const m4_slot_id slot = ServedSlot();
  return slot < 0 ? std::string() : SlotMachineName(slot);
}

std::string CurIpAddress() {
  const m4_slot_id slot = ServedSlot();
  if (slot >= 0) {
    std::string ip = SlotMachineIP(slot);
    if (!ip.empty()) return ip;
  }
  return FirstLocalIP();
}

std::string FirstLocalIP() {
  char* list[255] = {};
  int count = 0;
  LocalIpAddresses(list, 255, &count);
  std::string first;
  for (int i = 0; i < count; i++) {
    if (!list[i]) continue;
    if (first.empty() && std::strcmp(list[i], "localhost") != 0 && std::strncmp(list[i], "127", 3) != 0)
      first = list[i];
    m4free(list[i]);
  }
  return first;
}

std::string SrvIPAddress() {
  if (TcpRunning()) {
    unsigned char address[256] = {0};
    if (M4MyIPAddr(address, true) && address[0] > 0) {
      std::string text(reinterpret_cast<const char*>(address + 1), address[0]);
      if (text != "0.0.0.0") return text;
    }
  }
  return FirstLocalIP();
}

std::string PublicHostName() {
  if (gbasep && gbasep->cmd.publicHostName.length() > 0)
    return std::string(gbasep->cmd.publicHostName.data(), size_t(gbasep->cmd.publicHostName.length()));
  return SrvIPAddress();
}

std::string DoGetServerAddressAndWebPort() {
  const std::string host = PublicHostName();
  if (host.empty()) return host;
  return host + ":" + std::to_string(ServerWebPort());
}

int32_t ServerWebPort() { return g_webPort.load(); }
void SetServerWebPort(int32_t port) { g_webPort.store(port); }
