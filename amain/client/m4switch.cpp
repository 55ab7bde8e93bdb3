#include "client/m4switch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"

#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4clienthooks.h"
#include "client/m4companystart.h"
#include "records/m4companies.h"
#include "client/m4langstate.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "base/m4dictionary.h"
#include "base/m4exit.h"
#include "defs/d8lang.h"
#include "users/u4clientlogin.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "users/m4session.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

namespace {

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// A live connection of another company of the same server; -1 none.
socket_ref SharedSocket(int company) {
  for (int i = 1; i <= NumberOfCompanies(); i++) {
    if (i == company || !CompOnSameServer(i, company)) continue;
    const CompanyEntry* other = CompanyEntryOf(i);
    if (other && ServerSocketAlive(other->socket)) return other->socket;
  }
  return -1;
}

// Makes the company's connection and session the ones requests use.
void MakeCurrent(int company, const CompanyEntry& entry) {
  SetClientServerSocket(entry.socket, entry.serverCompany);
  SetServerCompanyAsked(int16_t(company));
  SetMySessId(entry.serverSession);
}

}  // namespace

namespace {

// Tells the person why the server could not be reached: the address and
// port, and what the connect found (refused: no server program there, or
// a port closed; otherwise no answer in time).
void ReportUnreachable(const CompanyEntry& entry, int connectError) {
  hstring text, part;
  HSetStr(part, 32117);
  text.cat(part).catc(entry.tcpip.c_str()).catc(" ");
  HSetStr(part, 32118);
  text.cat(part).catlong(entry.port).catc("\n");
  const bool refused = connectError == ECONNREFUSED || connectError == 61;
  hstring message;
  HSetStr(message, refused ? 32115 : 32116);
  if (message.length() <= 0)
    message.copyc(refused ? "Trying to connect. Server software not running, or port blocked or not setup properly."
                          : "Trying to connect, but the server did not respond on time or closed the connection.");
  text.cat(message);
  unsigned char pascal[256];
  text.topstr(reinterpret_cast<char*>(pascal), 255);
  ErrorStr(pascal);
}

}  // namespace

socket_ref OpenClientM4File(int16_t index, bool reRegister, int timeoutSeconds, int /*previousCompany*/) {
  const int company = index + 1;
  CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry || entry->tcpip.empty() || entry->port <= 0) return -1;
  if (!reRegister && ServerSocketAlive(entry->socket) && entry->serverSession > 0) return entry->socket;
  if (!TcpRunning()) InitTCP(false);
  UseSocketTransport();
  SetServerCompanyAsked(int16_t(company));
  // A person's client registers first and logs in by the login steps: the
  // command line's user, else the login window.
  const bool interactive = InteractiveStart() && !reRegister;
  const socket_ref shared = SharedSocket(company);
  bool ok;
  int connectError = 0;
  if (shared >= 0) {
    // One connection per server: the company re-attaches the session it
    // had (its old connection was lost) or registers on it.
    SetClientServerSocket(shared, 0);
    ok = AttachCompanySession(shared, int16_t(company), reRegister || entry->serverSession > 0);
  } else if (interactive) {
    ok = ConnectAndRegister(entry->tcpip.c_str(), entry->port, timeoutSeconds > 0 ? timeoutSeconds : 10,
                            &connectError);
  } else {
    ok = ConnectToServer(entry->tcpip.c_str(), entry->port, timeoutSeconds > 0 ? timeoutSeconds : 10);
  }
  if (!ok) {
    char line[200];
    std::snprintf(line, sizeof line, "Company %d could not be opened on its server %s:%d", company,
                  entry->tcpip.c_str(), int(entry->port));
    Log3(line);
    if (interactive && !gbasep->quitState) ReportUnreachable(*entry, connectError);
    return -1;
  }
  entry->socket = ClientServerSocket();
  if (!interactive || shared >= 0) entry->loggedIn = 1;
  (void)SetOneComp(index);
  if (!entry->loggedIn) {
    MakeCurrent(company, *entry);
    dictionary results;
    if (M4Login(0, "LoginClass", 0, company, true, results)) entry->loggedIn = 1;
  }
  return entry->socket;
}

