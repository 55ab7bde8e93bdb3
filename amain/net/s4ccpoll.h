// The poll channel of a cloud node: a node that cannot be reached from
// outside keeps a TLS connection open to its cloud controller, which
// sends its requests back over it (thread "cc-poll").
//
// Wire (frozen: the controller speaks it):
//   node -> controller  "pollid2 " + Base64(HMAC-SHA1(node code, API key))
//                       + "\r\n\r\n"
//   controller -> node  "connected\r\n" (11 bytes), then HTTPS requests
//                       that the node's web server answers
//   node -> controller  "keepalive\r\n\r\n" (13 bytes) after 60 s of quiet
//
// States of one connection (PollCCThreadWith):
//   reserved (NewRequestSocket, kind 40, TLS verified as every request
//   socket) -> poll line sent -> connected (the answer line) -> serving
//   with keep-alives -> broken (dead slot, closing state, 90 s without an
//   answer, a bad answer, a failed send) -> closed -> next port.
// Every break goes through the back-off (CcBackoff): 1 s at first, 10 s
// after 60 attempts, 60 s after 300; only "connected" resets it. Every
// sleep runs in steps of at most 1 s that look at the quit flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- Pieces of the channel ----

struct CcBackoff {
  int attempts = 0;
  int seconds = 1;
};
// Counts a failed attempt and sets the next wait.
void CcBackoffFailed(CcBackoff& backoff);
void CcBackoffReset(CcBackoff& backoff);

// The controller's answer to the poll line, as far as it has arrived.
enum CcAnswer { kCcNeedMore, kCcConnected, kCcBadAnswer };
// Up to 64 bytes are held while they can still become "connected\r\n";
// used is the answer line's length (the bytes after it are requests).
// line: the bytes seen (for the log) when the answer is bad.
constexpr size_t kCcAnswerHold = 64;
CcAnswer CcCheckAnswer(const char* bytes, size_t held, size_t* used, std::string* line);

// The ports of the ports text: its items that are numbers in 1..65535.
std::vector<int> CcPollPorts(const std::string& text);
// The poll line of the node.
std::string CcPollLine(const std::string& apiKey, const std::string& nodeCode);
// The poll id as logs show it (a reusable credential): its first 6
// characters and "...".
std::string CcShownId(const std::string& pollLine);
// A line of the controller as logs show it: at most 64 bytes, control
// bytes as '.'.
std::string CcShownLine(const std::string& line);

// ---- The thread ----

struct CcPollSettings {
  std::string address;   // the controller's host
  std::string ports;     // comma-separated
  std::string apiKey;    // secret
  std::string nodeCode;
  bool pollingFlag = false;  // the channel runs without the command-line option
};
// Read from "CloudSettingsBlock" of the installation.
CcPollSettings CcPollSettingsFromBlock();

// The thread's clock and sleeps; tests put their own in.
struct CcPollEnv {
  std::function<int64_t()> nowMs;
  std::function<void(int ms)> sleepMs;
  std::function<bool()> quit;  // a quit or restart is pending
};
CcPollEnv CcPollRealEnv();

// The thread's body with its settings and environment; returns when quit
// is asked, or at once when no address or port is set (logged).
void PollCCThreadWith(const CcPollSettings& settings, const CcPollEnv& env);
// Starts "cc-poll" (--poll-for-cc-requests or the stored "PollingFlag")
// with the stored settings, read
// on the calling thread and handed to the channel.
bool StartCcPollThread();
// Asks the thread to end and waits for it (at most 3 s).
void StopCcPollThread();
