#include "platform/oskeychain.h"

#include <dlfcn.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "base/m4log.h"
#include "engine/d4ident.h"
#include "engine/d4state.h"
#include "users/m4session.h"

namespace {

// ---- The run's own entries ----

std::mutex g_keychainMutex;
std::map<std::string, std::string>& RunEntries() {  // GUARDED_BY(g_keychainMutex)
  static std::map<std::string, std::string> entries;
  return entries;
}

void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
}

// ---- libsecret, loaded at the first use ----

// The library's schema layout (libsecret/secret-schema.h).
struct SchemaAttribute {
  const char* name;
  int type;  // 0 string
};
struct Schema {
  const char* name;
  int flags;
  SchemaAttribute attributes[32];
  int reserved;
  void* reserved1[7];
};
struct GErrorRec {
  uint32_t domain;
  int code;
  char* message;
};

constexpr int kDontMatchName = 1 << 1;
const Schema kSchema{"org.freedesktop.Secret.Generic", kDontMatchName, {{"service", 0}, {"account", 0}}, 0, {}};
const char kService[] = "Korvelheim";

struct Secret {
  bool loaded = false;
  int (*store)(const Schema*, const char*, const char*, const char*, void*, GErrorRec**, ...) = nullptr;
  char* (*lookup)(const Schema*, void*, GErrorRec**, ...) = nullptr;
  int (*clear)(const Schema*, void*, GErrorRec**, ...) = nullptr;
  void (*freePassword)(char*) = nullptr;
  void (*freeError)(GErrorRec*) = nullptr;
};

Secret& Lib() {
  static Secret lib;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    lib.store = reinterpret_cast<decltype(lib.store)>(dlsym(h, "secret_password_store_sync"));
    lib.lookup = reinterpret_cast<decltype(lib.lookup)>(dlsym(h, "secret_password_lookup_sync"));
    lib.clear = reinterpret_cast<decltype(lib.clear)>(dlsym(h, "secret_password_clear_sync"));
    lib.freePassword = reinterpret_cast<decltype(lib.freePassword)>(dlsym(h, "secret_password_free"));
    lib.freeError = reinterpret_cast<decltype(lib.freeError)>(dlsym(h, "g_error_free"));
    lib.loaded = lib.store && lib.lookup && lib.clear && lib.freePassword && lib.freeError;
  });
  return lib;
}

// One line when the keychain cannot be reached (once a run), never the
// password.
void refused(const char* what, GErrorRec* error) {
  static std::once_flag once;
  std::call_once(once, [&] {
    char line[320];
    std::snprintf(line, sizeof line, "The keychain could not %s: %s", what,
                  error && error->message ? error->message : "no Secret Service library");
    LogCText(line, kVerbSilent, nullptr);
  });
  if (error) Lib().freeError(error);
}

}  // namespace

void KeychainAccount(const char* user, char* out, int room) {
  char id[33] = "";
  if (D4E().MasterDVp) GetDatabaseID(id);
  std::snprintf(out, size_t(room), "%.255s%s", id, user ? user : "");
}

bool OSGetPwd(char* password, const char* user) {
  if (!password) return false;
  password[0] = 0;
  {
    std::lock_guard<std::mutex> lock(g_keychainMutex);
    const auto it = RunEntries().find(user ? user : "");
    if (it != RunEntries().end()) {
      if (it->second.size() > 255) return false;
      std::memcpy(password, it->second.data(), it->second.size());
      password[it->second.size()] = 0;
      return true;
    }
  }
  Secret& lib = Lib();
  if (!lib.loaded) return false;
  char account[300];
  KeychainAccount(user, account, sizeof account);
  GErrorRec* error = nullptr;
  char* found = lib.lookup(&kSchema, nullptr, &error, "service", kService, "account", account, nullptr);
  if (!found) {
    if (error) refused("be read", error);
    return false;
  }
  const size_t n = std::strlen(found);
  const bool fits = n <= 255;
  // A longer entry is not cut: it answers no password at all.
  if (fits) {
    std::memcpy(password, found, n);
    password[n] = 0;
  }
  lib.freePassword(found);
  return fits;
}

bool OSStorePwd(const char* password, const char* user) {
  if (!password || std::strlen(password) > 255) return false;
  Secret& lib = Lib();
  if (!lib.loaded) {
    refused("store a password", nullptr);
    return false;
  }
  char account[300];
  KeychainAccount(user, account, sizeof account);
  GErrorRec* error = nullptr;
  // Storing under the same attributes replaces the entry.
  const bool ok = lib.store(&kSchema, "default", kService, password, nullptr, &error, "service", kService, "account",
                            account, nullptr) != 0;
  if (!ok) refused("store a password", error);
  return ok;
}

void OSDeletePwd() {
  char sign[64] = "";
  SetUserSign(sign);
  {
    // A password given for this run goes too: a deleted one is not found.
    std::lock_guard<std::mutex> lock(g_keychainMutex);
    auto it = RunEntries().find(sign);
    if (it != RunEntries().end()) {
      Wipe(it->second);
      RunEntries().erase(it);
    }
  }
  Secret& lib = Lib();
  if (!lib.loaded) return;
  char account[300];
  KeychainAccount(sign, account, sizeof account);
  GErrorRec* error = nullptr;
  lib.clear(&kSchema, nullptr, &error, "service", kService, "account", account, nullptr);
  if (error) refused("delete a password", error);
}

void OSSetPwd(const char* password, const char* user) {
  if (!user || !*user) return;
  std::lock_guard<std::mutex> lock(g_keychainMutex);
  auto it = RunEntries().find(user);
  if (it != RunEntries().end()) {
    Wipe(it->second);
    RunEntries().erase(it);
  }
  if (password && *password) RunEntries()[user] = password;
}

void OSClearPwds() {
  std::lock_guard<std::mutex> lock(g_keychainMutex);
  for (auto& entry : RunEntries()) Wipe(entry.second);
  RunEntries().clear();
}
