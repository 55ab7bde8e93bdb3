#include "client/m4companystart.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "base/m4productcode.h"
#include "base/m4runmodes.h"
#include "client/m4client.h"
#include "client/m4switch.h"
#include "compiler/q4callin.h"
#include "defs/d8progtype.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4rechooks.h"
#include "records/m4reopen.h"
#include "users/m4session.h"
#include "users/m4usersenv.h"
#include "users/u4clientlogin.h"
#include "vm/m4routines.h"

CompanyStartHooks gCompanyStartHooks;

namespace {

std::atomic<bool> g_interactive{false};

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

// Tells the person (an alert on a display) and the log.
void Tell(const std::string& text) {
  hstring shown;
  shown.copyc(text.c_str());
  unsigned char pascal[256];
  shown.topstr(reinterpret_cast<char*>(pascal), 255);
  ErrorStr(pascal);
}

bool Open(const char* windowClass) { return gCompanyStartHooks.openWindow(windowClass) > 0; }

// The company a one-shot script run works in: the command line's, else the
// first local company, else 1 (a fresh folder has no list yet).
int OneShotCompany() {
  if (gbasep->cmd.autoCompany > 0) return gbasep->cmd.autoCompany;
  int16_t pos = 0;
  if (GetNextLocalCompany(&pos)) return pos;
  return 1;
}

void StartOneShotRun() {
  const int company = OneShotCompany();
  if (company <= NumberOfCompanies()) {
    if (SetCompanyWithoutLogin(int16_t(company))) return;
  } else if (company <= kMaxCompanies) {
    // No row for it yet: the company is local and works by its number.
    SetServCompany(company);
    return;
  }
  char line[80];
  std::snprintf(line, sizeof line, "The company %d of the script run could not be opened", company);
  Log3(line);
}

// The command line names the server this program is a client of.
bool ServerNamed() {
  const m4cmdline& cmd = gbasep->cmd;
  return cmd.autoServer[0] != 0 && cmd.autoPort > 0;
}

std::string ServerText() {
  return std::string(gbasep->cmd.autoServer) + ":" + std::to_string(gbasep->cmd.autoPort);
}

// Ends a start that has nothing left to show: the log says which window
// could not be opened.
void QuitWithoutWindow(const char* windowClass) {
  Log3(std::string("Failed to open initial window, \"") + windowClass + "\"");
  M4SetExitStatus(1);
  QuitApplication(0);
}

// The company of the command line's server, opened there: the command
// line's user logs in, else the login window asks.
void StartClientOfServer() {
  const m4cmdline& cmd = gbasep->cmd;
  // Without windows the registration logs the command line's user in (an
  // interactive client logs in after it, through the login steps).
  if (!InteractiveStart()) {
    std::snprintf(gusersp->currentUser, sizeof gusersp->currentUser, "%s", cmd.autoUser);
    std::snprintf(gusersp->currentPassword, sizeof gusersp->currentPassword, "%s", cmd.autoPassword);
  }
  gCompanyStartHooks.companyFromCommandLine(true);
  SetUpCompanyList();
  const bool started = DoSetCompany(1, true);
  if (InteractiveStart()) {
    if (started) OpenCompaniesOrLoginWindow();
    // A client that reached its server shows its master window or the
    // login window; one that did not has said why and has the company
    // list, when the scripts define one, to try again.
    if (!gCompanyStartHooks.anyWindowOpen()) QuitWithoutWindow(CompanyUserLoggedIn(1) ? "MasterWClass" : "CompaniesSClass");
    return;
  }
  if (!started || !CompanyUserLoggedIn(1)) {
    Log3("The server " + ServerText() + " could not be reached or logged in to: the program ends");
    M4SetExitStatus(1);
    QuitApplication(0);
    return;
  }
  Log3("Working as a client of the server " + ServerText());
}

// A data folder with companies of its own started with a server on the
// command line: it is not silently worked on instead of the server.
void RefuseOwnCompanies() {
  Tell("This data folder has companies of its own, so it does not become a client of the server " + ServerText() +
       ": start the client with a data folder of its own (--workdir)");
  M4SetExitStatus(1);
  QuitApplication(0);
}

// The editions whose first start makes company 1 here and runs the new
// database's own set-up.
bool SetsUpItsOwnDatabase() {
  const int type = ProgramType();
  if (type == 11 || type == 17 || type == 40 || type == 42) return true;
  return IsQuilo() && !ProductHasLocalization("EST") && type != 71;
}

// The first start of a data folder without companies.
void FirstStart() {
  const int type = ProgramType();
  if (SetsUpItsOwnDatabase()) {
    gCompanyStartHooks.companyFromCommandLine(false);
    SetUpCompanyList();
    (void)DoSetCompany(1, false);
    if (QslRoutineDefined("VtlSetupNewDatabase")) (void)CallQsl("VtlSetupNewDatabase");
    // The set-up routine leads its own windows to the login; a company it
    // logged in gets its master window now.
    if (CompanyUserLoggedIn(1) && gCompanyStartHooks.openMasterWindow(0, false) > 0) return;
    if (!gCompanyStartHooks.anyWindowOpen()) QuitWithoutWindow("MasterWClass");
    return;
  }
  const char* first = "DBUsageWClass";
  if (type == 33 || type == 34 || type == 36 || type == 41) {
    first = "WelcomeWClass";
  } else if (type == 37) {
    first = "ServerAddressTClass";
  } else {
    int64_t ask = 0;
    if (M4BlockGetInt(kInstallationBlocks, "LocalLoginOptBlock", "AskServerAddress", &ask) && ask != 0)
      first = "ServerAddressTClass";
  }
  if (!Open(first)) QuitWithoutWindow(first);
}

}  // namespace

