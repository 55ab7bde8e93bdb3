// Requests that reception answers itself, without the dispatcher: the
// liveness echo (17), the print-server announcements (65, 72), the
// web-client announcement (131), the clone challenge (161), the
// registration routines (175, 176), the localization check (181), the
// server delay (2016) and the transfers between servers and to clones
// (162, 163, 171 to 174, server/s4transfer_vi.h).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4thread.h"
#include "base/m4slot.h"
#include "wire/c4events.h"

struct RequestHead;
struct mem_reader;

// Whether reception answers the type itself (the types above).
bool AnsweredAtReception(int16_t type);
// Serves one such request on the socket it came on; the body is read from
// in. A type that answers nothing sends nothing (131, 2016).
void AnswerAtReception(socket_ref socket, const RequestHead& head, m4_slot_id slot, mem_reader& in,
                       TimingData* timing);

// The delay reception sleeps after every request while it is on (0: off),
// at most kMaxServerDelayMs.
constexpr int32_t kMaxServerDelayMs = 10000;
int32_t ServerDelayMs();
void SetServerDelayMs(int32_t ms);

// A web-client process that announced where it listens (newest first).
struct WebClientEntry {
  std::string name;
  uint16_t port = 0;
  std::string text;
  uint8_t flag = 0;
};
// At most this many are kept; an announcement with the name and port of a
// kept one replaces it.
constexpr int kMaxWebClients = 64;
std::vector<WebClientEntry> WebClients();
// Forgets the ready processes and the tokens not yet used.
void ForgetWebClients();
// Takes the newest ready process out of the list; false when none.
bool TakeReadyWebClient(WebClientEntry* out);

// Registration tokens: the server hands each web-client process it starts
// a one-time random token (on the process's standard input); the process
// returns it in the third field of its registration. A registration
// without a live token is refused and logged. A token lives until it is
// used or kWebClientTokenMs pass; while it lives its process counts as
// starting (PendingWebClientCount), so a burst of requests does not start
// a process each.
constexpr int64_t kWebClientTokenMs = 60000;
std::string IssueWebClientToken();
// Uses up the token; false when it is not live.
bool TakeWebClientToken(const std::string& token);
int PendingWebClientCount();

// Whether the request's session may run the server's administration
// requests (the delay, the reset of the transaction blocks).
bool RequestMayAdminister(m4_slot_id slot);

// Whether this server lets clones copy it: "--enable-cloning", or the
// field "EnableCloning" of "BackupSettingsBlock" not 0. When it does, the
// database journals from then on (journaling is started if it is off).
bool CloningEnabled();
