#include "phone/p4skypecalls.h"

#include <strings.h>

#include <list>
#include <map>

#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8progtype.h"
#include "defs/d8winpredicates.h"
#include "phone/p4callqueue.h"
#include "records/m4blocks.h"
#include "records/m4progtype.h"
#include "base/m4baseenv.h"
#include "amac/osdialogs.h"

namespace {

std::vector<std::string> g_calls;  // main thread only

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// The Skype users by name (matched without regard to case), made on first
// use, and the calls queued for them with their expiry (ms since start).
std::map<std::string, SkypeUser*, NoCase>* g_users = nullptr;
struct QueuedSkypeCall {
  std::string user;
  std::string data;
  int64_t expires = 0;
};
std::list<QueuedSkypeCall> g_queued;
// The platform reports no attachment: no Skype bridge is registered.
int16_t g_attachState = 0;
bool g_copyDone = false;
int64_t g_lastInit = -1;

constexpr int64_t kSkypeInitEvery = 300000;

}  // namespace

void SkypeOutboundCall(const std::string& target) { g_calls.push_back("SkypeOutboundCall " + target); }
void SkypeStartChat(const std::string& name) { g_calls.push_back("SkypeStartChat " + name); }
const std::vector<std::string>& SkypeCalls() { return g_calls; }
void ClearSkypeCalls() { g_calls.clear(); }

void SkypeTransferCall(const std::string& target) {
  CallItem* call = nullptr;
  for (int32_t status : {1, 5, 2, 6})
    if (!call) call = M4GetFirstCallFromQueue(1, status, false);
  if (!call || !OSSkypeApiReady()) return;
  const std::string command = "ALTER CALL " + call->nameKey + " TRANSFER " + target;
  (void)OSSkypeApiSend(reinterpret_cast<const unsigned char*>(command.c_str()));
}

bool ShouldConnectToSkype() {
  int64_t on = 0;
  if (!M4BlockGetInt(GetThreadCompno(), "ClIntegrationBlock", "Skypef", &on) || on == 0) return false;
  if (WeAreTarnoMail()) return true;
  if (!gbasep || !gbasep->sw.chatAllowed) return false;  // "EnNoSkype" was present
  const bool family = IsVantorelProduct();
  bool answer = family;
  if (!family && !HasSkypeConnection()) return false;
  int64_t machine = -1;
  if (M4BlockGetInt(kInstallationBlocks, "LocalMachineBlock", "SkypeConnection", &machine)) {
    if (machine == 0) answer = !family;
    else if (machine == 1) answer = true;
  }
  return answer;
}

void IdleSkypeAPIInit() {
  if (g_attachState != 1) (void)OSSkypeApiInit();
}

void PollQueuedSkypeCalls() {
  if (!g_users) g_users = new std::map<std::string, SkypeUser*, NoCase>();
  const int64_t now = int64_t(MillisecondsSinceStart());
  for (auto it = g_queued.begin(); it != g_queued.end();) {
    if (it->expires >= now) {
      ++it;
      continue;
    }
    if (auto user = g_users->find(it->user); user != g_users->end()) {
      DisposeSkypeUser(user->second);
      g_users->erase(user);
    }
    it = g_queued.erase(it);
  }
}

void IdleCopySkypeMessages() {
  if (g_copyDone) return;
  g_copyDone = true;
  if (gbasep && gbasep->sw.noAutoImportChats) return;
  (void)WeAreTarnoMail();
}

void SkypeIdleStep() {
  IdleCopySkypeMessages();
  const int64_t now = int64_t(MillisecondsSinceStart());
  if ((g_lastInit < 0 || now - g_lastInit >= kSkypeInitEvery) && ShouldConnectToSkype()) {
    g_lastInit = now;
    IdleSkypeAPIInit();
  }
  if (OSSkypeApiReady()) PollQueuedSkypeCalls();
}

void DisposeSkypeUser(SkypeUser* user) { delete user; }
