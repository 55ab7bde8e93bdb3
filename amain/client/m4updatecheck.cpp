#include "client/m4updatecheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4autoupdate.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "client/m4register.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4record.h"
#include "base/m4versionnum.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int64_t kCheckEveryMs = 120000;

std::atomic<bool> g_updateAccepted{false};
std::atomic<ActionRightCheck> g_rightCheck{nullptr};
bool g_checkOn = true;
int64_t g_lastCheck = -1;

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

struct PlatformKeys {
  int32_t code;
  const char* available;
  const char* minimum;
};
constexpr PlatformKeys kPlatforms[] = {
    {3, "VerNrWindows", "MinVerNrWindows"},   {8, "VerNrOSXCocoa", "MinVerNrOSXCocoa"},
    {9, "VerNriPhone", "MinVerNriPhone"},     {10, "VerNrAndroid", "MinVerNrAndroid"},
    {11, "VerNrMetro", "MinVerNrMetro"},      {12, "VerNrWindowsNet", "MinVerNrWindowsNet"},
};

// A field the block does not declare reads 0.
int32_t Field(const block& b, const char* name) {
  return BlockFieldNumber(b.get_bln(), name) >= 0 ? b.get_long(name) : 0;
}

bool RunUpdate(bool forced) {
  UpdateHooks& h = ClientUpdateHooks();
  if (h.autoUpdate) return h.autoUpdate(forced);
  return DoAutoUpdate(forced, std::string(), -1);
}

void ExitProgram() {
  UpdateHooks& h = ClientUpdateHooks();
  if (h.exitProgram) h.exitProgram();
  else QuitApplication(0);
}

}  // namespace

UpdateHooks& ClientUpdateHooks() {
  static auto* hooks = new UpdateHooks();
  return *hooks;
}

void ForcedClientUpdate() {
  (void)RunUpdate(true);
  // Below the server's minimum the client cannot go on, whatever the
  // update did.
  ExitProgram();
}

void TreatClientUpdateReply(mem_reader& in) {
  const int32_t minimum = in.get_long();
  const int32_t available = in.get_long();
  if (minimum > kBuildNumber) {
    char line[120];
    std::snprintf(line, sizeof line, "The server's minimum client build %d is above this build %d", int(minimum),
                  kBuildNumber);
    Log3(line);
    ForcedClientUpdate();
    return;
  }
  if (available > kBuildNumber && available > NewestOfferedBuild()) {
    SetNewestOfferedBuild(available);
    if (RunUpdate(false)) ExitProgram();
  }
}

bool SendClientUpdateCheck(bool asynchronous) {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) return false;
  m4area* body = NewM4Area();
  ROSendLong(body, kClientPlatform);
  ROSendLong(body, kBuildNumber);
  if (asynchronous) {
    // The periodic check does not wait: the answer is treated when it
    // comes.
    const bool sent = SendM4MessageAsync(
        mpClientUpdateCheckAsync, body, [](mem_reader& reply, void*) { TreatClientUpdateReply(reply); }, nullptr);
    if (sent) {
      FreeM4Area(body);
      return true;
    }
  }
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpClientUpdateCheck, body, &reply);
  FreeM4Area(body);
  int code = 0;
  const bool ok = EvaluateM4Status(status, &code);
  if (code != 0) SetMySessId(code);
  if (ok) ClientUpdateCheckCallback(reply);
  if (reply) m4free(reply);
  (void)EndMessage();
  return ok;
}

void ClientUpdateCheckCallback(const handle_dummy_struct* reply) {
  mem_reader in;
  in.set(reply, reply ? m4blocksize(reply) : 0, 0);
  TreatClientUpdateReply(in);
}

void SetUpdateCheckOn(bool on) {
  g_checkOn = on;
  g_lastCheck = -1;
}

void ClientUpdateCheckTick(int64_t nowMs) {
  if (!g_checkOn || CompanyProgMode(GetThreadCompno(), 0) != 3) return;
  if (g_lastCheck < 0) {
    g_lastCheck = nowMs;
    return;
  }
  if (std::llabs(nowMs - g_lastCheck) <= kCheckEveryMs) return;
  g_lastCheck = nowMs;
  (void)SendClientUpdateCheck(true);
}

int32_t DoGetClientBuild(int32_t* minimum, int32_t platform) {
  *minimum = 0;
  BlockDesc* desc = NameToBlock("AvailClientBlock");
  if (!desc) return 0;
  block b(desc, true);
  int32_t available = 0;
  for (const PlatformKeys& p : kPlatforms) {
    if (p.code != platform) continue;
    available = Field(b, p.available);
    *minimum = Field(b, p.minimum);
  }
  const int32_t general = Field(b, "VerNr");
  const int32_t generalMinimum = Field(b, "MinVerNr");
  if (generalMinimum > *minimum) *minimum = generalMinimum;
  return general > available ? general : available;
}

int16_t DoClientUpdateCheck(mem_reader& in, m4area* out) {
  const int32_t platform = in.get_long();
  (void)in.get_long();  // the client's build is not used
  int32_t minimum = 0;
  const int32_t available = DoGetClientBuild(&minimum, platform);
  ROSendLong(out, minimum);
  ROSendLong(out, available);
  return kStatusOK;
}

int16_t DoAutoUpdateRequest(m4_slot_id slot) {
  // Updating the server is the administrator's: a session without the
  // right changes nothing.
  const ActionRightCheck check = g_rightCheck.load();
  if (slot < 0 || !check || !check(slot, "AdminClient")) {
    char line[120];
    std::snprintf(line, sizeof line, "Request to update the server from slot %d refused: no \"AdminClient\" right",
                  int(slot));
    Log3(line);
    return kStatusNotAllowed;
  }
  SetUpdateAccepted(true);
  return kStatusOK;
}

bool UpdateAccepted() { return g_updateAccepted.load(); }
void SetUpdateAccepted(bool on) { g_updateAccepted.store(on); }
void SetActionRightCheck(ActionRightCheck check) { g_rightCheck.store(check); }
