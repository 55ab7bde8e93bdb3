// The state of the idle work, one record per process reached through
// IdleState() (the global record holds the pointer; made on first use on
// the main thread, before any worker uses it).
//
// Clocks: every stamp and period is on the 64-bit monotonic millisecond
// clock OSNowMs() (platform/osrunloop.h), which never wraps and reads 0 only in
// the program's first millisecond; kNoStamp marks a stamp never set. Daily
// times and timed tasks compare local date-times (GetCurrentDateTime),
// which the idle tick refreshes every minute and whenever the wall clock
// and the monotonic clock drift more than 2 s apart.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "base/hstring.h"
#include "startup/m4global.h"
#include "values/m4date.h"

struct idle_task;

// A time of day, -1 and -1 when not set.
struct m4timeofday {
  int16_t hour = -1;
  int16_t minute = -1;
};

struct m4idlestate {
  // ---- Scheduler ----
  pthread_mutex_t idleTaskListMutex;        // guards the two lists and taskOrder
  // The idle tasks by their next run (due_ms, on the monotonic clock); the
  // tasks due at a local date-time wait beside it by next_time.
  idle_task* idleTaskList = nullptr;
  idle_task* timedList = nullptr;
  idle_task* idleTaskTail = nullptr;  // last task of each list (appends are
  idle_task* timedTail = nullptr;     //   the common case and cost O(1))
  uint64_t taskOrder = 0;           // sequence of (re)scheduling
  // The monotonic ms before which nothing listed is due, written whenever
  // the list mutex is let go: the head of the idle-task list, INT64_MAX for
  // empty lists, INT64_MIN while a timed task is listed (its wall-clock
  // time is compared under the mutex). A tick with nothing due reads it
  // and takes no lock.
  std::atomic<int64_t> earliestDue{INT64_MIN};
  bool listEmptied = false;         // RemoveAllTask ran since the last build
  bool tableBuilt = false;

  // ---- Tick marks ----
  bool idleMark = false;            // a tick's main part runs
  bool backgroundWork = false;      // background work or a timed close
  hstring activity;                 // what the background work is
  bool dbClosedByTimer = false;
  bool windowStateMark = false;     // "SAVEWINDOWS": window state to save
  bool startupDone = false;         // RunOnceApplStartupDone ran
  bool clientAdmin = false;         // a client administrator works here
  int64_t lastDoIdle = kNoStamp;    // DoIdle's 500 ms gate

  // ---- Wall clock refresh ----
  int64_t wallRefreshMs = kNoStamp;  // monotonic ms of the last refresh
  int64_t wallRefreshUnix = 0;       // wall seconds then

  // ---- Timed daily actions ----
  m4timeofday backupTime, closeTime, openTime, copyTime1, copyTime2;
  bool haveLastTick = false;
  DateM4TimeRec lastTick{};         // local date-time of the previous tick
  m4date backupRanOn{};             // local date of the last daily backup
  m4date closeRanOn{}, openRanOn{}, copy1RanOn{}, copy2RanOn{};
  bool badTimeLogged = false;

  // ---- Timed operations settings ----
  uint8_t copyNow = 0;
  int16_t copyNowCompany = -1;      // the company whose settings asked for it
  int32_t copyParameter = 0;
  int32_t windowTimeoutMs = 120000;
  int32_t reportTimeoutMs = 0;
  int32_t replyWait = 30;
  int16_t textBackupOn = 0;
  hstring backupPath;
  hstring dailyQsl;
  hstring backgroundQsl;            // at most 20 characters
  int32_t backgroundInterval = -1;  // seconds, -1 none
  int64_t backgroundStamp = kNoStamp;
  m4timeofday einvoiceTime;
  int32_t einvoiceInterval = 3;
  int64_t einvoiceStamp = kNoStamp;
  int16_t syncActivate = 0;
  int32_t syncInterval = 3;
  int32_t pingTimeMs = 0;
  int64_t pingStamp = kNoStamp;

  // ---- Background jobs ----
  int64_t presenceStamp = kNoStamp;
  int64_t txTaskStamp = kNoStamp;
  int64_t activityStamp = kNoStamp;
  int64_t timingStamp = kNoStamp;
  int64_t reportCheckStamp = kNoStamp;
  int64_t uptimeStamp = kNoStamp;
  int64_t healthStamp = kNoStamp;
  int64_t autoImportStamp = kNoStamp;
  int64_t updateCheckStamp = kNoStamp;
  hstring moduleBeforeSaver;
  int32_t clientQuitMinutes = -1;

  // ---- Text backups ----
  int32_t threadedBackups = 0;      // threaded text backups running
  bool backupInProgress = false;    // set by the backup check
  bool autoExportMark = false;
};

m4idlestate& IdleState();
