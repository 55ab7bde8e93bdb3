#include "client/m4switch.h"

#include <cstdio>
#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"

#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4companies.h"
#include "client/m4langstate.h"
#include "files/f4log.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "startup/m4global.h"
#include "wire/c4outstanding.h"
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

bool OpenCompanyOnServer(int company) {
  CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry || entry->tcpip.empty() || entry->port <= 0) return false;
  if (ServerSocketAlive(entry->socket) && entry->serverSession > 0) return true;
  if (!TcpRunning()) InitTCP(false);
  UseSocketTransport();
  SetServerCompanyAsked(int16_t(company));
  const socket_ref shared = SharedSocket(company);
  bool ok;
  if (shared >= 0) {
    // One connection per server: the company re-attaches the session it
    // had (its old connection was lost) or registers on it.
    SetClientServerSocket(shared, 0);
    ok = AttachCompanySession(shared, int16_t(company), entry->serverSession > 0);
  } else {
    ok = ConnectToServer(entry->tcpip.c_str(), entry->port, 10);
  }
  if (!ok) {
    char line[200];
    std::snprintf(line, sizeof line, "Company %d could not be opened on its server %s:%d", company,
                  entry->tcpip.c_str(), int(entry->port));
    Log3(line);
    return false;
  }
  entry->socket = ClientServerSocket();
  entry->open = 1;
  entry->loggedIn = 1;
  return true;
}

bool ChangeCompany(int company) {
  CompanyEntry* entry = CompanyEntryOf(company);
  // A number past the rows of the list names no company (its blank entry
  // would read as a local one).
  if (!entry || company > NumberOfCompanies()) {
    char line[80];
    std::snprintf(line, sizeof line, "Company %d does not exist", company);
    Log3(line);
    return false;
  }
  if (CompanyProgMode(company, 0) == 3) {
    if (!OpenCompanyOnServer(company)) return false;
    MakeCurrent(company, *entry);
  }
  entry->open = 1;
  SetThreadCompno(company);
  return true;
}

void Client_CloseDB() {
  if (!ggp || GetThreadSendLevel() != 0) return;
  const uint8_t quit = ggp->quitState;
  ggp->quitState = 0;
  const int32_t ownSession = GetMySessId();
  for (int i = 1; i <= kMaxCompanies; i++) {
    CompanyEntry* entry = CompanyEntryOf(i);
    if (!entry->open || entry->serverSession <= 0 || !ServerSocketAlive(entry->socket)) continue;
    const int mode = CompanyProgMode(i, 0);
    if (mode != 3 && mode != 4) continue;
    MakeCurrent(i, *entry);
    m4area* body = NewM4Area();
    handle_dummy_struct* reply = nullptr;
    (void)SendM4MessageStatus(mpDisconnect, body, &reply);
    FreeM4Area(body);
    if (reply) m4free(reply);
  }
  SetMySessId(ownSession);
  ggp->quitState = quit;
}

void CloseAllConnections() {
  for (int i = 1; i <= kMaxCompanies; i++) {
    CompanyEntry* entry = CompanyEntryOf(i);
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
