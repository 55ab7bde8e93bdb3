// The user's SIP accounts as the desktop phone sees them: starting the
// phone after a login, the peer states the server pushes (server message
// 33) with the re-registration they trigger, the phone window's state
// indicator. The list windows of queues and accounts are the window
// manager's (winmgr/w4sipwins.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One SIP peer host the server reported, newest first; kept for the run.
struct SipPeer {
  std::string host;
  int32_t status = 0;       // the exchange's extension state; 4 unavailable
  uint64_t retryStamp = 0;  // ms since start of the last re-registration asked; 0 never
};
std::vector<SipPeer>& SipPeers();

// Run after an account's registration or a peer's status changed: the
// window layer refills its SIP proxies windows and repaints the phone
// window. Null: nothing.
extern void (*gSipStateChanged)();

// Starts the phone (InitLinPhone) when the user has a SIP account and its
// library is present.
void InitSIP();
// Records a pushed peer state; status 4 re-registers the account of that
// domain (not a user's change) and stamps the entry.
void ClientPeerStatus(const std::string& host, int32_t status);
// The status of the first peer whose host is the text; -1 none.
int32_t GetPBXServerState(const std::string& host);
// The phone window's indicator: colour 7 (dark green), 9 (pale yellow)
// when a peer reports a status above 0; false while no peer is known.
bool GetPBXClientState(int* pattern);

