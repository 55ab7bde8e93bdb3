// The idle tick: the main thread's regular work outside user events, one
// call of IdleTasks per firing of the user interface's idle entry.
//
// A tick always does its house-keeping (memory returned by other threads,
// the wall-clock refresh); its main part runs only when the program is in
// a state for background work (no recovery, import or send in progress, a
// user logged in, not nested in another tick): the timed daily actions,
// the due idle tasks, the start-up completion hook, the background jobs
// (m4background.h) and the up-time line.
//
// Timed daily actions fire on crossing: an action set for hh:mm is due on
// a tick whose local date-time is at or past that time of a date while the
// previous tick's was before it, at most once per local date. So a jump
// over the time (a DST gap, a clock set forward, a busy main thread) runs
// it once, a repeated hour or a clock set back does not run it again, and a
// start after the time does not run it that day.
#pragma once

#include "values/m4date.h"

void IdleTasks();
// Carries out a user-interface reload requested earlier (a plain reload
// when a user is logged in or the company is local; a full one also only
// on a thread serving a slot and outside a report break); the request is
// cleared either way, so one that cannot be carried out now is dropped.
// First step of every tick.
void ReloadUserInterfaceIfScheduled();
// The wall-clock refresh of the tick: today's date and the stored local
// time are read again each minute and whenever the wall clock and the
// monotonic clock drift more than 2 s apart.
void RefreshWallClock();
// Step 10 of the tick, the timed daily actions.
void DoTimedActions();
// The one-time work after start-up ("OnApplicationStartupComplete").
void RunOnceApplStartupDone();
