#include "records/m4recordsenv.h"
#include "startup/m4background.h"

#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "startup/m4global.h"
#include "startup/m4idlestate.h"
#include "vm/m4routines.h"
#include "platform/osrunloop.h"

namespace {

SaverSettingsLoader gSaverLoader = nullptr;

int64_t now_ms() { return int64_t(OSNowMs()); }

bool client_company() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

// Whether a job with this interval in seconds is due again; intervals are
// taken as at least 1 s, and long ones are honoured like short ones.
bool interval_passed(int64_t stamp, int32_t seconds) {
  if (stamp == kNoStamp) return true;
  int64_t ms = int64_t(seconds < 1 ? 1 : seconds) * 1000;
  return now_ms() - stamp >= ms;
}

bool common_guard(const m4idlestate& st) { return !st.backgroundWork && GetThreadACLevel() == 0; }

// Runs the routine by name as a background job: the mark and the activity
// are set while it runs, serving is off and the action level is 4.
void run_job(m4idlestate& st, const char* activity, const char* routine) {
  st.backgroundWork = true;
  st.activity.copyc(activity);
  int16_t level = GetThreadACLevel();
  SetThreadACLevel(4);
  (void)CallNamedRoutine(routine);
  SetThreadACLevel(level);
  st.activity.copyc("");
  st.backgroundWork = false;
}

void server_saver(m4idlestate& st) {
  if (ggp->programType == 17 || CompanyProgMode(GetThreadCompno(), 0) != 0 || ServingClient()) return;
  int64_t now = now_ms();
  if (st.activityStamp == kNoStamp) {
    st.activityStamp = now;
    return;
  }
  int64_t passed = now >= st.activityStamp ? now - st.activityStamp : st.activityStamp - now;
  if (passed <= 600000) return;
  SaverSettings settings;
  if (gSaverLoader) (void)gSaverLoader(&settings);
  if (settings.noServerModeIdle != 0) {
    // Asked not to: the ten minutes start again instead of reading the
    // settings at every tick.
    st.activityStamp = now;
    return;
  }
  if (!grecordsp->currentModule.eqc("modServ")) {
    if (settings.serverPort <= 0) {
      st.activityStamp = now;
      return;
    }
    st.moduleBeforeSaver = grecordsp->currentModule;
    if (st.moduleBeforeSaver.empty()) st.moduleBeforeSaver.copyc("modStart");
    grecordsp->currentModule.copyc("modServ");
    LogCText("Idle for ten minutes: switched to server mode", kVerbSilent, nullptr);
  }
  st.activityStamp = now;
}

}  // namespace

void SetSaverSettingsLoader(SaverSettingsLoader loader) { gSaverLoader = loader; }

void RunBackgroundQsl() {
  m4idlestate& st = IdleState();
  if (!common_guard(st) || st.backgroundQsl.empty() || st.backgroundInterval == -1) return;
  if (!interval_passed(st.backgroundStamp, st.backgroundInterval)) return;
  char name[32];
  st.backgroundQsl.tocstr(name, int(sizeof name));
  run_job(st, "background qsl task", name);
  st.backgroundStamp = now_ms();
}

void RunBackgroundJobs() {
  m4idlestate& st = IdleState();
  bool client = client_company();
  // 1. E-invoices, from the connection time of day on.
  if (common_guard(st) && !client && st.einvoiceInterval != -1 && st.einvoiceTime.hour >= 0 &&
      st.einvoiceTime.minute >= 0) {
    short hour = 0, minute = 0;
    GetCurTime(&hour, &minute, nullptr, nullptr);
    bool reached = hour > st.einvoiceTime.hour || (hour == st.einvoiceTime.hour && minute >= st.einvoiceTime.minute);
    if (reached && interval_passed(st.einvoiceStamp, st.einvoiceInterval)) {
      if (QslRoutineC("ZMSCSSendFromEInvoiceQueue")) {
        SetThreadRepCancel(0);
        run_job(st, "electronic invoices", "ZMSCSSendFromEInvoiceQueue");
      }
      st.einvoiceStamp = now_ms();
    }
  }
  // 2. Presence registration, every ten minutes.
  if (common_guard(st) && !client && is_timed_out(st.presenceStamp, 599999)) {
    run_job(st, "registering at presence", "CallRegisterAtPresenceServer");
    st.presenceStamp = now_ms();
  }
  // 3. The script's tx tasks, every five minutes.
  if (common_guard(st) && !client && is_timed_out(st.txTaskStamp, 299999)) {
    run_job(st, "background tx tasks", "CallTXIdleTasks");
    st.txTaskStamp = now_ms();
  }
  // 4. The server saver.
  if (common_guard(st)) server_saver(st);
  // 6. Client inactivity quit.
  if (st.clientQuitMinutes > 0 && !st.backgroundWork && client && GetThreadACLevel() == 0 &&
      is_timed_out(st.activityStamp, int64_t(st.clientQuitMinutes) * 60000 - 1))
    QuitApplication(0);
}

bool RemoveTarnoSaver(int) {
  m4idlestate& st = IdleState();
  if (st.moduleBeforeSaver.empty() || st.moduleBeforeSaver.eq(grecordsp->currentModule)) return false;
  grecordsp->currentModule = st.moduleBeforeSaver;
  st.moduleBeforeSaver.copyc("");
  LogCText("Left server mode", kVerbSilent, nullptr);
  return true;
}
