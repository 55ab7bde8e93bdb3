#include "users/m4sessions.h"

#include <atomic>
#include <cstdio>
#include <vector>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "base/m4thread.h"
#include "records/m4locks.h"
#include "users/m4session.h"

namespace {

struct Session {
  int32_t id;
  std::string sign;
  socket_ref socket;
};

std::mutex g_mutex;
std::map<m4_slot_id, Session>& Slots() {
  static auto* slots = new std::map<m4_slot_id, Session>();
  return *slots;
}
m4_slot_id g_nextSlot = 1;
std::atomic<ServerMessageSender> g_sender{nullptr};
int32_t g_nextId = 1000;

}  // namespace

m4_slot_id OpenSession(const char* sign, socket_ref socket) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const m4_slot_id slot = g_nextSlot++;
  Slots()[slot] = Session{g_nextId++, std::string(sign ? sign : "").substr(0, 20), socket};
  return slot;
}

void CloseSession(m4_slot_id slot) {
  const int32_t id = SlotSessionId(slot);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Slots().erase(slot);
  }
  if (id) ReleaseUserLocks(id);
}

int32_t SlotSessionId(m4_slot_id slot) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto at = Slots().find(slot);
  return at == Slots().end() ? 0 : at->second.id;
}

m4_slot_id FindSlot(int32_t sessionId) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& [slot, session] : Slots())
    if (session.id == sessionId) return slot;
  return -1;
}

void SlotSign(m4_slot_id slot, char out[21]) {
  out[0] = 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto at = Slots().find(slot);
  if (at != Slots().end()) std::snprintf(out, 21, "%s", at->second.sign.c_str());
}

socket_ref CurSlotSocket() {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto at = Slots().find(GetThreadSlotno());
  return at == Slots().end() ? -1 : at->second.socket;
}

int32_t CurrentSessionId() { return SlotSessionId(GetThreadSlotno()); }

int OneClientTest(bool, int) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Slots().size() <= 1 ? 1 : 0;
}

void CloseAllSessions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Slots().clear();
}

void SetServerMessageSender(ServerMessageSender sender) { g_sender = sender; }

bool ServerMessagesWanted() {
  if (!g_sender) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  return !Slots().empty();
}

int SendServerMessageToAll(int16_t kind, const hstring& body) {
  ServerMessageSender sender = g_sender;
  if (!sender) return 0;
  // Sent outside the lock: a send may block on a slow connection.
  std::vector<socket_ref> sockets;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [slot, session] : Slots()) sockets.push_back(session.socket);
  }
  for (socket_ref socket : sockets) sender(socket, kind, body);
  return int(sockets.size());
}
