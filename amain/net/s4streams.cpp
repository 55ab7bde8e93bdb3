#include "net/s4streams.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "files/f4log.h"
#include "net/s4send.h"
#include "net/s4socket.h"

namespace {

// Whether the slot can take bytes now, reopening a closed connection.
bool Usable(socket_ref ref, const char* caller) {
  if (ref < 0 || !ValidSlot(ref)) {
    char line[80];
    std::snprintf(line, sizeof line, "%s: no socket, nothing sent", caller);
    LogCText(line, kVerbDebug, nullptr);
    return false;
  }
  bool open;
  {
    ServerLock lock;
    open = SocketFdIsOpen(ref);
  }
  if (open) return true;
  if (ReOpenConnection(ref)) return true;
  char line[80];
  std::snprintf(line, sizeof line, "%s: the connection of socket %d cannot be reopened", caller, int(ref));
  LogCText(line, kVerbSilent, nullptr);
  return false;
}

}  // namespace

bool SendData2(const void* data, int length, socket_ref ref) {
  if (!Usable(ref, "SendData2")) return false;
  return length <= 0 || SendData4(data, length, ref);
}

bool SendPStr(socket_ref ref, const unsigned char* text) {
  if (!Usable(ref, "SendPStr")) return false;
  const int n = text ? (text[0] > 253 ? 253 : text[0]) : 0;
  std::string line(text ? reinterpret_cast<const char*>(text + 1) : "", size_t(n));
  line += "\r\n";
  return SendData4(line.data(), int64_t(line.size()), ref);
}

bool SendHStr(socket_ref ref, const hstring& text) {
  if (!Usable(ref, "SendHStr")) return false;
  std::string line(text.data() ? text.data() : "", size_t(text.length()));
  line += "\r\n";
  return SendData4(line.data(), int64_t(line.size()), ref);
}

bool SendEnd(socket_ref ref) {
  if (!Usable(ref, "SendEnd")) {
    if (ref >= 0) SendEOF(ref);
    return false;
  }
  (void)SendData4("\n\n", 2, ref);
  SendEOF(ref);
  return true;
}

int FreeSockets() {
  ServerLock lock;
  int n = 0;
  for (socket_ref i = 0; i < g_net.count; i++) n += g_net.socketTable[i].use == s_unused;
  return n;
}

int GetHttpPort() { return g_net.http_port < 0 ? 0 : g_net.http_port; }

int32_t N4GetLong(const void* p, bool native) {
  const auto* b = static_cast<const unsigned char*>(p);
  if (native) {
    int32_t v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
  return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

socket_ref DoFindUnusedStream(unsigned char mutex_held) {
  if (!mutex_held) FuncLockServerMutex();
  socket_ref found = -1;
  for (socket_ref i = 0; i < g_net.count; i++) {
    if (g_net.socketTable[i].use == s_unused && !g_net.socketTable[i].disconnect_pending) {
      SetSocketUse(i, s_reserved);
      found = i;
      break;
    }
  }
  if (!mutex_held) FuncUnlockServerMutex();
  return found;
}

socket_ref FindUnusedStream(unsigned char mutex_held) {
  socket_ref found = DoFindUnusedStream(mutex_held);
  if (found >= 0) return found;
  LogCText("Too many connections, trying to close HTTP connections", kVerbSilent, nullptr);
  KillAllHttpStreams(mutex_held != 0);
  found = DoFindUnusedStream(mutex_held);
  if (found < 0) LogCText("Too many connections, failing", kVerbSilent, nullptr);
  return found;
}

namespace {

const char* HttpStageName(intptr_t stage) {
  static const char* const kNames[] = {"none", "queued", "thread start", "upd. queued", "thread done", "upd. start",
                                       "upd. done"};
  return stage >= 0 && stage <= 6 ? kNames[stage] : "unknown";
}

}  // namespace

std::vector<std::string> ListUsedSockets(unsigned char toLog) {
  std::vector<std::string> lines;
  lines.push_back("Sockets\tNr\tType\tSession\tKill Time\tOpen\tHTTP Stage\tURL");
  {
    ServerLock lock;
    for (socket_ref ref = 0; ref < g_net.count; ref++) {
      const m4socket* s = Slot(ref);
      if (!s || s->use < 2) continue;
      std::string line = std::to_string(ref) + "\t" + SocketTypeName(s->use) + "\t" + std::to_string(s->session) +
                         "\t" + std::to_string(s->dead_line) + "\t" + (s->fd >= 0 && s->open ? "Yes" : "No") + "\t";
      if (s->use == s_http || s->use == s_https) {
        line += HttpStageName(s->kind_data[0]);
        line += "\t";
        if (const auto* url = reinterpret_cast<const hstring*>(s->kind_data[1]); url && url->length() > 0)
          line.append(url->data(), size_t(url->length()));
      } else {
        line += "\t";
      }
      lines.push_back(line);
    }
  }
  if (toLog) {
    for (const std::string& line : lines) LogCText(line.c_str(), kVerbSilent, nullptr);
  }
  return lines;
}

