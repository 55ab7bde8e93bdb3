#include "client/m4client.h"

#include <map>

#include "startup/m4global.h"
#include "wire/c4events.h"
#include "amac/osapp.h"

void OnEventPPCpolling2(bool wait) { TreatTxQueue(wait); }

void QuitApplication(int minutes) {
  if (minutes > 0) return;
  if (!ServingClient()) ggp->quitState = 1;
  // While a synchronisation runs the poll tick carries the quit out later.
  if (ggp->syncCounter <= 0) OSQuitApplication();
}

bool ServingClient() { return false; }

void ClientPoll(bool) {}

bool UserIsActive(int) { return false; }

bool HasSaveRestoreWin() { return false; }

void InitPPC(int) {}

void SetupSystemSlot() {}

int GetFirstCompany() { return -2; }

void InitCompany(int) {}

void StartupCompany(int) {}

void SetupTCP(int) {}

namespace {
std::map<int, int>& CompanyModes() {
  static auto* modes = new std::map<int, int>();
  return *modes;
}
}  // namespace

int CompanyProgMode(int company, int override) {
  if (override) return override;
  auto at = CompanyModes().find(company);
  return at == CompanyModes().end() ? 0 : at->second;
}

void SetCompanyProgMode(int company, int mode) { CompanyModes()[company] = mode; }

bool ClientReconnecting() { return false; }

bool SetCompanyWithLogin(int) { return false; }

bool Send_GetComponents(std::vector<std::string>&) { return false; }

bool DoGetServerFile(const std::string&) { return false; }