bool SetCompEnqKey(int16_t company) {
  const CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry) return false;
  unsigned char text[256];
  const size_t n = entry->enqKey.size() < 255 ? entry->enqKey.size() : 255;
  text[0] = static_cast<unsigned char>(n);
  std::memcpy(text + 1, entry->enqKey.data(), n);
  SetNetKey(text);
  return true;
}

bool SetOneComp(int16_t index) {
  if (index < 0) return true;
  const int company = index + 1;
  CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry) return true;
  if (!TcpRunning() && entry->mode == 4) InitTCP(false);
  if (!entry->open) {
    entry->open = 1;
    // The company's own settings, read here for a company whose data is
    // in this program's database (a client company's come with its
    // server's answers).
    if (CompanyProgMode(company, 0) != 3 && CurDBisOpen()) {
      hstring value;
      int64_t number = 0;
      if (M4BlockGetInt(company, "CYBlock", "CharSet", &number)) entry->charSet = SetCharSet(int16_t(number));
      if (M4BlockGetInt(company, "CYBlock", "LockLevel", &number)) entry->lockLevel = uint8_t(number);
      if (M4BlockGetText(company, "CYBlock", "LangCode", value) && value.length() > 0) {
        entry->langCode.assign(value.data(), size_t(value.length() < 5 ? value.length() : 5));
      }
      if (entry->langCode.empty()) entry->langCode = "ENG";
    }
  }
  // A program that serves clients keeps its own session id: only a
  // program working for itself takes the company's.
  if (!ServingClient() && entry->serverSession > 0) SetMySessId(entry->serverSession);
  return true;
}

void SetAllLocalOpen() {
  for (int n = 1; n <= NumberOfCompanies() && n <= kMaxCompanies; n++) {
    if (IsLocalCompany(n)) (void)SetOneComp(int16_t(n - 1));
  }
}

void SetUserSignH(hstring& out) {
  char sign[64] = {};
  SetUserSign(sign);
  out.copyc(sign);
}

bool DoSetCompany(int16_t company, bool withLogin) {
  const int previous = GetThreadCompno();
  if (company < 1) {
    SetThreadCompno(-1);
    return true;
  }
  CompanyEntry* entry = CompanyEntryOf(company);
  // A number past the rows of the list names no company (its blank entry
  // would read as a local one).
  if (!entry || company > NumberOfCompanies()) {
    char line[80];
    std::snprintf(line, sizeof line, "Company %d does not exist", int(company));
    Log3(line);
    return false;
  }
  const int16_t home = ModeState().homeCompany;
  if (home > 0 && company != home && !CompOnSameServer(company, home)) {
    char line[120];
    std::snprintf(line, sizeof line, "Company %d is not on the server of company %d", int(company), int(home));
    Log3(line);
    return false;
  }
  SetThreadCompno(company);
  if (CompanyProgMode(company, 0) == 3) {
    const socket_ref socket = OpenClientM4File(int16_t(company - 1), false, 15, previous);
    if (socket < 0) {
      if (InteractiveStart() && IsMainThread()) {
        // The person was told why; the company list lets them choose again.
        (void)DoSetCompany(0, true);
        if (!gbasep->quitState) (void)gCompanyStartHooks.openWindow("CompaniesSClass");
      } else {
        // The thread stays in the company it was in.
        SetThreadCompno(previous);
      }
      return false;
    }
    MakeCurrent(company, *entry);
    (void)SetCompEnqKey(company);
    // Registered but not logged in: the login window leads on.
    if (!entry->loggedIn) return false;
  } else {
    // A server keeps the key its clients' connections speak: its own
    // company's key text is not theirs.
    if (!(gbasep && gbasep->cmd.server)) (void)SetCompEnqKey(company);
    (void)SetOneComp(int16_t(company - 1));
    SetCompanyLangState(company);
    // The sample-company flag and the developer setting are the new
    // company's: the person's program reads them from its settings (the
    // process keeps one copy, so threads serving others leave it alone).
    if (IsMainThread()) gClientHooks.updateSampleDatabaseFlag();
    // A person's program logs in to a local company (the empty login of a
    // database without users, the command line's user or the login
    // window); without windows the company works without one.
    if (withLogin && InteractiveStart() && IsMainThread() && !entry->loggedIn && !gbasep->quitState &&
        !gbasep->cmd.server && !ServingClient()) {
      dictionary results;
      if (M4Login(0, "LoginClass", 0, company, true, results)) {
        entry->loggedIn = 1;
      } else {
        entry->open = 0;
        return false;
      }
    }
  }
  if (ModeState().homeCompany <= 0 && entry->open && (entry->loggedIn || CompanyProgMode(company, 0) != 3)) {
    ModeState().homeCompany = company;
  }
  return true;
}

