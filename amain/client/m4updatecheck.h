// The client update check: a client asks its server which client builds it
// offers (requests 147 and 148) and updates when it is below the server's
// minimum build or, once per newer build, when the server offers one; the
// server reads the builds from its settings block "AvailClientBlock".
//
// Request body (frozen): 32-bit client platform code (8 from this
// program); 32-bit the client's own build (85321027).
// Reply body (frozen): 32-bit minimum client build for the platform;
// 32-bit available client build for the platform.
//
// "AvailClientBlock" keys (32-bit): "VerNr" and "MinVerNr" for every
// platform; per platform code 3 "…Windows", 8 "…OSXCocoa", 9 "…iPhone",
// 10 "…Android", 11 "…Metro", 12 "…WindowsNet" (for example
// "VerNrOSXCocoa" and "MinVerNrOSXCocoa"); the larger of the general and
// the platform's value counts.
//
// Request 133 (the client asks its server to update itself) only sets the
// update-accepted flag, and only for a session whose user holds the action
// right "AdminClient".
#pragma once

struct handle_dummy_struct;

#include <cstdint>
#include <functional>

#include "base/m4slot.h"

struct m4area;
struct mem_reader;

constexpr int32_t kClientPlatform = 8;

// The update the check starts (forced: the client is below the server's
// minimum build) and the end of the program after it. Defaults: the
// update is DoAutoUpdate (client/m4autoupdate.h); the end is
// QuitApplication(0).
struct UpdateHooks {
  std::function<bool(bool forced)> autoUpdate;
  std::function<void()> exitProgram;
};
UpdateHooks& ClientUpdateHooks();

// Client: asks the server when the current company is a client company;
// treats the reply (see the header comment). The asynchronous form (147)
// does not wait when the connection can send without waiting: the reply
// is treated on the main thread when it comes (true: sent). Otherwise it
// waits as the blocking form (148). False when no check was made or the
// server refused it.
bool SendClientUpdateCheck(bool asynchronous);
// The update a server demands: a forced update, then the program quits
// whatever the update did.
void ForcedClientUpdate();
// Treats a reply body: minimum and available build.
void TreatClientUpdateReply(mem_reader& in);
// The completion of a check's reply that came with a good status (the
// asynchronous form's, and the waiting form's once it arrived): treats the
// reply's body (TreatClientUpdateReply). A null reply reads as empty.
void ClientUpdateCheckCallback(const handle_dummy_struct* reply);
// The idle tick's schedule: every two minutes while the current company is
// a client company (the first pass only notes the time).
void ClientUpdateCheckTick(int64_t nowMs);
// Whether the update-check switch is on (off on a server).
void SetUpdateCheckOn(bool on);

// Server: the available build for the platform; *minimum receives the
// minimum build.
int32_t DoGetClientBuild(int32_t* minimum, int32_t platform);
// Server: requests 147 and 148.
int16_t DoClientUpdateCheck(mem_reader& in, m4area* out);
// Server: request 133, for the session slot that sent it.
int16_t DoAutoUpdateRequest(m4_slot_id slot);

// The update-accepted flag (request 133, the update windows' command);
// cleared at start-up and by the idle tasks.
bool UpdateAccepted();
void SetUpdateAccepted(bool on);
// Whether the slot's user holds an action right: set by the users layer;
// until then no session holds one.
using ActionRightCheck = bool (*)(m4_slot_id slot, const char* action);
void SetActionRightCheck(ActionRightCheck check);
