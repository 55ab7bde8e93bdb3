#include "startup/m4idletick.h"

#include "accounting/a4runs.h"

#include <cstdio>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "client/m4keepalive.h"
#include "engine/d4hotcopy.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "defs/d8defsenv.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "mail/n4mailthreads.h"
#include "mail/n4mailnotify.h"
#include "mail/n4pop3.h"
#include "planner/p4planner.h"
#include "defs/d8lookup.h"
#include "records/m4dblog.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "records/m4localdb.h"
#include "server/s4reception.h"
#include "server/s4remote.h"
#include "server/s4slots.h"
#include "server/s4timing.h"
#include "users/u4login.h"
#include "users/u4logoff.h"
#include "startup/m4background.h"
#include "startup/m4backup.h"
#include "startup/m4global.h"
#include "startup/m4idle.h"
#include "startup/m4idlestate.h"
#include "vm/m4routines.h"
#include "vm/m4repqueue.h"
#include "impex/i4filetransfer.h"
#include "lists/u4reload.h"
#include "winmgr/w4winmgrenv.h"
#include "platform/osrunloop.h"

namespace {

int64_t now_ms() { return int64_t(OSNowMs()); }

// The watchdog's look at its server: a read of the first contact goes
// there and back. A server that did not answer it (gone, or hung past the
// request time-out) ends the watchdog with its alarm; one that answered is
// healthy. A tick run while the read waits does not read again.
void WatchdogHealthRead() {
  static bool reading = false;
  if (reading) return;
  reading = true;
  const int64_t lostBefore = ClientRequestsLost();
  if (FileDesc2* reg = NameToVc(gdefsp, "CUVc")) {
    record r(reg);
    m4_NewPost(reg, r.get_dpr());
    int32_t recid = -1, position = -1;
    (void)m4_ReadFirstLPMain(reg, r.get_dpr(), 0, kIxNearest, &recid, &position);
  }
  reading = false;
  if (ClientRequestsLost() != lostBefore) EndUnattendedRoleWithoutServer();
  LogCText("Server is healthy", kVerbSilent, nullptr);
}

bool valid(const m4timeofday& t) { return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59; }

bool both_unset(const m4timeofday& t) { return t.hour == -1 && t.minute == -1; }

m4date date_of(const DateM4TimeRec& dt) { return m4date{dt.day, dt.month, dt.year, 0}; }

DateM4TimeRec at_time(const m4date& date, const m4timeofday& t) {
  DateM4TimeRec dt{};
  dt.year = date.year;
  dt.month = date.month;
  dt.day = date.day;
  dt.hour = t.hour;
  dt.minute = t.minute;
  return dt;
}

// Whether the time of day was crossed between the previous tick and now
// on a date it has not fired for yet; records that date.
bool crossed(const DateM4TimeRec& prev, const DateM4TimeRec& now, const m4timeofday& t, m4date& ranOn) {
  if (!valid(t)) return false;
  m4date dates[2] = {date_of(prev), date_of(now)};
  bool fired = false;
  for (const m4date& d : dates) {
    DateM4TimeRec target = at_time(d, t);
    if (DateTimeComp(&prev, &target) < 0 && DateTimeComp(&now, &target) >= 0 && DateComp(&ranOn, &d) != 0) {
      ranOn = d;
      fired = true;
    }
  }
  return fired;
}

bool client_company() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

void daily_backup(m4idlestate& st, const DateM4TimeRec& now) {
  st.backgroundWork = true;
  SetCurregdate();
  if (st.textBackupOn) {
    st.activity.copyc("creating text backup");
    (void)DoTimedBackup(st.backupTime.hour, st.backupTime.minute, st.backupPath, nullptr, 1965, 1, 1, 0);
  }
  if (!st.dailyQsl.empty()) {
    st.activity.copyc("timed qsl");
    char name[64];
    st.dailyQsl.tocstr(name, int(sizeof name));
    (void)CallNamedRoutine(name);
  }
  (void)now;
  st.activity.copyc("");
  st.backgroundWork = false;
}

// Takes the request for a copy at once: in memory, and in the stored
// settings of the company that asked, which would ask again at every later
// reading (a change of the settings, the next start).
void take_copy_request(m4idlestate& st) {
  st.copyNow = 0;
  const int noted = GetThreadCompno();
  if (st.copyNowCompany >= 0) SetThreadCompno(st.copyNowCompany);
  int64_t stored = 0;
  if (M4BlockGetInt(kInstallationBlocks, "BackupBlock", "CopyNow", &stored) && stored != 0)
    M4BlockSetInt(kInstallationBlocks, "BackupBlock", "CopyNow", 0);
  SetThreadCompno(noted);
  // Storing the settings applied them again: the request stays taken.
  st.copyNow = 0;
}

// The hot copies of the database the backup settings ask for: one at the
// next tick when asked at once (the request is taken then, so that one
// request makes one copy), and one a day at each copy time, the second only
// when the first is set. A copy that runs already is not started again.
void timed_copies(m4idlestate& st, const DateM4TimeRec& prev, const DateM4TimeRec& now) {
  if (st.copyNow && !D4CopyRunning()) {
    take_copy_request(st);
    (void)StartQDBcopy();
  }
  if (!valid(st.copyTime1)) return;
  if (crossed(prev, now, st.copyTime1, st.copy1RanOn) && !D4CopyRunning()) (void)StartQDBcopy();
  if (crossed(prev, now, st.copyTime2, st.copy2RanOn) && !D4CopyRunning()) (void)StartQDBcopy();
}

int64_t gCleanupStamp = kNoStamp;

}  // namespace

