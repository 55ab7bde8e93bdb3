#include "phone/p4skypecalls.h"

#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8progtype.h"
#include "defs/d8winpredicates.h"
#include "phone/p4callqueue.h"
#include "records/m4blocks.h"
#include "records/m4progtype.h"
#include "base/m4baseenv.h"
#include "platform/osdialogs.h"

namespace {

std::vector<std::string> g_calls;  // main thread only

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

// The platform reports no attachment (no Skype bridge is registered), so
// the interface is asked again at each round.
void IdleSkypeAPIInit() { (void)OSSkypeApiInit(); }

// No Skype user is ever made here (the platform has no Skype interface), so
// no queued call waits for one.
void PollQueuedSkypeCalls() {}

// No Skype messages reach this program to be copied (see above).
void IdleCopySkypeMessages() {}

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