bool SetCompany(int16_t company) { return DoSetCompany(company, true); }

bool SetCompanyWithoutLogin(int16_t company) { return DoSetCompany(company, false); }

bool SetCompanyAndCheckKey(int16_t company) { return DoSetCompany(company, true); }

namespace {

// The server sessions that said their goodbye (one a company at most); a
// session registered afresh has another id.
std::mutex g_leftMutex;
std::vector<int32_t> g_leftSessions;

bool SessionLeft(int32_t session) {
  if (session <= 0) return false;
  std::lock_guard<std::mutex> lock(g_leftMutex);
  return std::find(g_leftSessions.begin(), g_leftSessions.end(), session) != g_leftSessions.end();
}

}  // namespace

bool ClientSessionLeft() { return SessionLeft(GetMySessId()); }

void ForgetSessionLeft(int32_t session) {
  std::lock_guard<std::mutex> lock(g_leftMutex);
  g_leftSessions.erase(std::remove(g_leftSessions.begin(), g_leftSessions.end(), session), g_leftSessions.end());
}

void Client_CloseDB() {
  if (!gbasep || GetThreadSendLevel() != 0) return;
  const uint8_t quit = gbasep->quitState;
  gbasep->quitState = 0;
  const int32_t ownSession = GetMySessId();
  for (int i = 1; i <= kMaxCompanies; i++) {
    CompanyEntry* entry = UsedCompanyEntryOf(i);
    if (!entry || !entry->open || entry->serverSession <= 0 || !ServerSocketAlive(entry->socket)) continue;
    const int mode = CompanyProgMode(i, 0);
    if (mode != 3 && mode != 4) continue;
    // Said once: a second goodbye would name a session the server no
    // longer knows.
    if (SessionLeft(entry->serverSession)) continue;
    MakeCurrent(i, *entry);
    m4area* body = NewM4Area();
    handle_dummy_struct* reply = nullptr;
    const int16_t status = SendM4MessageStatus(mpDisconnect, body, &reply);
    FreeM4Area(body);
    if (reply) m4free(reply);
    if (status == kStatusOK) {
      std::lock_guard<std::mutex> lock(g_leftMutex);
      g_leftSessions.push_back(entry->serverSession);
    }
  }
  SetMySessId(ownSession);
  gbasep->quitState = quit;
}

void CloseAllConnections() {
  for (int i = 1; i <= kMaxCompanies; i++) {
    // An entry never used holds what this would write.
    CompanyEntry* entry = UsedCompanyEntryOf(i);
    if (!entry) continue;
    if (entry->socket >= 0) CloseSocketFn(entry->socket, "CloseAllConnections");
    entry->socket = -1;
    entry->loggedIn = 0;
    entry->loginState = 0;
    entry->open = 0;
    entry->loggedInToServer = 0;
    entry->serverSession = 0;
    entry->serverCompany = 0;
    entry->charSet = 0;
    entry->slot = -1;
    entry->lockLevel = 0;
    entry->langCode = "ENG";
    std::memset(entry->token, 0, sizeof entry->token);
  }
  SetClientServerSocket(-1, 0);
  SetMySessId(0);
  SetUpCompanyList();
}

bool ReloadClientLangState(bool clientFormat) {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) return true;
  m4LangState state;
  SaveLanguageState(&state);
  state.clientFormat = clientFormat ? 1 : 0;
  m4area* body = NewM4Area();
  SendLanguageState(body, &state);
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpReloadLangState, body, &reply);
  FreeM4Area(body);
  if (reply) m4free(reply);
  return status == kStatusOK;
}
