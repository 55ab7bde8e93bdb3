#include "startup/m4autologin.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "client/m4switch.h"
#include "net/s4start.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4loginhooks.h"
#include "startup/m4global.h"
#include "startup/m4timedops.h"
#include "vm/m4routines.h"
#include "winmgr/w4idle.h"

namespace {

constexpr int kCompanyListOwner = kInstallationBlocks;
constexpr int kMessageLimit = 255;

void CopyCut(char* out, const hstring& text) {
  int n = text.length() < 254 ? text.length() : 254;
  if (n > 0) std::memcpy(out, text.data(), size_t(n));  // an empty text may have no bytes at all
  out[n < 0 ? 0 : n] = 0;
}

}  // namespace

void CreateLocalCompanyIfNeeded(bool onlyIfServerGiven) {
  const m4cmdline& cmd = ggp->cmd;
  if (onlyIfServerGiven && (!cmd.autoServer[0] || cmd.autoPort <= 0)) return;
  const char* block = "CompaniesBlock";
  M4BlockSetText(kCompanyListOwner, block, "CompCode", hstring().copyc("1"));
  M4BlockSetText(kCompanyListOwner, block, "ShortName", hstring().copyc("1"));
  // Named after its server until the server's list names it.
  if (cmd.autoServer[0] && cmd.autoPort > 0)
    M4BlockSetText(kCompanyListOwner, block, "CompName", hstring().copyc(cmd.autoServer).catc(":").catlong(cmd.autoPort));
  M4BlockSetText(kCompanyListOwner, block, "TCPIP", hstring().copyc(cmd.autoServer));
  M4BlockSetText(kCompanyListOwner, block, "Port", hstring().catlong(cmd.autoPort));
  M4BlockSetText(kCompanyListOwner, block, "EnqKey", hstring().copyc(cmd.autoKey));
  if (!cmd.serverUuid.empty()) M4BlockSetText(kCompanyListOwner, block, "ServerUUID", cmd.serverUuid);
}

namespace {

// The company the command line names on its server: its row's address and
// port, else the command line's, make it a client company, then it is
// switched to with login. False when it names no server or the switch
// failed.
bool SetAutoServerCompany(int company) {
  if (company <= 0) company = 1;
  SetUpCompanyList();
  CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry) return false;
  if (entry->tcpip.empty() && ggp->cmd.autoServer[0]) entry->tcpip = ggp->cmd.autoServer;
  if (entry->port <= 0) entry->port = ggp->cmd.autoPort;
  if (entry->tcpip.empty() || entry->port <= 0) {
    // No connection is tried, so none logs its failure: this line says it.
    LogCText(("Company " + std::to_string(company) +
              " names no server to log in to: give its address and port with --autoserver and --autoport")
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  if (!TcpRunning()) InitTCP(false);
  if (!TcpRunning()) return false;
  SetCompanyProgMode(company, 3);
  if (!SetCompany(int16_t(company))) {
    SetCompanyProgMode(company, -1);
    return false;
  }
  SetClientLoggedIn(company, true);
  return true;
}

}  // namespace

void DoAutoLogin() {
  CreateLocalCompanyIfNeeded(true);
  hstring user, password;
  M4BlockGetText(kCompanyListOwner, "GatewayBlock", "Username", user);
  M4BlockGetText(kCompanyListOwner, "GatewayBlock", "Password", password);
  // A folder that names no login of its own (the mail gateway a server
  // starts in a fresh folder) logs in as its command line says: the
  // server hands the gateway its user and password there.
  if (user.empty() && ggp->cmd.autoUser[0]) {
    user.copyc(ggp->cmd.autoUser);
    password.copyc(ggp->cmd.autoPassword);
  }
  CopyCut(ggp->currentUser, user);
  CopyCut(ggp->currentPassword, password);
  if (password.data()) explicit_bzero(password.data(), size_t(password.length()));
  // A company list shown on the way is confirmed by the next idle tick.
  RequestChooserAutoOK();
  if (!SetAutoServerCompany(1)) {
    M4Sleep(5);
    M4SetExitStatus(1);
    M4Exit();
  }
  (void)OnLoginAction(false);
}

bool AutoConnectForScript() {
  const m4cmdline& cmd = ggp->cmd;
  CreateLocalCompanyIfNeeded(true);
  CopyCut(ggp->currentUser, hstring().copyc(cmd.autoUser));
  CopyCut(ggp->currentPassword, hstring().copyc(cmd.autoPassword));
  RequestChooserAutoOK();
  return SetAutoServerCompany(cmd.autoCompany > 0 ? cmd.autoCompany : 1);
}

bool AutoConnectForBenchmark() {
  const m4cmdline& cmd = ggp->cmd;
  CreateLocalCompanyIfNeeded(true);
  CopyCut(ggp->currentUser, hstring().copyc(cmd.autoUser[0] ? cmd.autoUser : kBenchmarkUser));
  ggp->currentPassword[0] = 0;
  RequestChooserAutoOK();
  return SetAutoServerCompany(cmd.autoCompany > 0 ? cmd.autoCompany : 1);
}

void StartExtGateWay() {
  DoAutoLogin();
  SetTheGatewayOperations();
  LogCText(ggp->cmd.gatewayKind == 2 ? "Running as TAPI Gateway" : "Running as External Mail Gateway", kVerbSilent,
           nullptr);
}

void TakeWatchdogMessage() {
  FILE* file = std::fopen("sendsms.do", "rb");
  if (!file) return;
  char text[kMessageLimit];
  size_t n = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  std::remove("sendsms.do");
  if (QslRoutineDefined("WatchDogMessage")) {
    QslCallByName("WatchDogMessage", {QslArg::Text(hstring().copy_data(text, int(n)))}, nullptr);
  }
}

void StartWatchDog() {
  TakeWatchdogMessage();
  DoAutoLogin();
  LogCText("Watchdog activated.", kVerbSilent, nullptr);
}
