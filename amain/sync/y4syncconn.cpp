#include "sync/y4syncconn.h"

#include <string>

#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4outstanding.h"
#include "net/s4net.h"
#include "net/s4socket.h"
#include "records/m4companies.h"
#include "sync/y4autosync.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "users/u4clientlogin.h"
#include "wire/c4reqheader.h"

namespace {

// Milliseconds since start of the last failed attempt; 0 none.
int64_t g_failedAt = 0;

}  // namespace

bool OpenAutoSyncServerConnection(int retrySeconds) {
  SyncRunState& st = SyncState();
  if (st.connected) return true;
  const int64_t now = int64_t(MillisecondsSinceStart());
  if (g_failedAt != 0 && now - g_failedAt < int64_t(retrySeconds) * 1000) return false;
  const int company = GetThreadCompno();
  CompanyEntry* entry = CompanyEntryOf(company);
  bool ok = false;
  if (entry && !entry->tcpip.empty() && entry->port > 0) {
    const bool reconnect = HasReconnect();
    // A program on its own data (a live-sync copy) has no request
    // transport until it first connects: its requests to the server go
    // over the sync connection by the socket transport. A program with a
    // transport keeps its own.
    const M4Transport transport = SetM4Transport(nullptr);
    SetM4Transport(transport);
    if (!transport) UseSocketTransport();
    // The attempt itself asks nobody: a failure is counted here.
    SetReconnect(false);
    ok = ConnectToServer(entry->tcpip.c_str(), entry->port, 10);
    SetReconnect(reconnect);
    if (ok) {
      entry->socket = ClientServerSocket();
      entry->loggedIn = 1;
      entry->serverSession = GetMySessId();
    }
  }
  if (!ok) {
    g_failedAt = now > 0 ? now : 1;
  } else {
    st.connected = true;
    st.loggedIn = true;
    st.socket = ClientServerSocket();
    g_failedAt = 0;
    SyncLog("Sync connected to server", kVerbSilent);
    StopAllSyncing();
    ClearSyncOutbox();
  }
  SyncLog("OpenAutoSyncServerConnection(" + std::to_string(retrySeconds) + ") -> " + (ok ? "1" : "0"), kVerbDebug);
  return ok;
}

void ShutDownSyncSocket() {
  SyncRunState& st = SyncState();
  if (st.socket >= 0) CloseSocketNoMutexFn(st.socket, true, "ShutDownSyncSocket");
  for (int n = 1; n <= NumberOfCompanies(); n++) {
    CompanyEntry* entry = CompanyEntryOf(n);
    if (!entry) continue;
    if (entry->socket >= 0 && entry->socket != st.socket) CloseSocketNoMutexFn(entry->socket, true, "ShutDownSyncSocket");
    entry->socket = -1;
    entry->loggedIn = 0;
    entry->loggedInToServer = 0;
  }
  st.socket = -1;
  SetMySessId(0);
  st.connected = false;
  st.loggedIn = false;
}

bool ConnectedToServer(int company) {
  const CompanyEntry* entry = CompanyEntryOf(company);
  return entry && entry->socket >= 0;
}

void SetSocketNetKey(socket_ref socket, uint32_t key) {
  m4socket* s = Slot(socket);
  if (!s) return;
  s->pack_key = key;
  DebugLogSocket(socket, s->fd, ("net key set to " + std::to_string(key)).c_str());
}

bool LogInToSyncServer() {
  SyncRunState& st = SyncState();
  if (!st.connected) return false;
  if (!st.loggedIn) st.loggedIn = LogInToServer();
  return st.loggedIn;
}

void ResetSyncConnection() { g_failedAt = 0; }
