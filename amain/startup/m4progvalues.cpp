#include "startup/m4progvalues.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<int16_t> g_lastChar{0};
std::atomic<int32_t> g_globalUsersMainCompany{-1};
std::atomic<int16_t> g_lastSessionTerminated{0};
std::atomic<bool> g_windowFlags[kWindowFlagCount] = {};

std::mutex g_textMutex;
std::string g_globalUserName;        // guarded by g_textMutex
std::string g_clientLastLoggedIn;    // guarded by g_textMutex
m4_uuid_t g_currentApp{};            // guarded by g_textMutex

}  // namespace

void SetLastChar(int16_t c) { g_lastChar.store(c); }
int16_t LastChar() { return g_lastChar.load(); }

void SetGlobalUsersMainCompany(int32_t company) { g_globalUsersMainCompany.store(company); }
int32_t GlobalUsersMainCompany() { return g_globalUsersMainCompany.load(); }

void SetLastSessionTerminated(int16_t code) { g_lastSessionTerminated.store(code); }
int16_t LastSessionTerminated() { return g_lastSessionTerminated.load(); }

void SetGlobalUserName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_textMutex);
  g_globalUserName = name;
}

std::string GlobalUserName() {
  std::lock_guard<std::mutex> lock(g_textMutex);
  return g_globalUserName;
}

void SetClientLastLoggedInUser(const std::string& code) {
  std::lock_guard<std::mutex> lock(g_textMutex);
  g_clientLastLoggedIn = code;
}

std::string ClientLastLoggedInUser() {
  std::lock_guard<std::mutex> lock(g_textMutex);
  return g_clientLastLoggedIn;
}

void SetCurrentApp(const m4_uuid_t& app) {
  std::lock_guard<std::mutex> lock(g_textMutex);
  g_currentApp = app;
}

m4_uuid_t CurrentApp() {
  std::lock_guard<std::mutex> lock(g_textMutex);
  return g_currentApp;
}

void SetWindowFlag(kWindowFlag flag, bool on) {
  if (flag >= 0 && flag < kWindowFlagCount) g_windowFlags[flag].store(on);
}

bool WindowFlag(kWindowFlag flag) { return flag >= 0 && flag < kWindowFlagCount && g_windowFlags[flag].load(); }
