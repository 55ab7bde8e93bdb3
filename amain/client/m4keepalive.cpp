#include "client/m4keepalive.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <cstdio>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "base/m4thread.h"
#include "client/m4autoupdate.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "client/m4servermsg.h"
#include "client/m4updatecheck.h"
#include "client/m4switch.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8strings.h"
#include "engine/d4fatal.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "net/s4start.h"
#include "platform/osgui.h"
#include "platform/osquestion.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int32_t kDefaultPingMs = 40000;
std::atomic<int32_t> g_pingMs{kDefaultPingMs};
std::atomic<bool> g_serverLost{false};
// The person was asked (or is about to be) whether to quit for this loss;
// a poll that finds the server again clears it.
std::atomic<bool> g_askedToQuit{false};
// The question waits for the idle tick: a loss noticed inside a request,
// a wait or a modal window is asked about once the main thread is free.
std::atomic<bool> g_quitQuestionDue{false};
// The question's text by number, English when the language has none.
constexpr int kQuitWithoutServerText = 1470;
constexpr char kQuitWithoutServerQuestion[] = "The connection to the server was lost. Do you want to quit?";
std::array<std::atomic<int64_t>, kMaxCompanies + 1> g_lastActivity{};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool PollCompany(int company, bool replyF) {
  char line[80];
  std::snprintf(line, sizeof line, "Polling server, sendlevel=%d, replyf=%d", int(GetThreadSendLevel()),
                int(replyF));
  LogCText(line, kVerbSilent, nullptr);
  m4area* body = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(replyF ? mpClientPoll : mpClientPollNW, body, &reply);
  FreeM4Area(body);
  if (reply) m4free(reply);
  NoteCompanyActivity(company);
  return status == kStatusOK;
}

}  // namespace

void SetPingTimeMs(int32_t ms) { g_pingMs.store(ms > 0 ? ms : kDefaultPingMs); }
int32_t PingTimeMs() { return g_pingMs.load(); }

void NoteCompanyActivity(int company) {
  if (company >= 1 && company <= kMaxCompanies) g_lastActivity[size_t(company)].store(NowMs());
}

void ReadReconnectSetting() {
  int64_t value = 0;
  if (M4BlockGetInt(kInstallationBlocks, "LocalMachineBlock", "HasReconnect", &value)) SetReconnect(value < 2);
}

bool ServerLost() { return g_serverLost.load(); }
void SetServerLost(bool lost) { g_serverLost.store(lost); }

bool PollIdleCompanies(bool replyF) {
  if (ClientReconnectingNow()) return true;
  const int current = GetThreadCompno();
  bool result = true;
  bool moved = false;
  for (int i = 1; i <= kMaxCompanies; i++) {
    const CompanyEntry* entry = CompanyEntryOf(i);
    if (!entry->open || entry->serverSession <= 0) continue;
    const int mode = CompanyProgMode(i, 1);
    if (mode != 3 && mode != 4) continue;
    // A company in use is never polled: only one idle for longer than
    // the ping time.
    if (NowMs() - g_lastActivity[size_t(i)].load() <= int64_t(g_pingMs.load())) continue;
    if (i != current) {
      if (!SetCompanyWithoutLogin(int16_t(i))) continue;
      moved = true;
    }
    result = PollCompany(i, replyF);
  }
  if (moved) (void)SetCompanyWithoutLogin(int16_t(current));
  return result;
}

bool CheckForPing(bool replyF) {
  if (!TcpRunning() || GetThreadSendLevel() != 0 || ServerLost() || (gbasep && gbasep->quitState) ||
      !CurDBisOpen())
    return true;
  if (ServerSocketAlive(ClientServerSocket())) {
    const bool polled = PollIdleCompanies(replyF);
    g_askedToQuit.store(false);
    return polled;
  }
  if (ClientServerSocket() < 0 && GetMySessId() <= 0) return true;  // never connected
  if (HasReconnect()) {
    if (ReConnectToServer()) return true;
  }
  GiveUpServer();
  return false;
}

void GiveUpServer() {
  LogCText("The connection to the server is lost", kVerbSilent, nullptr);
  SetServerLost(true);
  EndUnattendedRoleWithoutServer();
  if (!g_askedToQuit.exchange(true)) g_quitQuestionDue.store(true);
}

void AskWhetherToQuitWithoutServer() {
  if (!g_quitQuestionDue.load()) return;
  // A server found again, or a quit under way, leaves nothing to ask; a
  // program without a desktop has no one to ask and goes on as before
  // (its next request connects again).
  if (!ServerLost() || (gbasep && gbasep->quitState) || !OSGuiActive()) {
    g_quitQuestionDue.store(false);
    return;
  }
  // An alert that shows now is answered first.
  if (gbasep && (gbasep->errorAlertShowing || __atomic_load_n(&gbasep->systemAlertShowing, __ATOMIC_RELAXED))) return;
  g_quitQuestionDue.store(false);
  hstring text;
  UIText(text, kQuitWithoutServerText, kQuitWithoutServerQuestion);
  const std::string question(text.data() ? text.data() : "", size_t(std::max(0, text.length())));
  // Yes quits the ordinary way: the windows with changes ask first. No
  // keeps every window; the next request connects to the server again.
  if (OSM4YesNo(question.c_str()) == kAnswerYes) QuitApplication(0);
}

void EndUnattendedRoleWithoutServer() {
  if (!gbasep || (gbasep->cmd.gatewayKind == 0 && !gbasep->cmd.watchdog)) return;
  if (gbasep->cmd.watchdog) CallWatchdogAndDie();
  M4SetExitStatus(1);
  M4Exit();
}

void ClientIdleTick() {
  if (GetThreadSendLevel() != 0) return;
  (void)CheckForPing(false);
  AskWhetherToQuitWithoutServer();
  (void)TreatDeferredServerMessages();
  ClientUpdateCheckTick(NowMs());
  if (UpdateAccepted()) {
    // An accepted update installs the build the last version search found.
    SetUpdateAccepted(false);
    if (BlockDesc* desc = NameToBlock("LastAvailVerBlock"); desc && BlockFieldNumber(desc, "WhereIsIt") >= 0) {
      block last(desc, true);
      hstring where;
      last.get_string("WhereIsIt", where);
      if (where.length() > 0)
        (void)DownloadAndAutoUpdate(std::string(where.data(), size_t(where.length())), false, true);
    }
  }
}

void CheckServerAlive() {
  if (CompanyProgMode(GetThreadCompno(), 1) != 3) return;
  m4area* body = NewM4Area();
  ROSendLong(body, 1);
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  int32_t value = 0;
  if (SendM4Message(mpServerIsAlive, body, &reply, &in)) {
    // Bytes a short reply lacks read as 0.
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && in.pos < in.length; i++) bytes[i] = uint8_t(in.data[in.pos++]);
    value = int32_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
  }
  FreeM4Area(body);
  if (reply) m4free(reply);
  hstring text;
  MSetStr(text, (value & 0xFFFF) == 1 ? 27223 : 27224);
  M4Trace(std::string(text.data() ? text.data() : "", size_t(std::max(0, text.length()))).c_str(), nullptr, M4NoType);
}
