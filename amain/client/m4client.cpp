#include "client/m4client.h"

#include "base/m4exit.h"
#include "base/m4time.h"
#include "base/m4baseenv.h"
#include "client/m4clientenv.h"
#include "client/m4keepalive.h"
#include "client/m4switch.h"
#include "users/m4session.h"
#include "users/m4slotsocket.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "base/m4fatal.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "net/s4events.h"
#include "wire/c4events.h"
#include "wire/c4reportobj.h"
#include "client/m4outstanding.h"
#include "base/hstring.h"
#include "net/s4portsettings.h"
#include "net/s4start.h"
#include "records/m4recordsenv.h"
#include "records/m4blockcache.h"
#include "records/m4reopen.h"
#include "client/m4clienthooks.h"
#include "files/f4folder.h"
#include <unistd.h>
#include <ctime>
#include "records/m4blocks.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include <cstdlib>
#include "platform/osappcalls.h"
#include "platform/osrunloop.h"
#include "net/s4mainqueue.h"
#include "net/s4message.h"
#include <poll.h>
#include <optional>

namespace {
thread_local int t_pollNesting = 0;
}  // namespace

void OnEventPPCpolling2(bool wait) {
  ++t_pollNesting;
  if (TcpRunning() && IsMainThread()) {
    if (GetThreadSendLevel() == 0) (void)CheckROqh();
    DoPPCpoll();
  }
  // A waiting caller waits for what the server sends (a report's output):
  // received data gets through while an alert shows, as for a reply. Not
  // while the objects already received play: an alert they raise holds
  // what comes meanwhile, as any alert does.
  std::optional<MainThreadAwaitsReply> awaiting;
  if (wait) awaiting.emplace();
  // A request waiting for its reply needs the round even during an
  // import: only the callers that start new work ask TXQueueCanRun.
  TreatTxQueue(wait);
  // A waiting caller (a report request waiting for its output) sleeps
  // until the network threads hand the main thread something, at most
  // 50 ms, instead of spinning; not while report objects wait to be
  // played.
  if (wait && IsMainThread() && !ReportChunkReady()) {
    if (UsingQueuedMessages()) {
      pollfd p{MainEventFd(), POLLIN, 0};
      if (p.fd >= 0 && poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
        uint64_t count = 0;
        (void)!read(p.fd, &count, sizeof count);
      }
    } else {
      (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 50);
    }
  }
  --t_pollNesting;
}

void OnEventPPCpolling() { OnEventPPCpolling2(false); }

bool TXQueueCanRun() { return !(gbasep && (gbasep->quitState || gbasep->importRunning.load())); }

void DoPPCpoll() {
  if (!TcpRunning() || ServingClient() || ClientReconnectingNow()) return;
  const socket_ref server = ClientServerSocket();
  if (server < 0 || ServerLost() || !CheckForDeadServer()) return;
  // The idle tick's ping reconnects when reconnection is on; without it
  // the loss is reported once.
  if (!HasReconnect()) {
    GiveUpServer();
  }
}

namespace {
std::atomic<int32_t> g_shutdownNotice{0};
}  // namespace

void QuitApplication(int minutes) {
  const int mode = CompanyProgMode(GetThreadCompno(), 0);
  if (minutes > 0) {
    // Delayed: a client notes its server's announced stop; a local program
    // or a server arms the shutdown timer, which the idle tick carries out.
    if (mode == 3 || mode == 4) {
      g_shutdownNotice.store(minutes);
    } else {
      ArmShutdownTimer(minutes);
    }
    return;
  }
  // The goodbye to the server comes with the database's close, after the
  // windows have closed (the poll tick closes them first, asking their
  // save questions): a save the user asks for then still has its session.
  if (mode == 3 || mode == 4 || !ServingClient()) gbasep->quitState = 1;
  // While a synchronisation runs the poll tick carries the quit out later.
  if (gclientp->syncCounter <= 0) OSAppQuit();
}

int32_t ShutdownNotice() { return g_shutdownNotice.load(); }

void RestartApplication(int kind) {
  if (!gbasep) return;
  gbasep->quitState = 1;
  gbasep->restartRequest = kind;
}

void RestartApplication() { RestartApplication(2); }

void DoRestartApplication() { OSAppRestart(); }

namespace {
// A trace is shown as a system error, except on a thread serving a remote
// client of a local or server company.
void show_trace(const char* line) {
  if (CompanyProgMode(0, 0) == 0 && ServingClient()) return;
  unsigned char p[256];
  const size_t n = strnlen(line, 255);
  p[0] = uint8_t(n);
  memcpy(p + 1, line, n);
  SysErrorStr(p);
}
}  // namespace