bool InteractiveStart() { return g_interactive.load(); }
void SetInteractiveStart(bool on) { g_interactive.store(on); }

void StartupCompany(int first) {
  const m4cmdline& cmd = gbasep->cmd;
  if (!cmd.autoQsl.empty() && !cmd.server) {
    // A one-shot script run without a user works on this program's own
    // data: it opens its company as any start does, so that what it stores
    // belongs to that company (its server later serves it there). With a
    // user the run connects to its server itself.
    if (!cmd.autoUser[0]) StartOneShotRun();
    return;
  }
  // A benchmark run logs in to its server itself, before its routine runs.
  if (cmd.benchmark && !cmd.server) return;
  const bool shown = !cmd.server && cmd.gatewayKind == 0 && gCompanyStartHooks.windowsShown();
  SetInteractiveStart(shown);
  const bool serverNamed = ServerNamed() && !cmd.server;
  if (serverNamed && first != -2) {
    RefuseOwnCompanies();
    return;
  }
  if (first >= 1) {
    // The company's login and the master window: the start-up opens the
    // master window itself once the company is started.
    SetCompanyStartupRunning(true);
    const bool started = DoSetCompany(int16_t(first), shown);
    SetCompanyStartupRunning(false);
    if (!started) {
      // A login window that opened leads on; otherwise it is said.
      if (!gCompanyStartHooks.windowOpen("LoginClass")) {
        char line[80];
        std::snprintf(line, sizeof line, "The first company %d could not be started", first);
        Log3(line);
      }
      return;
    }
    if (gbasep->quitState) return;
    const int type = ProgramType();
    if (shown && (!cmd.server || type == 17 || type == 19)) (void)gCompanyStartHooks.openMasterWindow(0, false);
    if (cmd.server && CompanyProgMode(first, 0) == 0) Set2ServerMode(true, false);
    return;
  }
  if (first == -1) {
    // Without a display no one chooses: the scripts' own work goes on.
    if (!shown) return;
    OpenCompaniesOrLoginWindow();
    // A folder whose scripts keep no company list and define no company
    // list window has nothing to show yet; its scripts' own windows may
    // follow.
    if (!gCompanyStartHooks.anyWindowOpen())
      Log3("No company list to show: the scripts define no window \"CompaniesSClass\"");
    return;
  }
  // No company yet: a program set to reopen its database starts company 1
  // of the reopened one.
  int64_t reopen = 0;
  if (M4BlockGetInt(kInstallationBlocks, "ProgramStatusBlock", "ReopenDatabase", &reopen) && reopen != 0 &&
      ReOpenLocalDB(1, 0)) {
    (void)DoSetCompany(1, true);
    return;
  }
  if (serverNamed) {
    StartClientOfServer();
    return;
  }
  if (!shown) {
    if (!cmd.server && cmd.gatewayKind == 0) Log3("No company yet and no display: the first-start windows are not shown");
    return;
  }
  FirstStart();
}

void OpenCompaniesOrLoginWindow() {
  if (gCompanyStartHooks.windowOpen("CompaniesSClass")) return;
  hstring last;
  (void)M4BlockGetText(kInstallationBlocks, "LocalLoginOptBlock", "LastUsedCompCode", last);
  const std::string lastText(last.data() ? last.data() : "", size_t(last.length() > 0 ? last.length() : 0));
  const long n = std::strtol(lastText.c_str(), nullptr, 10);
  if (NumberOfCompanies() == 0) SetUpCompanyList();
  std::string lastCode;
  if (n >= 1 && n <= NumberOfCompanies()) {
    if (const CompanyEntry* entry = CompanyEntryOf(int(n))) lastCode = entry->compCode;
  }
  int64_t showList = 0;
  (void)M4BlockGetInt(kInstallationBlocks, "LocalLoginOptBlock", "ShowCompanyList", &showList);
  if (NumberOfCompanies() == 1 && showList == 0) {
    (void)DoSetCompany(1, true);
    return;
  }
  if (lastCode.empty() || showList != 0) {
    (void)Open("CompaniesSClass");
    return;
  }
  for (int company = 1; company <= NumberOfCompanies(); company++) {
    const CompanyEntry* entry = CompanyEntryOf(company);
    if (!entry || CompanyActiveStatus(company) == 2 || entry->compCode != lastCode) continue;
    if (DoSetCompany(int16_t(company), true)) {
      (void)gCompanyStartHooks.openMasterWindow(0, true);
    } else if (!ModeState().findingServer && !CompanyUserLoggedIn(company) &&
               grecordsp->currentModule.cmp(hstring().copyc("modServ")) != 0 &&
               !gCompanyStartHooks.windowOpen("LoginClass")) {
      (void)Open("CompaniesSClass");
    }
    return;
  }
}