void RefreshWallClock() {
  m4idlestate& st = IdleState();
  int64_t mono = now_ms();
  int64_t wall = int64_t(CurrentUnixUTCTime());
  bool due = st.wallRefreshMs == kNoStamp || mono - st.wallRefreshMs >= 60000 || mono < st.wallRefreshMs;
  if (!due) {
    int64_t drift = (wall - st.wallRefreshUnix) * 1000 - (mono - st.wallRefreshMs);
    due = drift > 2000 || drift < -2000;
  }
  if (!due) return;
  SetCurregdate();
  st.wallRefreshMs = mono;
  st.wallRefreshUnix = wall;
}

void DoTimedActions() {
  m4idlestate& st = IdleState();
  if (ggp->importRunning || client_company()) return;
  if (both_unset(st.backupTime) || both_unset(st.closeTime) || both_unset(st.openTime)) return;
  DateM4TimeRec now{};
  GetCurrentDateTime(&now);
  if (!st.haveLastTick) {
    // A start after a set time does not run it that day.
    st.haveLastTick = true;
    st.lastTick = now;
    return;
  }
  DateM4TimeRec prev = st.lastTick;
  st.lastTick = now;
  if (st.dbClosedByTimer) {
    if (crossed(prev, now, st.openTime, st.openRanOn)) {
      if (!ggp->localDBOpen) (void)TimedOpenDB();
      st.dbClosedByTimer = false;
      st.backgroundWork = false;
      st.activity.copyc("");
    }
    return;
  }
  if (crossed(prev, now, st.backupTime, st.backupRanOn)) daily_backup(st, now);
  // A close needs a valid open time that differs from it, or the database
  // would stay closed until a restart.
  bool canReopen = valid(st.openTime) && (st.openTime.hour != st.closeTime.hour ||
                                          st.openTime.minute != st.closeTime.minute);
  if (canReopen && crossed(prev, now, st.closeTime, st.closeRanOn)) {
    st.backgroundWork = true;
    st.activity.copyc("database closed");
    if (ggp->localDBOpen) TimedCloseDB();
    st.dbClosedByTimer = true;
    // An open time already passed in the same jump is not waited for.
    m4date none{};
    st.openRanOn = none;
    return;
  }
  timed_copies(st, prev, now);
}

void RunOnceApplStartupDone() {
  m4idlestate& st = IdleState();
  if (GetThreadSendLevel() != 0 || st.startupDone) return;
  bool hold = ggp->localDBOpen;
  if (hold) D4DiskHold();
  if (ggp->localDBOpen && !ggp->cmd.clone) (void)CallNamedRoutine("OnApplicationStartupComplete");
  if (hold) D4DiskFlush();
  st.startupDone = true;
}

void ReloadUserInterfaceIfScheduled() {
  if (!gdefsp || gdefsp->uiReloadPending == 0) return;
  const uint8_t request = gdefsp->uiReloadPending;
  if (request == 1) {
    if (IsLoggedIn()) DoReloadUserInterface(false);
  } else if (request == 2) {
    if (IsLoggedIn() && GetThreadSlotno() >= 0 && !ggp->reportBreak) DoReloadUserInterfaceFully();
  }
  gdefsp->uiReloadPending = 0;
}

void IdleTasks() {
  mm_main_thread_cleanup(gCleanupStamp);
  m4idlestate& st = IdleState();
  bool idleMark = st.idleMark;
  m4_slot_id slot = GetThreadSlotno();
  ReloadUserInterfaceIfScheduled();
  SetThreadSlotno(ggp->systemSlot);
  RefreshWallClock();
  if (ServesClients()) TimeoutSlots();
  CheckShutdownTimer();
  StoreTimingProfilesWhenDue(now_ms());
  if (ServesClients()) IdleLogoffUsers();
  if (ServesClients()) (void)RunQueuedRemoteCalls();
  if (ggp->localDBOpen && ggp->d4) D4FlushDelayedIfDue();

  bool mainPart = !(ggp->d4 && D4E().recoveryMode) && !ggp->importRunning && GetThreadSendLevel() == 0 &&
                  IsLoggedIn() && !st.idleMark;
  if (mainPart) {
    st.idleMark = true;
    // Client companies: polls, reconnects and the server messages that
    // waited for the main thread.
    ClientIdleTick();
    (void)FileTransfer::PollOnIdle();
    // Progress windows of the reports that announced a total.
    (void)IdlePollUiRunningReports();
    if (!ggp->autoUpdateInstalling && ggp->coreProgressWindow <= 0 && ggp->longOperation == 0) {
      DoTimedActions();
      if (ggp->localDBOpen) {
        TreatIdleTaskQueue();
        IdleTrackActivity();
        if (!ggp->modalWindowRunning) RunOnceApplStartupDone();
        RunBackgroundQsl();
        IdleCheckReportTimeouts();
        IdleExecQsl();
        if (ggp->d4 && D4E().copyState == 2 && ggp->localDBOpen) {
          D4DiskHold();
          D4DiskFlush();
        }
        RunBackgroundJobs();
        IdleLoginHistory();
        // Mail: waiting mails to the sender, its results, fetched mails to store.
        if (MailSenderRunning()) SendEMail3();
        DequeueSMTPrc();
        dequeue1();
        PPCIdle();
        if (check_timeout(st.uptimeStamp, 60000)) LogUptime(false);
        if (ggp->cmd.watchdog && check_timeout(st.healthStamp, 10000)) WatchdogHealthRead();
      }
    }
  }
  st.idleMark = idleMark;
  SetThreadSlotno(slot);
}
