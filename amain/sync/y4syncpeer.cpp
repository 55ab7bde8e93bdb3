#include "sync/y4syncpeer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "client/m4register.h"
#include "client/m4server2server.h"
#include "defs/d8strings.h"
#include "engine/d4open.h"
#include "impex/i4tbimport.h"
#include "net/s4listen.h"
#include "net/s4socket.h"
#include "records/m4dbwrite.h"
#include "records/m4defaults.h"
#include "records/m4record.h"
#include "sync/y4autosync.h"
#include "sync/y4syncconn.h"
#include "sync/y4syncfile.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncsend.h"
#include "users/u4clientlogin.h"
#include "users/u4login.h"
#include "values/m4md5.h"
#include "values/m4numtext.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4writers.h"
#include "wire/c4request.h"

namespace {

// Back-off after failed connections: four wait a little over an hour, a
// refused login (counted as five) a little over six hours.
constexpr int32_t kPeerShortWaitMs = 3601000;
constexpr int32_t kPeerLongWaitMs = 21600999;
constexpr int kPeerConnectSeconds = 10;
constexpr int kPeerRequestMs = 10000;

// The damaged chunks met at one position of the file being fetched (one
// entry fetches at a time).
uint64_t g_peerMismatchPos = 0;
int g_peerMismatches = 0;

int32_t PeerNow() { return int32_t(MillisecondsSinceStart()); }
bool PeerSpent(int start, int budget) { return int(MillisecondsSinceStart()) - start >= budget; }
bool PeerQuitting() { return gbasep && (gbasep->quitState != 0 || gbasep->quitting != 0); }

std::string PeerWhere(const SyncRegPos* e) {
  return std::string(e->serverAddress) + ":" + std::to_string(e->serverPort);
}

// Logs the text and writes it into the entry's row.
void PeerStatus(SyncRegPos* e, const std::string& text) {
  SyncLog(text, kVerbSilent);
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  UpdateSyncRegStatus(e, h);
}

// A failed connection or registration: counted; the fourth starts the wait.
void PeerFailed(SyncRegPos* e, std::string text) {
  e->failures++;
  if (e->failures >= 4) {
    text += ", giving up";
    e->failureTime = PeerNow();
  }
  PeerStatus(e, text);
}

void PeerClose(SyncRegPos* e) {
  if (e->socket >= 0) CloseSocketFn(e->socket, "PollSyncReg");
  e->socket = -1;
}

// A request on the entry's socket under its own session id; the reply's
// reader is set over *reply (the caller frees it). False without a reply.
bool PeerRequest(SyncRegPos* e, int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader) {
  const int32_t saved = GetMySessId();
  SetMySessId(e->sessionId);
  int code = 0;
  const bool ok =
      SendM4Server2ServerMessage(type, body, reply, reader, int16_t(e->linkCompany), e->socket, &code, kPeerRequestMs);
  SetMySessId(saved);
  return ok;
}

std::string Md5Of(const void* bytes, int32_t n) {
  unsigned char digest[17], text[40] = {0};
  MD5Block(bytes, n, digest);
  md5_to_pstr(digest + 1, text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// Whether another entry fetches its initial data file now.
bool OtherEntryFetches(const SyncRegPos* e) {
  for (const auto& other : SyncList().regs)
    if (other.get() != e && other->serverAddress[0] && other->initStatus == kSyncInitFetching) return true;
  return false;
}

// The fetched file imported (only the entry's register) and the file's
// sequence stored as the from-server positions, in one hold and one flush.
bool ImportInitialFile(SyncRegPos* e) {
  uint64_t seq = 0;
  {
    SyncHoldScope hold;
    SetImportOnlyRegister(e->name);
    hstring path;
    path.copyc(kSyncInitFile);
    const bool imported = ImportTextFile(path);
    SetImportOnlyRegister("");
    seq = ImportedServerSequence();
    if (!imported || seq == 0) {
      PeerStatus(e, std::string("Poll Register With Sync (") + e->name + ") failed importing the initial data file " +
                        "from " + PeerWhere(e));
      e->initStatus = kSyncInitNone;
      return false;
    }
    record old = e->progress;
    if (FileDesc2* reg = e->progress.get_fnr()) {
      for (const char* field : {"SyncFromServerPos", "SyncFromServerDelPos"})
        if (SyncHasField(reg, field, M4ULong64)) e->progress.set_seqnr(field, seq);
      SyncLog("SYNC: setting from-server pos to " + std::to_string(seq) + " for register " + e->name, kVerbDebug);
      int16_t error = 0;
      if (!m4_UpdatePostID4(reg, e->progress.get_dpr(), old.get_dpr(), &error, -1))
        SyncLog("SYNC: the position of " + std::string(e->name) + " could not be stored (" + std::to_string(error) + ")",
                kVerbSilent);
    }
  }
  // Committed: the file has served its purpose.
  (void)unlink(kSyncInitFile);
  return true;
}

}  // namespace

bool SyncPeerConnect(SyncRegPos* e) {
  const int32_t now = PeerNow();
  if (e->failures >= 5) {
    if (now - e->failureTime <= kPeerLongWaitMs) return false;
    e->failures = 0;
    e->failureTime = 0;
  } else if (e->failures == 4) {
    if (now - e->failureTime < kPeerShortWaitMs) return false;
    e->failures = 0;
    e->failureTime = 0;
  }
  if (e->socket >= 0) return true;
  SyncLog(std::string("PollSyncReg vc: ") + e->name + " fromcompno " + std::to_string(e->linkCompany) + " tocompno " +
              std::to_string(e->localCompany) + " connecting",
          kVerbDebugDetailed);
  const std::string prefix = std::string("Poll Register With Sync (") + e->name + ")";
  hstring host;
  host.copyc(e->serverAddress);
  int error = 0;
  // A connection of the entry's own: its session and key are not shared.
  const socket_ref socket = OpenConnection(host, e->serverPort, false, s_sync_poll, kPeerConnectSeconds, &error);
  if (socket < 0) {
    PeerFailed(e, prefix + " failed connecting to " + PeerWhere(e));
    return false;
  }
  if (!e->networkKey.empty()) {
    unsigned char key[256] = {0};
    key[0] = uint8_t(std::min<size_t>(255, e->networkKey.size()));
    std::memcpy(key + 1, e->networkKey.data(), key[0]);
    SetSocketNetKey(socket, CalcNetKey(key));
  }
  int16_t serverCompany = 1;
  VIRegistration reg;
  if (!CallVIRegisterAtSV(socket, &serverCompany, e->fromCompCode, &reg) || reg.session <= 0) {
    std::string text = prefix + " failed registering with server " + PeerWhere(e);
    std::string why;
    if (reg.session < 0 && SetSessIDString(-reg.session, why)) text += " (" + why + ")";
    else if (reg.session > 0 && SetSessIDString(reg.session, why)) text += " (" + why + ")";
    CloseSocketFn(socket, "PollSyncReg");
    PeerFailed(e, text);
    return false;
  }
  e->sessionId = reg.session;
  e->linkCompany = serverCompany;
  const int32_t saved = GetMySessId();
  SetMySessId(e->sessionId);
  int16_t errorCode = 0;
  // The challenge login the clients speak: no password value crosses the
  // network and the peer needs no legacy logins.
  const bool in = Send_PeerLogin(socket, e->linkCompany, e->userCode, e->password, &errorCode) == kLoginAccepted;
  SetMySessId(saved);
  if (!in) {
    hstring why;
    if (errorCode > 0) MSetStr(why, errorCode);
    std::string text = prefix + " failed logging on with " + e->userCode + " to server " + PeerWhere(e) + ", ";
    text += why.length() > 0 ? std::string(why.data(), size_t(why.length())) : "error " + std::to_string(errorCode);
    e->failures = 5;
    e->failureTime = PeerNow();
    CloseSocketFn(socket, "PollSyncReg");
    e->sessionId = 0;
    PeerStatus(e, text);
    return false;
  }
  e->socket = socket;
  PeerStatus(e, "Sync client logged in to " + PeerWhere(e) + ", company " + std::to_string(e->linkCompany) +
                    " with user " + e->userCode + ", to sync " + e->name);
  // Initialised again on this connection.
  e->runState = 0;
  e->initStatus = kSyncInitNone;
  return true;
}

bool SyncPeerAskInitialFile(SyncRegPos* e) {
  if (OtherEntryFetches(e)) return false;
  m4area* body = NewM4Area();
  ROSendInt(body, int16_t(e->linkCompany));
  ROSendCStr(body, e->name);
  handle_dummy_struct* reply = nullptr;
  mem_reader reader;
  hstring name;
  if (PeerRequest(e, vi_mpSyncInitWithFile, body, &reply, &reader)) reader.get_string(name);
  FreeM4Area(body);
  if (reply) m4free(reply);
  if (name.length() <= 0 || name.length() > 200) {
    SyncLog(std::string("sync of register ") + e->name + " from " + e->serverAddress +
                "failed, please check messages on remote system",
            kVerbSilent);
    e->initStatus = kSyncInitNone;
    return true;
  }
  e->initialFile = name;
  const int fd = open(kSyncInitFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  g_peerMismatchPos = 0;
  g_peerMismatches = 0;
  e->initStatus = kSyncInitFetching;
  SyncState().outstandingSyncInits++;
  return true;
}

void SyncPeerFetchInitialFile(SyncRegPos* e, int roundStart, int roundBudget) {
  const std::string file(e->initialFile.data() ? e->initialFile.data() : "", size_t(std::max(0, e->initialFile.length())));
  const int fd = open(kSyncInitFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SyncLog(std::string("SYNC: ") + kSyncInitFile + " cannot be opened: " + std::strerror(errno), kVerbSilent);
    return;
  }
  bool complete = false;
  while (true) {
    struct stat st;
    const uint64_t size = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
    m4area* body = NewM4Area();
    ROSendInt(body, 1);
    ROSendUInt64(body, size);
    ROSendStrm(body, e->initialFile);
    handle_dummy_struct* reply = nullptr;
    mem_reader reader;
    const bool answered = PeerRequest(e, vi_mpPollRegTextfile, body, &reply, &reader);
    FreeM4Area(body);
    if (!answered) {
      if (reply) m4free(reply);
      SyncLog("timed out polling text-file " + file, kVerbSilent);
      break;
    }
    const int end = reader.get_bool();
    hstring md5;
    reader.get_string(md5);
    handle_dummy_struct* chunk = nullptr;
    int32_t n = 0;
    reader.get_handle(&chunk, &n);
    const bool whole = reader.complete() && n <= kSyncFileChunk;
    if (reply) m4free(reply);
    bool progress = false;
    if (!whole) {
      SyncLog("polling textfile, a damaged answer for " + file, kVerbSilent);
    } else if ((!chunk || n <= 0) && end != 0 && size == 0) {
      // An export always writes its sequence line: the end of an empty
      // file is the peer's word that its export failed.
      if (chunk) m4free(chunk);
      close(fd);
      PeerStatus(e, std::string("Poll Register With Sync (") + e->name + ") failed fetching " + file + " from " +
                        PeerWhere(e) + ": the export failed there");
      e->initStatus = kSyncInitNone;
      return;
    } else if (!chunk || n <= 0) {
      SyncLog("polling textfile, waiting for backup to complete", kVerbSilent);
      complete = end != 0 && size > 0;
    } else {
      const std::string computed = Md5Of(chunk, n);
      const std::string received(md5.data() ? md5.data() : "", size_t(std::max(0, md5.length())));
      if (computed != received) {
        // Damaged on its way: cut back to what was checked and ask again.
        if (ftruncate(fd, off_t(size)) != 0) SyncLog("SYNC: syncinit.txt could not be cut back", kVerbSilent);
        g_peerMismatches = g_peerMismatchPos == size ? g_peerMismatches + 1 : 1;
        g_peerMismatchPos = size;
        SyncLog("polling textfile, md5 error " + computed + " != " + received + " at pos " + std::to_string(size) +
                    ", asking again",
                kVerbSilent);
        if (g_peerMismatches >= kSyncFileMismatches) {
          m4free(chunk);
          close(fd);
          PeerStatus(e, std::string("Poll Register With Sync (") + e->name + ") failed fetching " + file + " from " +
                            PeerWhere(e) + ": " + std::to_string(g_peerMismatches) + " damaged chunks at position " +
                            std::to_string(size));
          e->initStatus = kSyncInitNone;
          return;
        }
        progress = true;  // asked again at once
      } else if (pwrite(fd, chunk, size_t(n), off_t(size)) != ssize_t(n)) {
        SyncLog(std::string("SYNC: writing ") + kSyncInitFile + " failed: " + std::strerror(errno), kVerbSilent);
        if (ftruncate(fd, off_t(size)) != 0) SyncLog("SYNC: syncinit.txt could not be cut back", kVerbSilent);
      } else {
        SyncLog("polling textfile, got " + std::to_string(n) + " bytes, received to pos " + std::to_string(size) +
                    " new eof is " + std::to_string(size + uint64_t(n)) + " done is " + std::to_string(end ? 1 : 0),
                kVerbSilent);
        progress = true;
        complete = end != 0;
      }
    }
    if (chunk) m4free(chunk);
    if (complete || PeerQuitting() || !progress || SocketDead(e->socket) || PeerSpent(roundStart, roundBudget)) break;
  }
  (void)fsync(fd);
  close(fd);
  if (!complete || PeerQuitting()) return;
  if (!ImportInitialFile(e)) return;
  NewSendSyncInit(e);
}

void SyncPeerWindUp(SyncRegPos* e) {
  if (e->socket >= 0 && SocketDead(e->socket)) {
    PeerClose(e);
    e->sessionId = 0;
  }
}

void ResetSyncPeerFetch() {
  g_peerMismatchPos = 0;
  g_peerMismatches = 0;
}
