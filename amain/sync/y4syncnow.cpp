#include "sync/y4resync.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/osappcalls.h"
#include "platform/ospump.h"
#include "platform/osquitsignal.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "client/m4keepalive.h"
#include "commands/w4shell.h"
#include "engine/d4desc.h"
#include "engine/d4fatal.h"
#include "net/s4socket.h"
#include "net/s4syncwin.h"
#include "records/m4companies.h"
#include "records/m4dbseams.h"
#include "records/m4record.h"
#include "sync/y4autosync.h"
#include "sync/y4syncconn.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncqueue.h"
#include "sync/y4syncround.h"
#include "sync/y4syncsend.h"
#include "users/u4clientlogin.h"
#include "users/u4logoff.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4window.h"

// Sync now, sync until done and sending a window's record again: kept
// apart from the rest of the manual sync so that the sync machinery they
// drive is not reached from the windows that call them.

void ReSyncWindow(int wn, bool force) {
  (void)force;
  if (CompanyProgMode(GetThreadCompno(), 1) != 4) return;
  if (!WindowDesc(wn)) return;
  if (WindowState(wn) != 0) {
    M4Trace("Record must be in inspect mode", nullptr, M4NoType);
    return;
  }
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn)) return;
  bool synced = false;
  for (const AutoSyncEntry& e : AutoSyncRegisters(GetThreadCompno()))
    if (e.name == reg->cname) synced = true;
  if (!synced) return;
  // The record as stored now, sent with its stored sequence.
  m4_uuid_t id{};
  {
    record view(reg, GetRa(wn), nullptr);
    view.get_uuid("UUID", &id);
    view.abandon();
  }
  record stored(reg);
  int32_t recid = -1;
  m4sequence seq = 0;
  if (UUIDIsZero(id) || !ReadByUUID(reg, id, stored, &recid, &seq, GetThreadCompno())) return;
  DoNewSendSyncPost(GetThreadCompno(), stored, seq, force ? kSyncTypeResend : kSyncTypeNormal, false, false, -1);
  SendSyncOutbox();
}

namespace {

int g_syncWindow = -1;

}  // namespace

namespace {

bool SyncWindowOpen() {
  return WNameFind("SyncClass", 0) > 0 || WNameFind("SyncOrExitClass", 0) > 0 || g_syncWindow > 0;
}

bool AnythingLeftToSend() {
  for (auto& e : SyncList().regs)
    if (e->recordsLeft > 0) return true;
  return false;
}

// A quit asked, or a quit signal received: the initial sync of a new
// installation runs inside the start-up, before the run loop serves the
// signals, and would otherwise wait for a server that never answers.
bool Quitting() { return (gbasep && gbasep->quitState != 0) || OSQuitSignalReceived() != 0; }

// Lets the user interface run for the pause, with cancel testing.
void Pause(int ms) {
  unsigned char cancelled = 0;
  TestCanc4(&cancelled, ms);
}

void KeepAlive() {
  UpdateSyncWn();
  (void)ImpBreak();
  (void)CheckForPing(false);
}

}  // namespace

bool DoSyncNow(bool logOffAfter, const char* windowClass, bool resetOutstanding) {
  if (IsArchivedState(false)) return false;
  const bool tool = gbasep && gbasep->toolRun;
  const int savedWanted = SyncWantedStatus();
  if (!tool) {
    SetSyncWantedStatus(kSyncWantedStarted);
    SyncLog("Sync started", kVerbSilent);
  }
  g_syncWindow = WNamedOpen(windowClass && windowClass[0] ? windowClass : "SyncClass", nullptr);
  if (resetOutstanding) SyncState().outstandingSyncInits = 0;
  SyncState().stopRequested = false;
  bool result = false;
  const int company = GetThreadCompno();
  const CompanyEntry* entry = CompanyEntryOf(company);
  bool run = SyncState().connected;
  if (!run && entry && CompanyProgMode(company, 1) == 4 && !entry->tcpip.empty()) {
    ResetSyncConnection();
    (void)OpenAutoSyncServerConnection(0);
    run = true;  // also when the connection failed: the loop retries
  }
  if (run) {
    result = DoSyncUntilDone(&SyncList(), false);
    if (logOffAfter && SyncState().connected) {
      Send_LogOffUser(-3);
      ShutDownSyncSocket();
      StopAllSyncing();
    }
  } else if (entry) {
    record setup("RcVc");
    if (setup.get_fnr()) {
      setup.set_cstring("f1", entry->tcpip.c_str());
      setup.set_cstring("ObjStr", entry->compCode.c_str());
      setup.set_cstring("f2", entry->compName.c_str());
      setup.set_cstring("f3", entry->shortName.c_str());
      (void)OpenNamedView("SetupSyncWClass", 0, setup.get_dpr(), 0, -1, 0);
    }
  }
  if (g_syncWindow > 0) WClose(g_syncWindow);
  g_syncWindow = -1;
  SyncState().windowRecords = 0;
  SyncState().windowDeletes = 0;
  if (!tool) {
    SetSyncWantedStatus(savedWanted);
    SyncLog(savedWanted == kSyncWantedStarted ? "Sync started" : "Sync stopped", kVerbSilent);
  }
  return result;
}

