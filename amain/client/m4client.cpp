#include "client/m4client.h"

#include "base/m4thread.h"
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

int CompanyProgMode(int, int) { return 0; }

namespace {
uint32_t g_companyRoundoff = 2;  // 2 decimals, no step, half up
}  // namespace

uint32_t CompanyRoundoff() { return g_companyRoundoff; }

void SetCompanyRoundoff(uint32_t rule) { g_companyRoundoff = rule; }

bool IsLoggedIn() { return CompanyProgMode(GetThreadCompno(), 0) == 0; }
