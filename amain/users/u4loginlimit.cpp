#include "users/u4loginlimit.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct KeyState {
  std::deque<int64_t> failures;  // times within the window, oldest first
  int64_t barredUntil = -1;
  int64_t bar = 0;               // the last bar's length
};

// How often the whole table is swept for expired keys.
constexpr int64_t kSweepMs = 60 * 1000;

// The addresses one user logged in from, newest first.
struct KnownAddresses {
  std::vector<std::string> addresses;
  uint64_t lastLogin = 0;  // the login counter at the user's last login
};

struct Limits {
  std::mutex mutex;
  std::unordered_map<std::string, KeyState> keys;  // GUARDED_BY(mutex)
  std::unordered_map<std::string, KnownAddresses> known;  // GUARDED_BY(mutex)
  uint64_t logins = 0;                                     // GUARDED_BY(mutex)
  int64_t lastSweep = 0;                           // GUARDED_BY(mutex)
  int64_t lastRefusalLine = -1;                    // GUARDED_BY(mutex)
  int suppressed = 0;                              // GUARDED_BY(mutex)
  int linesThisMinute = 0;                         // GUARDED_BY(mutex)
};

Limits& L() {
  static auto* limits = new Limits();
  return *limits;
}

void Expire(KeyState& s, int64_t now) {
  while (!s.failures.empty() && s.failures.front() <= now - kLoginFailWindowMs) s.failures.pop_front();
}

// A key with no failure in the window and no running bar says nothing:
// it goes (its bar length with it, which only matters while it is used).
void Sweep(int64_t now) {
  if (now - L().lastSweep < kSweepMs && now >= L().lastSweep) return;
  L().lastSweep = now;
  for (auto it = L().keys.begin(); it != L().keys.end();) {
    Expire(it->second, now);
    if (it->second.failures.empty() && it->second.barredUntil <= now) it = L().keys.erase(it);
    else ++it;
  }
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

bool NoteLoginFailure(const std::string& key, int64_t now, int limit, int64_t minBarMs) {
  std::lock_guard<std::mutex> lock(L().mutex);
  Sweep(now);
  KeyState& s = L().keys[key];
  Expire(s, now);
  s.failures.push_back(now);
  if (int(s.failures.size()) < limit) return s.barredUntil > now;
  // Each failure at or past the limit bars again, twice as long as the
  // last bar, never longer than the window.
  s.bar = s.bar <= 0 ? kLoginFirstBarMs : (s.bar * 2 > kLoginFailWindowMs ? kLoginFailWindowMs : s.bar * 2);
  if (s.bar < minBarMs) s.bar = minBarMs > kLoginFailWindowMs ? kLoginFailWindowMs : minBarMs;
  s.barredUntil = now + s.bar;
  // Only the most recent failures matter for the next bar.
  while (int(s.failures.size()) > limit) s.failures.pop_front();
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
  L().known.clear();
  L().logins = 0;
  L().lastSweep = 0;
  L().lastRefusalLine = -1;
  L().suppressed = 0;
  L().linesThisMinute = 0;
}

void RememberLoginAddress(const std::string& user, const std::string& address) {
  if (address.empty()) return;
  std::lock_guard<std::mutex> lock(L().mutex);
  Limits& l = L();
  auto at = l.known.find(user);
  if (at == l.known.end()) {
    if (l.known.size() >= size_t(kLoginKnownUsers)) {
      // The user whose last login is the oldest makes room.
      auto oldest = std::min_element(l.known.begin(), l.known.end(), [](const auto& a, const auto& b) {
        return a.second.lastLogin < b.second.lastLogin;
      });
      l.known.erase(oldest);
    }
    at = l.known.emplace(user, KnownAddresses()).first;
  }
  std::vector<std::string>& list = at->second.addresses;
  list.erase(std::remove(list.begin(), list.end(), address), list.end());
  list.insert(list.begin(), address);
  if (list.size() > size_t(kLoginKnownAddresses)) list.resize(size_t(kLoginKnownAddresses));
  at->second.lastLogin = ++l.logins;
}

bool LoginAddressKnown(const std::string& user, const std::string& address) {
  if (address.empty()) return false;
  std::lock_guard<std::mutex> lock(L().mutex);
  auto at = L().known.find(user);
  if (at == L().known.end()) return false;
  const std::vector<std::string>& list = at->second.addresses;
  return std::find(list.begin(), list.end(), address) != list.end();
}

int LoginLimitKeys() {
  std::lock_guard<std::mutex> lock(L().mutex);
  return int(L().keys.size());
}

bool LoginRefusalLogDue(int64_t now, int* suppressed) {
  std::lock_guard<std::mutex> lock(L().mutex);
  Limits& l = L();
  if (l.lastRefusalLine < 0 || now - l.lastRefusalLine >= kLoginRefusalLogMs || now < l.lastRefusalLine) {
    // A new minute: its first lines are logged, the first with the count
    // of those left out in the last one.
    l.lastRefusalLine = now;
    l.linesThisMinute = 0;
  }
  if (l.linesThisMinute >= kLoginRefusalLinesPerMinute) {
    l.suppressed++;
    *suppressed = 0;
    return false;
  }
  l.linesThisMinute++;
  *suppressed = l.suppressed;
  l.suppressed = 0;
  return true;
}

LoginGuess::LoginGuess(const std::string& name, const std::string& peer)
    : name_(name), peer_(peer), userAddr_("ua:" + peer + "/" + name), user_("u:" + name),
      addr_(peer.empty() ? std::string() : "a:" + peer) {}

bool LoginGuess::slowed(int64_t now) const { return !LoginAddressKnown(name_, peer_) && LoginBarred(user_, now); }

void LoginGuess::note_failure(int64_t now) const {
  const bool slow = slowed(now);
  NoteLoginFailure(userAddr_, now, slow ? 1 : kLoginFailLimit, slow ? LoginBarredForMs(user_, now) : 0);
  NoteLoginFailure(user_, now, kLoginFailLimitWide);
  if (!addr_.empty()) NoteLoginFailure(addr_, now, kLoginFailLimitWide);
}

bool LoginGuess::barred(int64_t now) const {
  return LoginBarred(userAddr_, now) || (!addr_.empty() && LoginBarred(addr_, now));
}

int64_t LoginGuess::barred_for_ms(int64_t now) const {
  const int64_t here = LoginBarredForMs(userAddr_, now);
  const int64_t there = addr_.empty() ? 0 : LoginBarredForMs(addr_, now);
  return here > there ? here : there;
}

void LoginGuess::note_success() const {
  NoteLoginSuccess(user_);
  RememberLoginAddress(name_, peer_);
}
