#include "phone/p4sip.h"

#include "platform/osnotify.h"
#include "base/m4time.h"
#include "phone/p4linphone.h"

void (*gSipStateChanged)() = nullptr;

std::vector<SipPeer>& SipPeers() {
  static std::vector<SipPeer> peers;  // main thread only
  return peers;
}

void InitSIP() { InitLinPhone(); }

void ClientPeerStatus(const std::string& host, int32_t status) {
  std::vector<SipPeer>& peers = SipPeers();
  SipPeer* peer = nullptr;
  for (SipPeer& p : peers)
    if (p.host == host) peer = &p;
  if (!peer) {
    peers.insert(peers.begin(), SipPeer{host, status, 0});
    peer = &peers.front();
  }
  peer->status = status;
  if (status == 4 && HasLinphone()) {
    LinPhoneRegisterWithProxy(host, true, false);
    peer->retryStamp = MillisecondsSinceStart();
  }
  if (gSipStateChanged) gSipStateChanged();
}

int32_t GetPBXServerState(const std::string& host) {
  for (const SipPeer& p : SipPeers())
    if (p.host == host) return p.status;
  return -1;
}

bool GetPBXClientState(int* pattern) {
  const std::vector<SipPeer>& peers = SipPeers();
  int colour = 7;
  for (const SipPeer& p : peers)
    if (p.status > 0) colour = 9;
  if (pattern) *pattern = colour;
  return !peers.empty();
}
