#include "amac/oskeychain.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex g_keychainMutex;
std::map<std::string, std::string>& Keychain() {  // GUARDED_BY(g_keychainMutex)
  static std::map<std::string, std::string> entries;
  return entries;
}

void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
}

}  // namespace

bool OSGetPwd(char* password, const char* user) {
  if (!password) return false;
  password[0] = 0;
  if (!user || !*user) return false;
  std::lock_guard<std::mutex> lock(g_keychainMutex);
  const auto it = Keychain().find(user);
  if (it == Keychain().end()) return false;
  const size_t n = std::min<size_t>(it->second.size(), 255);
  std::memcpy(password, it->second.data(), n);
  password[n] = 0;
  return true;
}

void OSSetPwd(const char* password, const char* user) {
  if (!user || !*user) return;
  std::lock_guard<std::mutex> lock(g_keychainMutex);
  auto it = Keychain().find(user);
  if (it != Keychain().end()) {
    Wipe(it->second);
    Keychain().erase(it);
  }
  if (password && *password) Keychain()[user] = password;
}

void OSClearPwds() {
  std::lock_guard<std::mutex> lock(g_keychainMutex);
  for (auto& entry : Keychain()) Wipe(entry.second);
  Keychain().clear();
}
