// The guessing limit of logins.
//
// Failures are counted per key (a user name, "@" and a peer address).
// After kLoginFailLimit failures of one key within kLoginFailWindowMs the
// key is barred for a delay that starts at kLoginFirstBarMs and doubles
// with each further failure while barred or soon after, up to
// kLoginFailWindowMs. A barred key is refused before any proof is read;
// a success clears the key's count (not a running bar).
//
// Times are milliseconds on the caller's clock (MillisecondsSinceStart on
// the server), so tests drive the clock. Main thread only (the login runs
// there), with a lock for safety.
#pragma once

#include <cstdint>
#include <string>

constexpr int kLoginFailLimit = 5;
constexpr int64_t kLoginFailWindowMs = 15 * 60 * 1000;
constexpr int64_t kLoginFirstBarMs = 30 * 1000;

// Whether the key is barred now.
bool LoginBarred(const std::string& key, int64_t now);
// How long the key stays barred from now (0: not barred).
int64_t LoginBarredForMs(const std::string& key, int64_t now);
// Counts a failure; true when the key is barred from now on.
bool NoteLoginFailure(const std::string& key, int64_t now);
void NoteLoginSuccess(const std::string& key);
// Forgets every count (tests, a restarted server).
void ResetLoginLimits();