void InstallTraceShowRule() { SetM4TraceShowHook(show_trace); }

void ClientPoll(bool replyF) {
  OnEventPPCpolling2(false);
  (void)CheckForPing(replyF);
}

bool UserIsActive(int company) {
  if (company < 0 || !CurDBisOpen()) return false;
  const CompanyEntry* e = CompanyEntryOf(company);
  return e && e->loggedIn != 0;
}

bool HasSaveRestoreWin() {
  int64_t on = 0;
  return M4BlockGetInt(GetThreadCompno(), "LocalMachineBlock", "HasRestoreWin", &on) && on != 0;
}

void InitPPC(int) {}


void SetupSystemSlot() {
  // The program's own session: the main thread works in it whenever it
  // serves no one else (a login made in this program keeps its challenge
  // and its access view there). Made once, before any client connects.
  const m4_slot_id slot = SystemSlot();
  if (slot < 0) return;
  gclientp->systemSlot = slot;
  SetCurrentSlot(slot);
  SetSlotCompany(slot, 0);
  SetSlotSocket(slot, -1);
  // Its check number is never handed to a web page; it only keeps the
  // web look-ups from taking the slot for one of theirs. No web session
  // exists this early: the identifier stays zero.
  const unsigned char noWebSession[20] = {};
  SetSlotWebIdentity(slot, gClientHooks.newMagicNumber(), noWebSession);
}

namespace {

// A port of "ProgramStatusBlock": 0 when the field is not declared or holds
// no port.
int32_t StoredPort(const char* field) {
  int64_t value = 0;
  if (!M4BlockGetInt(kInstallationBlocks, "ProgramStatusBlock", field, &value) || value < 1 || value > 65535) return 0;
  return int32_t(value);
}

bool StoredSwitch(const char* field) {
  int64_t value = 0;
  return M4BlockGetInt(kInstallationBlocks, "ProgramStatusBlock", field, &value) && value != 0;
}

}  // namespace

void LoadServerPortSettings() {
  // The line-command port has settings of its own; it is kept as it is.
  ServerPortSettings ports = GetServerPortSettings();
  ports.mainPort = StoredPort(kServerPortField);
  ports.handsetLink = StoredSwitch(kHandsetLinkField);
  ports.handsetPort = StoredPort(kHandsetPortField);
  ports.webPort = StoredPort(kWebPortField);
  ports.webServer = ports.webPort > 0;
  ports.https = StoredSwitch(kHttpsField);
  ports.httpsPort = ports.https ? StoredPort(kHttpsPortField) : 0;
  if (ports.https && ports.httpsPort < 1) ports.httpsPort = 443;
  SetServerPortSettings(ports);
}

void InitCompany(int* first) {
  SetUpCompanyList();
  LoadServerPortSettings();
  // The choice made before the list was read is made again from it.
  if (first && *first == -1) *first = GetFirstCompany();
  // A server without a chosen company starts with company 1.
  if (first && *first < 1 && gbasep && gbasep->cmd.server) *first = 1;
  // The log settings of "SysLogBlock": ten 16-bit switches. The block is
  // kept per company: they are those of the company that starts (the
  // thread has none selected yet), else of the thread's own.
  if (BlockDesc* logs = NameToBlock("SysLogBlock"); logs && logs->kind == 1 && CurDBisOpen()) {
    const int noted = GetThreadCompno();
    if (first && *first >= 1) SetThreadCompno(*first);
    if (const void* image = BlockLoad(logs, false)) {
      int16_t switches[kLogSwitchCount] = {};
      const int32_t have = logs->length / 2 < kLogSwitchCount ? logs->length / 2 : kLogSwitchCount;
      std::memcpy(switches, image, size_t(have) * 2);
      SetLogs(switches);
    }
    SetThreadCompno(noted);
  }
  // The web server's slot for callers not logged in.
  const ServerPortSettings ports = GetServerPortSettings();
  const bool webPort = (ports.webServer && ports.webPort > 0) || (gbasep && gbasep->cmd.httpPort > 0);
  if (webPort) gClientHooks.makeAnonymousWebSlot();
}

void Set2ServerMode(bool, bool quiet) {
  gClientHooks.updateSampleDatabaseFlag();
  grecordsp->currentModule.copyc("modServ");
  if (!quiet) SetAutoStartAsServer(1);
}