bool DoSyncUntilDone(void* list, bool quitAfter) {
  (void)list;
  SyncRunState& st = SyncState();
  if (!st.connected) {
    // Without a server address nothing could ever connect: the run fails
    // at once instead of waiting for the person to stop it.
    const CompanyEntry* entry = CompanyEntryOf(GetThreadCompno());
    if (!entry || entry->tcpip.empty() || entry->port <= 0) {
      SyncLog("Sync until done: the company has no sync server", kVerbSilent);
      return false;
    }
    (void)OpenAutoSyncServerConnection(3);
  }
  else if (!st.loggedIn) st.loggedIn = LogInToServer();
  int pause = 100;
  bool result = false;
  const int64_t began = int64_t(MillisecondsSinceStart());
  int64_t lastClient = began;
  int64_t lastProgress = began;
  int64_t lastSlowLog = began;
  while (true) {
    if (Quitting() && !SyncWindowOpen()) break;
    if (st.stopRequested) break;
    if (Quitting() && !AnythingLeftToSend()) break;
    if (!st.connected) {
      Pause(pause);
      pause = std::min(pause * 2, 10000);
      ShutDownSyncSocket();
      StopAllSyncing();
      (void)OpenAutoSyncServerConnection(3);
      KeepAlive();
      continue;
    }
    if (!st.loggedIn) {
      Pause(pause);
      st.outstandingSyncInits = 0;
      st.loggedIn = LogInToServer();
      KeepAlive();
      if (!st.loggedIn) {
        pause = std::min(pause * 2, 10000);
        ShutDownSyncSocket();
        StopAllSyncing();
        st.connected = false;
      }
      continue;
    }
    KeepAlive();
    const int64_t now = int64_t(MillisecondsSinceStart());
    if (now - lastClient >= 3000 || lastClient == began) {
      lastClient = now;
      PollSyncClient(int(now), 1000);
    }
    bool didWork = false;
    (void)PollSyncQueue(int(MillisecondsSinceStart()), 1000, true, &didWork);
    SendSyncOutbox();
    if (didWork) {
      lastProgress = int64_t(MillisecondsSinceStart());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
      OnEventPPCpolling();
    }
    if (st.socket >= 0 && SocketDead(st.socket)) {
      ShutDownSyncSocket();
      StopAllSyncing();
      continue;
    }
    bool more = false;
    for (auto& e : SyncList().blocks) more = more || !e->doneThisRound;
    for (auto& e : SyncList().regs) more = more || !e->doneThisRound;
    UpdateSyncLeftToDo();
    if (more || AnythingLeftToSend()) {
      pause = 100;
      continue;
    }
    if (st.outstandingSyncInits > 0 && !Quitting()) {
      const int64_t t = int64_t(MillisecondsSinceStart());
      if (t - lastProgress >= 20000 && t - lastSlowLog >= 20000) {
        lastSlowLog = t;
        SyncLog("slow initial sync", kVerbSilent);
      }
      continue;
    }
    result = true;
    break;
  }
  if (Quitting() && st.outstandingSyncInits > 0 && !SyncWindowOpen()) st.outstandingSyncInits = 0;
  // A quit asked during the run is carried out through the normal quit.
  if (quitAfter && Quitting()) OSAppQuit();
  return result;
}

