#include "users/u4loginlimit.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace {

struct KeyState {
  std::deque<int64_t> failures;  // times within the window, oldest first
  int64_t barredUntil = -1;
  int64_t bar = 0;               // the last bar's length
};

struct Limits {
  std::mutex mutex;
  std::unordered_map<std::string, KeyState> keys;  // GUARDED_BY(mutex)
};

Limits& L() {
  static auto* limits = new Limits();
  return *limits;
}

void Expire(KeyState& s, int64_t now) {
  while (!s.failures.empty() && s.failures.front() <= now - kLoginFailWindowMs) s.failures.pop_front();
}

}  // namespace

bool LoginBarred(const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(L().mutex);
  auto at = L().keys.find(key);
  return at != L().keys.end() && at->second.barredUntil > now;
}

int64_t LoginBarredForMs(const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(L().mutex);
  auto at = L().keys.find(key);
  return at != L().keys.end() && at->second.barredUntil > now ? at->second.barredUntil - now : 0;
}

bool NoteLoginFailure(const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(L().mutex);
  KeyState& s = L().keys[key];
  Expire(s, now);
  s.failures.push_back(now);
  if (int(s.failures.size()) < kLoginFailLimit) return s.barredUntil > now;
  // Each failure at or past the limit bars again, twice as long as the
  // last bar, never longer than the window.
  s.bar = s.bar <= 0 ? kLoginFirstBarMs : (s.bar * 2 > kLoginFailWindowMs ? kLoginFailWindowMs : s.bar * 2);
  s.barredUntil = now + s.bar;
  return true;
}

void NoteLoginSuccess(const std::string& key) {
  std::lock_guard<std::mutex> lock(L().mutex);
  auto at = L().keys.find(key);
  if (at != L().keys.end() && at->second.barredUntil < 0) L().keys.erase(at);
  else if (at != L().keys.end()) at->second.failures.clear();
}

void ResetLoginLimits() {
  std::lock_guard<std::mutex> lock(L().mutex);
  L().keys.clear();
}
