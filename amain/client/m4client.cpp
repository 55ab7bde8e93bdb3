#include "client/m4client.h"

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "base/m4thread.h"
#include "startup/m4global.h"
#include "startup/m4stages.h"
#include "wire/c4events.h"
#include "wire/c4outstanding.h"
#include "base/hstring.h"
#include "net/s4start.h"
#include "records/m4blocks.h"
#include <cstdlib>
#include "amac/osapp.h"

void OnEventPPCpolling2(bool wait) { TreatTxQueue(wait); }

void QuitApplication(int minutes) {
  if (minutes > 0) return;
  if (!ServingClient()) ggp->quitState = 1;
  // While a synchronisation runs the poll tick carries the quit out later.
  if (ggp->syncCounter <= 0) OSQuitApplication();
}

namespace {
thread_local bool t_servingClient = false;
std::mutex g_portSettingsMutex;
ServerPortSettings g_portSettings;
}  // namespace

ServerPortSettings GetServerPortSettings() {
  std::lock_guard<std::mutex> lock(g_portSettingsMutex);
  return g_portSettings;
}

void SetServerPortSettings(const ServerPortSettings& settings) {
  std::lock_guard<std::mutex> lock(g_portSettingsMutex);
  g_portSettings = settings;
}

bool ServingClient() { return t_servingClient; }

void SetServingClient(bool serving) { t_servingClient = serving; }

int CompanyLockLevel(int) { return 0; }

void ClientPoll(bool) { OnEventPPCpolling2(false); }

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

bool ClientReconnecting() { return ClientReconnectingNow(); }

bool SetCompanyWithLogin(int company) {
  // The company's server from its row of the company list (the command
  // line's --autoserver and --autoport write it).
  hstring host, port;
  M4BlockGetText(kInstallationBlocks, "CompaniesBlock", "TCPIP", host);
  M4BlockGetText(kInstallationBlocks, "CompaniesBlock", "Port", port);
  std::string hostText(host.data() ? host.data() : "", size_t(host.length()));
  int portNumber = std::atoi(std::string(port.data() ? port.data() : "", size_t(port.length())).c_str());
  if (hostText.empty() && ggp) hostText = ggp->cmd.autoServer;
  if (portNumber <= 0 && ggp) portNumber = ggp->cmd.autoPort;
  if (hostText.empty() || portNumber <= 0) return false;
  if (!TcpRunning()) InitTCP(false);
  if (!TcpRunning()) return false;
  UseSocketTransport();
  SetServerCompanyAsked(int16_t(company > 0 ? company : 1));
  if (!ConnectToServer(hostText.c_str(), portNumber, 10)) return false;
  SetCompanyProgMode(company, 3);
  SetClientLoggedIn(company, true);
  SetThreadCompno(company);
  return true;
}

bool Send_GetComponents(std::vector<std::string>&) { return false; }

bool DoGetServerFile(const std::string&) { return false; }

namespace {
uint32_t g_companyRoundoff = 2;  // 2 decimals, no step, half up
std::mutex g_sig_mutex;
std::map<std::string, std::array<unsigned char, 16>>* g_sigs = nullptr;
std::atomic<bool> g_tuning_log{false};

}  // namespace

uint32_t CompanyRoundoff() { return g_companyRoundoff; }

void SetCompanyRoundoff(uint32_t rule) { g_companyRoundoff = rule; }

int NumberOfCompanies() { return kCompanyCount; }

void SetServCompany(int company) { SetThreadCompno(company); }

namespace {
std::mutex g_login_mutex;
std::set<int>& ClientLogins() {
  static auto* logins = new std::set<int>();
  return *logins;
}
}  // namespace

bool IsLoggedIn() {
  const int company = GetThreadCompno();
  if (CompanyProgMode(company, 0) == 0) return true;
  std::lock_guard<std::mutex> lock(g_login_mutex);
  return ClientLogins().count(company) != 0;
}

void SetClientLoggedIn(int company, bool on) {
  std::lock_guard<std::mutex> lock(g_login_mutex);
  if (on) ClientLogins().insert(company);
  else ClientLogins().erase(company);
}

void AddSourceSig(const char* name, const unsigned char digest[16]) {
  std::lock_guard<std::mutex> lock(g_sig_mutex);
  if (!g_sigs) g_sigs = new std::map<std::string, std::array<unsigned char, 16>>();
  std::array<unsigned char, 16> d;
  std::memcpy(d.data(), digest, 16);
  (*g_sigs)[name] = d;
}

bool GetSourceSig(const char* name, unsigned char digest[16]) {
  std::lock_guard<std::mutex> lock(g_sig_mutex);
  if (!g_sigs) return false;
  auto it = g_sigs->find(name);
  if (it == g_sigs->end()) return false;
  std::memcpy(digest, it->second.data(), 16);
  return true;
}

bool TuningLogOn() { return g_tuning_log.load(std::memory_order_relaxed); }

void SetTuningLog(bool on) { g_tuning_log.store(on, std::memory_order_relaxed); }
