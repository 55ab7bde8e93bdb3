// Family 0x88: the progress window a long script run shows (a bar and two
// numbered texts). There is no window in a server or where no window
// table is up: a server hands the texts to its client instead.
#include <iterator>

#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "commands/w4shell.h"
#include "links/l4recordcheck.h"
#include "mail/n4webreq.h"
#include "platform/ospump.h"
#include "records/m4companies.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "winmgr/w4progress.h"
#include "winmgr/w4window.h"

namespace {

// Windows are the main thread's, and only where the program has them.
bool WindowsHere() { return !ServerMode() && IsMainThread() && WindowTableExists(); }

// The window that receives progress: the migration window before the
// progress window; 0 when neither is open.
int ProgressTarget() {
  const WinGlobals& g = Wst();
  if (g.autoUpdateWn > 0 && WindowDesc(g.autoUpdateWn)) return g.autoUpdateWn;
  if (g.progressWn > 0 && WindowDesc(g.progressWn)) return g.progressWn;
  return 0;
}

// OpenProgressWindow(activity, sub-activity, operations): more than one
// operation makes a bar counted 0..100 per operation.
int open_progress_window(glExecType* exec, unsigned char*) {
  const int32_t operations = Pop_long(exec);
  const int32_t sub = Pop_long(exec);
  const int32_t activity = Pop_long(exec);
  if (exec->runError) return 0;
  if (WindowsHere()) OpenProgressWindow(activity, sub, operations);
  return 1;
}

// OpenMigrationProgressWindow(activity, sub-activity): every window is
// closed and the pending web requests stopped first; the set-up window
// then receives the progress.
int open_migration_progress_window(glExecType* exec, unsigned char*) {
  const int32_t sub = Pop_long(exec);
  const int32_t activity = Pop_long(exec);
  if (exec->runError) return 0;
  if (!WindowsHere() || !CloseAllWindows(false) || !CancelAllWebRequests()) return 1;
  RememberedActivity().clear();
  RememberedSubActivity().clear();
  const int16_t wn = WNamedOpen("SetupHostingWClass", nullptr);
  if (wn <= 0) return 1;
  Wst().autoUpdateWn = wn;
  Wst().progressWn = wn;
  SetProgressMessage2(activity, sub, false);
  SetProgressPos(-1, -1);
  return 1;
}

// UpdateProgressWindow(position, maximum, activity, sub-activity): in a
// server, the position goes to the client of the session.
int update_progress_window(glExecType* exec, unsigned char*) {
  const int32_t sub = Pop_long(exec);
  const int32_t activity = Pop_long(exec);
  const int32_t maximum = Pop_long(exec);
  const int32_t position = Pop_long(exec);
  if (exec->runError) return 0;
  if (ServerMode()) {
    // The client's bar moves with the run it asked for: the position goes
    // with the line's text (the sub-activity, else the activity).
    UpdateServerOperationProgress(GetThreadSlotno(), position, maximum, sub > 0 ? sub : activity);
    return 1;
  }
  if (!WindowsHere() || ProgressTarget() <= 0) return 1;
  SetProgressMessage2(activity, sub, false);
  SetProgressPos(position, maximum);
  return 1;
}

// CloseProgressWindow(activity, sub-activity, open master window): the
// last texts and a full bar, then the window goes.
int close_progress_window(glExecType* exec, unsigned char*) {
  const bool openMaster = Pop_bool(exec) != 0;
  const int32_t sub = Pop_long(exec);
  const int32_t activity = Pop_long(exec);
  if (exec->runError) return 0;
  if (!WindowsHere()) return 1;
  const int wn = ProgressTarget();
  if (wn <= 0) return 1;
  SetProgressMessage2(activity, sub, false);
  SetProgressPos(100, 100);
  if (WindowDesc(wn)) WClose(short(wn), 1);
  Wst().autoUpdateWn = 0;
  Wst().progressWn = 0;
  if (openMaster && IsLoggedIn()) (void)OpenMasterWindow(0, 1);
  return 1;
}

// SetProgressMessage(activity, sub-activity): in a server, the text goes
// to the client of the session; here it shows in the progress window,
// and pending events (a cancel among them) are let through.
int set_progress_message(glExecType* exec, unsigned char*) {
  const int32_t sub = Pop_long(exec);
  const int32_t activity = Pop_long(exec);
  if (exec->runError) return 0;
  if (ServerMode()) {
    UpdateServerOperationProgress(GetThreadSlotno(), -1, -1, sub);
    return 1;
  }
  if (!WindowsHere()) return 1;
  if (ProgressTarget() > 0) {
    SetProgressMessage2(activity, sub, true);
  } else {
    unsigned char cancelled = 0;
    (void)TestCanc3(&cancelled);
  }
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x88, 143, open_progress_window},  {0x88, 5, open_migration_progress_window}, {0x88, 6, update_progress_window},
    {0x88, 7, close_progress_window},   {0x88, 144, set_progress_message},
};

}  // namespace

BuiltinCases Progress88Cases() { return {kCases, int(std::size(kCases))}; }
