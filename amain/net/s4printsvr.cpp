#include "net/s4printsvr.h"

#include <atomic>
#include <cstring>

#include "base/hstring.h"
#include "files/f4log.h"
#include "net/s4listen.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "records/m4blocks.h"

namespace {

std::atomic<bool> g_busy{false};
std::atomic<PrintServerAnnounceFn> g_info{nullptr};
std::atomic<PrintServerAnnounceFn> g_info2{nullptr};

bool host_is(const m4socket& s, const char* host) {
  const size_t n = std::strlen(host);
  return s.host[0] == n && std::memcmp(s.host + 1, host, n) == 0;
}

}  // namespace

socket_ref FindConnection(const char* host, int port, int kind) {
  if (!TcpRunning()) InitTCP(true);
  if (!TcpRunning() || !host) return -1;
  ServerLock lock;
  for (socket_ref i = 0; i < g_net.count; i++) {
    const m4socket& s = g_net.socketTable[i];
    if (s.use == s_unused || s.use == s_reserved || s.use == s_listener) continue;
    if (s.port != port || !host_is(s, host)) continue;
    if (kind == -1 || s.use == kind) return i;
  }
  return -1;
}

void SetPrintServerAnnounce(PrintServerAnnounceFn info, PrintServerAnnounceFn info2) {
  g_info.store(info);
  g_info2.store(info2);
}

void LoginPrintServer() {
  if (!TcpRunning()) InitTCP(false);
  if (!TcpRunning()) return;
  bool expected = false;
  if (!g_busy.compare_exchange_strong(expected, true)) return;
  struct Release {
    ~Release() { g_busy.store(false); }
  } release;
  int64_t wanted = 0, port = 0;
  hstring host;
  const int company = GetThreadCompno();
  (void)M4BlockGetInt(company, "ProgramStatusBlock", "AutoPrintServer", &wanted);
  (void)M4BlockGetText(company, "ProgramStatusBlock", "autoServerIP", host);
  (void)M4BlockGetInt(company, "ProgramStatusBlock", "PrintServerPort", &port);
  if (wanted == 0 || host.length() == 0 || port <= 0 || port > 65535) return;
  std::string name(host.data(), size_t(host.length()));
  socket_ref slot = FindConnection(name.c_str(), int(port), -1);
  if (slot < 0) {
    slot = OpenConnection(host, int(port), false, s_server_from_ps, 10);
    if (slot < 0) {
      hstring line;
      line.catc("Print server ").cat(host).catchr(':').catlong(port).catc(" could not be reached");
      LogText(line, kVerbDebug, nullptr);
      return;
    }
    ServerLock lock;
    if (m4socket* s = Slot(slot)) s->open = 0;
  }
  bool open;
  {
    ServerLock lock;
    const m4socket* s = Slot(slot);
    if (!s || s->use == s_unused) return;
    open = s->open != 0;
  }
  if (open) {
    if (PrintServerAnnounceFn info2 = g_info2.load()) (void)info2(slot, int(port));
  } else {
    (void)ReOpenConnection(slot);
    if (PrintServerAnnounceFn info = g_info.load()) (void)info(slot, int(port));
  }
}

int M4Log(const char*, ...) { return 0; }