bool RebuildDatabase() {
  if (access("REBUILD.TXT", F_OK) != 0) return false;
  LogCText("*** rebuilding the database ***", kVerbSilent, nullptr);
  F4CreateCDir("Backup");
  hstring folder;
  folder.copyc("Backup");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (!gClientHooks.textBackup(short(local.tm_hour), short(local.tm_min), folder, "/REBUILD.TXT.tb")) {
    LogCText("The database was not rebuilt: its text backup could not be written", kVerbSilent, nullptr);
    return false;
  }
  hstring backup;
  backup.copyc("Backup/REBUILD.TXT.tb");
  if (!ResetDatabaseToTBAndExitFromQsl(backup, 0)) {
    LogCText("The database was not rebuilt from its text backup", kVerbSilent, nullptr);
    return false;
  }
  std::remove("REBUILD.TXT");
  return true;
}

namespace {
ServerUpdateFn g_serverUpdate = nullptr;
}  // namespace

void SetServerUpdateFn(ServerUpdateFn fn) { g_serverUpdate = fn; }

void UpdateLocally(const hstring& oldInstallation, const hstring&, const hstring&) {
  if (oldInstallation.length() <= 0) return;
  gbasep->cmd.exeUpdateMode = kExeUpdateSimple;
  gbasep->cmd.exeUpdateTarget = oldInstallation;
  if (!g_serverUpdate) {
    LogCText("The local update cannot run: no update step is installed", kVerbSilent, nullptr);
    return;
  }
  g_serverUpdate();
}

namespace {
std::mutex g_downloadMutex;
std::string g_referrer, g_downloadUUID;
}  // namespace

std::string CustomerReferrer() {
  std::lock_guard<std::mutex> lock(g_downloadMutex);
  return g_referrer;
}

std::string DownloadUUID() {
  std::lock_guard<std::mutex> lock(g_downloadMutex);
  return g_downloadUUID;
}

void SetDownloadData(const std::string& referrer, const std::string& downloadUUID) {
  std::lock_guard<std::mutex> lock(g_downloadMutex);
  g_referrer = referrer;
  g_downloadUUID = downloadUUID;
}

void SetAutoStartAsServer(int16_t on) {
  M4BlockSetInt(kInstallationBlocks, "ProgramStatusBlock", "AutoStartAsServer", on);
}

void SetupTCP(int flag) {
  if (!TcpRunning()) InitTCP(flag != 0);
}

bool ClientReconnecting() { return ClientReconnectingNow(); }

bool Send_GetComponents(std::vector<std::string>&) { return false; }

namespace {
std::mutex g_sig_mutex;
std::map<std::string, std::array<unsigned char, 16>>* g_sigs = nullptr;

}  // namespace

void AddSourceSig(const char* name, const unsigned char digest[16]) {
  std::lock_guard<std::mutex> lock(g_sig_mutex);
  if (!g_sigs) g_sigs = new std::map<std::string, std::array<unsigned char, 16>>();
  std::array<unsigned char, 16> d;
  std::memcpy(d.data(), digest, 16);
  (*g_sigs)[name] = d;
}

void ForEachSourceSig(const std::function<void(const std::string& name, const unsigned char digest[16])>& visit) {
  std::vector<std::pair<std::string, std::array<unsigned char, 16>>> copy;
  {
    std::lock_guard<std::mutex> lock(g_sig_mutex);
    if (g_sigs) copy.assign(g_sigs->begin(), g_sigs->end());
  }
  for (const auto& [name, digest] : copy) visit(name, digest.data());
}

bool GetSourceSig(const char* name, unsigned char digest[16]) {
  std::lock_guard<std::mutex> lock(g_sig_mutex);
  if (!g_sigs) return false;
  auto it = g_sigs->find(name);
  if (it == g_sigs->end()) return false;
  std::memcpy(digest, it->second.data(), 16);
  return true;
}

namespace {
int64_t g_shutdownStart = 0;
int64_t g_shutdownDelay = 0;  // 0: not armed
bool g_goingDown = false;      // announced by a system message
}  // namespace

void SetServerGoingDown() { g_goingDown = true; }

void ArmShutdownTimer(int minutes) {
  if (minutes <= 0) return;
  g_shutdownStart = int64_t(MillisecondsSinceStart());
  g_shutdownDelay = int64_t(minutes) * 60000;
}

int64_t ShutdownTimerDelay() { return g_shutdownDelay; }

bool ShutdownAnnounced() { return g_shutdownDelay > 0 || g_goingDown; }

bool ShutdownTimerDue(int64_t now) { return g_shutdownDelay > 0 && now - g_shutdownStart > g_shutdownDelay; }

void CheckShutdownTimer() {
  if (ShutdownTimerDue(int64_t(MillisecondsSinceStart()))) QuitApplication(0);
}

void DisarmShutdownTimer() {
  g_shutdownDelay = 0;
  g_goingDown = false;
}
