// The guessing limit of logins.
//
// Failures are counted per key: a user name at one peer address, a user
// name from anywhere, a peer address for any name. A key is barred once
// it has its limit of failures within kLoginFailWindowMs: kLoginFailLimit
// for a name at one address, kLoginFailLimitWide for a name or an address
// alone, so that guesses from one place bar that place first and the real
// user elsewhere keeps logging in. The bar starts at kLoginFirstBarMs and
// doubles with each further failure while barred or soon after, up to
// kLoginFailWindowMs. A barred key is refused before any proof is read; a
// success clears the key's count (not a running bar). Keys whose failures
// and bar have expired are dropped, so the table holds only recent ones.
// How the login applies the keys (which bar and which only slow) is the
// login's own (users/u4login).
//
// The addresses a user logged in from are remembered per user name, the
// kLoginKnownAddresses most recent ones, so that guesses made elsewhere
// never keep the user out at an address it is known at.
//
// Times are milliseconds on the caller's clock (MillisecondsSinceStart on
// the server), so tests drive the clock. Main thread only (the login runs
// there), with a lock for safety.
#pragma once

#include <cstdint>
#include <string>

constexpr int kLoginFailLimit = 5;
constexpr int kLoginFailLimitWide = 25;
constexpr int64_t kLoginFailWindowMs = 15 * 60 * 1000;
constexpr int64_t kLoginFirstBarMs = 30 * 1000;
// Refused logins are logged at most kLoginRefusalLinesPerMinute lines in
// each kLoginRefusalLogMs; the rest of a burst is counted into the first
// line of the next.
constexpr int64_t kLoginRefusalLogMs = 60 * 1000;
constexpr int kLoginRefusalLinesPerMinute = 10;

// Whether the key is barred now.
bool LoginBarred(const std::string& key, int64_t now);
// How long the key stays barred from now (0: not barred).
int64_t LoginBarredForMs(const std::string& key, int64_t now);
// Counts a failure against a key with the given limit; true when the key
// is barred from now on. A bar set now lasts at least minBarMs.
bool NoteLoginFailure(const std::string& key, int64_t now, int limit = kLoginFailLimit, int64_t minBarMs = 0);
void NoteLoginSuccess(const std::string& key);
// Forgets every count and every remembered address (tests, a restarted
// server).
void ResetLoginLimits();
// The addresses a user logged in from: the newest first, at most
// kLoginKnownAddresses per user; at most kLoginKnownUsers users, the one
// whose last login is oldest forgotten first.
constexpr int kLoginKnownAddresses = 8;
constexpr int kLoginKnownUsers = 100000;
void RememberLoginAddress(const std::string& user, const std::string& address);
bool LoginAddressKnown(const std::string& user, const std::string& address);
// Keys held now (expired ones are dropped as failures come in).
int LoginLimitKeys();
// Whether a refusal line is logged now; *suppressed receives the
// refusals left out since the last line logged (and is reset).
bool LoginRefusalLogDue(int64_t now, int* suppressed);

// The guessing limit's counters of one attempt: the name from this address,
// the name from anywhere and the address for any name. Every port that
// checks a secret (the client port's login, the backup server's customers,
// the clone master) counts its attempts through this, each naming what is
// guessed in a space of its own.
//
// The name at one address and the address alone bar as their limits say.
// The name's count alone never bars (anyone could keep the real user out
// everywhere by guessing): it slows the guessing down instead. While the
// name is over its limit, an address the name never logged in from gets
// one attempt at the name per bar (the name's bar at least), so guesses
// spread over many addresses come no faster than the bar allows, while
// the real user's first attempt from anywhere is always checked. An
// address the name logged in from before is not slowed at all.
class LoginGuess {
 public:
  LoginGuess(const std::string& name, const std::string& peer);
  // Whether guesses of the name are slowed at this address now.
  bool slowed(int64_t now) const;
  void note_failure(int64_t now) const;
  // Whether the attempt is refused before its secret is looked at.
  bool barred(int64_t now) const;
  // How long the attempts stay refused from now (0: not barred).
  int64_t barred_for_ms(int64_t now) const;
  void note_success() const;

 private:
  std::string name_, peer_, userAddr_, user_, addr_;
};
