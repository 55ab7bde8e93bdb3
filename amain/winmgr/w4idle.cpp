#include "winmgr/w4attach.h"
#include "winmgr/w4idle.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "platform/oswindows.h"
#include "platform/oswindraw.h"
#include "platform/ospump.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4exit.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "client/m4keepalive.h"
#include "client/m4outstanding.h"
#include "winmgr/w4winmgrhooks.h"
#include "compiler/q4build.h"
#include "defs/d8defsenv.h"
#include "defs/d8progtype.h"
#include "impex/i4filetransfer.h"
#include "records/m4companies.h"
#include "server/s4reception.h"
#include "commands/w4shell.h"
#include "vm/q4hash.h"
#include "controls/w4fields.h"
#include "defs/d8dict.h"
#include "files/f4log.h"
#include "planner/p4planner.h"
#include "engine/d4fatal.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "phone/p4pbx.h"
#include "winmgr/w4progress.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4window.h"
#include "wire/c4kinds.h"

namespace {

// Main thread only.
WinClockFn g_clock = nullptr;
bool g_loadPending = false;
bool g_loadGuard = false;
uint32_t g_lastIdleTasks = 0;
IdleTasksFn g_idleTasks = nullptr;
bool g_idleTasksRan = false;
bool g_idleTasksSoon = false;
bool g_idleTasksAtSet = false;  // the idle tasks are due at g_idleTasksAt
uint32_t g_idleTasksAt = 0;     // WinClockMs
uint32_t g_refreshMs = 120000;
bool g_reloadsSuspended = false;
bool g_recompileRequested = false;
bool g_chooserAutoOK = false;
bool g_mouseHeld = false;
bool g_lastClosedByUser = false;  // the user closed the last window

bool InNestedSend() { return GetThreadSendLevel() > 0; }


bool AnyWindowOpen() {
  for (int w = 1; w <= 100; w++)
    if (WindowDesc(w)) return true;
  return false;
}

// Nothing is left to work on: no database, no window, no quit already
// under way, and none of the runs that live without windows (the tool
// product, the GUI web client, a timed operation).
bool NothingLeftOpen() {
  if (Wst().quitting || (gbasep && gbasep->quitState) || CurDBisOpen()) return false;
  if (IsToolProduct() || (gbasep && gbasep->cmd.guiWebClient) || TimedOperationRunning()) return false;
  return !AnyWindowOpen();
}

}  // namespace

void RequestScriptRecompile() { g_recompileRequested = true; }
bool ScriptRecompileRequested() { return g_recompileRequested; }
void RequestChooserAutoOK() { g_chooserAutoOK = true; }
bool ChooserAutoOKRequested() { return g_chooserAutoOK; }
void SetIdleMouseHeld(bool held) { g_mouseHeld = held; }
void NoteWindowClosedByUser() { g_lastClosedByUser = !AnyWindowOpen(); }

void SetIdleTasksFn(IdleTasksFn fn) { g_idleTasks = fn; }
void RunIdleTasksAtNextPass() { g_idleTasksSoon = true; }

void RunIdleTasksWithin(uint32_t ms) {
  const uint32_t at = WinClockMs() + ms;
  if (!g_idleTasksAtSet || int32_t(at - g_idleTasksAt) < 0) g_idleTasksAt = at;
  g_idleTasksAtSet = true;
}

uint32_t WinClockMs() { return g_clock ? g_clock() : uint32_t(MillisecondsSinceStart()); }
void SetWinClock(WinClockFn clock) { g_clock = clock; }

void SetWindowLoadPending() { g_loadPending = true; }

namespace {

// The windows whose server request was lost, noted by any thread and
// taken by the idle pass; each window number at most once.
std::mutex g_lostMutex;
std::vector<int> g_lostWindows;
// The windows whose request the server refused, with its status.
std::vector<std::pair<int, int16_t>> g_refusedWindows;
// Main thread only: the opening (serial) of each window number whose user
// was told already, so that its further requests (a scroll, a timed
// reload) say nothing more.
uint32_t g_lostTold[101] = {};
// The opening of each window number for which the connection was made
// again: a second loss of the same opening is told at once.
uint32_t g_lostRetried[101] = {};

std::vector<int> TakeLostWindows() {
  std::lock_guard<std::mutex> lock(g_lostMutex);
  std::vector<int> taken;
  taken.swap(g_lostWindows);
  return taken;
}

// What a window could not show, for its alert.
std::string WhatCannotBeShown(int w) {
  const int type = WindowType(w);
  return type == 1 || type == 2 || type == 14 ? "The list cannot be shown" : "The window cannot show its records";
}

// Tells the user of window w, once for its opening, why it shows nothing.
void TellOnce(int w, const std::string& why) {
  WindDesc* d = WindowDesc(w);
  if (!d || g_lostTold[w] == d->serial + 1) return;
  g_lostTold[w] = d->serial + 1;
  const std::string text = WhatCannotBeShown(w) + ": " + why;
  LogCText(text.c_str(), kVerbSilent, nullptr);
  ErrorText(text);
}

// A refusal is the server's answer: asking again would be refused again.
void ShowRefusedWindows() {
  std::vector<std::pair<int, int16_t>> refused;
  {
    std::lock_guard<std::mutex> lock(g_lostMutex);
    refused.swap(g_refusedWindows);
  }
  for (const auto& [w, status] : refused)
    TellOnce(w, "the server refused the request (status " + std::to_string(status) + ", " +
                    (status >= 0 && status <= 20 ? MsgStatusText(status) : "unknown") + ").");
}

// The server is asked once more for what the windows lost, as a record
// window's save is: connected (again), each window loads anew, once for
// each opening; otherwise the user of each window not told yet learns why.
void ShowLostWindows() {
  const std::vector<int> lost = TakeLostWindows();
  if (lost.empty()) return;
  // Serials are kept plus one: a window's first opening may be 0.
  std::vector<int> windows;
  bool retry = false;
  for (int w : lost)
    if (WindDesc* d = WindowDesc(w); d && g_lostTold[w] != d->serial + 1) {
      windows.push_back(w);
      if (g_lostRetried[w] != d->serial + 1) retry = true;
    }
  if (windows.empty()) return;
  if (retry && !HasReconnect()) {
    for (int w : windows) g_lostRetried[w] = WindowDesc(w)->serial + 1;
    // A connection made again meanwhile (by another window's request) is
    // not made once more.
    if (ServerSocketAlive(ClientServerSocket()) || ReConnectToServer()) {
      for (int w : windows)
        if (WindowDesc(w)) WindowLoadNeeded(w);
      return;
    }
  }
  for (int w : windows)
    TellOnce(w, "the connection to the server was lost. Opening it again connects to the server again.");
}

}  // namespace

void NoteWindowRequestRefused(int wn, int16_t status) {
  if (wn < 1 || wn > 100) return;
  std::lock_guard<std::mutex> lock(g_lostMutex);
  for (const auto& refused : g_refusedWindows)
    if (refused.first == wn) return;
  g_refusedWindows.emplace_back(wn, status);
}

void NoteWindowRequestLost(int wn) {
  if (wn < 1 || wn > 100) return;
  std::lock_guard<std::mutex> lock(g_lostMutex);
  for (int w : g_lostWindows)
    if (w == wn) return;
  g_lostWindows.push_back(wn);
}

namespace {
bool g_repaintPending = false;  // main thread only
}  // namespace

void SetWindowRepaintPending() { g_repaintPending = true; }

bool TakeWindowRepaintPending() {
  const bool was = g_repaintPending;
  g_repaintPending = false;
  return was;
}

void SetListRefreshSeconds(int seconds) { g_refreshMs = seconds > 0 ? uint32_t(seconds) * 1000u : 120000u; }
uint32_t ListRefreshMs() { return g_refreshMs; }
void SuspendListReloads(bool on) { g_reloadsSuspended = on; }

void DoIdle(int window, int point, int, bool, bool) {
  WinGlobals& g = Wst();
  // 1. An error window open stops the whole tick.
  if (WNameFind("ErrorClass", CurCompileType()) > 0) return;
  // 2.
  const uint32_t now = WinClockMs();
  // 3. Deferred loads.
  if (g_loadPending) {
    if (WindDesc* k = WindowDesc(g.keyWn))
      if (k->reload) WindowLoadGeneral(g.keyWn, 1);
    if (!g_loadGuard) {
      g_loadGuard = true;
      for (int w = 1; w <= 100; w++) {
        if (MoreM4Events()) break;
        if (WindDesc* d = WindowDesc(w))
          if (d->reload) WindowLoadGeneral(w, 1);
      }
      g_loadGuard = false;
    }
    g_loadPending = false;
  }
  // 4. Scripts compiled again on request.
  if (g_recompileRequested) {
    (void)MakeAllQslFiles(false);
    g_recompileRequested = false;
  }
  // 5. The company chooser's automatic OK waits for its window.
  if (g_chooserAutoOK) {
    const int chooser = WNameFind("CompaniesSClass", CurCompileType());
    if (chooser > 0) {
      g_chooserAutoOK = false;
      (void)gWinmgrHooks.doOK(short(chooser), 0, 0);
    }
  }
  // 6. The control under a held mouse button follows it.
  if (window > 0 && g_mouseHeld && WindowDesc(window)) {
    const int16_t before = GetThreadgWn();
    SetThreadgWn(int16_t(window));
    if (!gWinmgrHooks.testDragStart(window, point)) gWinmgrHooks.trackControl(window, point, point);
    SetThreadgWn(before);
  }
  // 7. Nothing left to show or work on: the program ends. So does a run
  // whose last window the user closed.
  if (g_lastClosedByUser && AnyWindowOpen()) g_lastClosedByUser = false;
  const bool lastClosed = g_lastClosedByUser && !Wst().quitting && !(gbasep && gbasep->quitState);
  if (NothingLeftOpen() || lastClosed) {
    g_lastClosedByUser = false;
    LogCText(lastClosed ? "The last window was closed: quitting" : "Nothing is open any more: quitting", kVerbSilent,
             nullptr);
    QuitApplication(0);
    return;
  }
  // A re-run that waited for a safe moment, and windows whose
  // paste-special window has closed.
  if (g.deferredRerun) ReRunAllWindowDefs();
  for (int w = 1; w <= 100; w++)
    if (WindDesc* d = WindowDesc(w))
      if (d->searchFlags[3] && d->pswn <= 0) ReRunWindowDef(w);
  // 8. One step of a requested attachment download; the file transfers.
  if (PendingDownload().request) IdleFileTransfer(false);
  (void)FileTransfer::PollOnIdle();
  // 9. The idle-task scheduler, at most every 500 ms (at once when a task
  // was made due for the next pass or for a time now passed).
  const bool dueAt = g_idleTasksAtSet && int32_t(now - g_idleTasksAt) >= 0;
  if (!gbasep->sw.noIdleTasksInUI && (!g_idleTasksRan || g_idleTasksSoon || dueAt || now - g_lastIdleTasks >= 500)) {
    g_idleTasksSoon = false;
    if (dueAt) g_idleTasksAtSet = false;
    PollAllWindowProcesses();
    if (g_idleTasks) g_idleTasks();
    g_lastIdleTasks = now;
    g_idleTasksRan = true;
  }
  // 10. The cursor and the edit field of the key window.
  if (g.keyWn > 0 && WindowDesc(g.keyWn)) {
    CursMaintain(g.keyWn);
    MaintEFSize(g.keyWn);
  }
  // A window whose request the server refused, or whose request to the
  // server was lost: connected again, or its user told.
  if (!InNestedSend()) {
    ShowRefusedWindows();
    ShowLostWindows();
  }
  // 11. Timed reloads of list windows.
  if (!g_reloadsSuspended) {
    for (int w = 1; w <= 100; w++) {
      if (MoreM4Events()) return;
      WindDesc* d = WindowDesc(w);
      if (!d || !d->oswindow) continue;
      const int type = WindowType(w);
      if (type != 1 && type != 2 && type != 14) continue;
      if (now - d->lastListLoad > g_refreshMs && !InNestedSend()) WindowLoadNeeded(w);
    }
  }
  // 12. The server's ping and the telephone exchange's events.
  (void)CheckForPing(false);
  PBXHandleEvents();
  // 13. Windows marked to close.
  if (g.idleCloseFlag) {
    for (int w = 1; w <= 100; w++)
      if (WindDesc* d = WindowDesc(w))
        if (d->idleclose) WClose(short(w), 1);
    g.idleCloseFlag = false;
  }
  // 14. One printed document waiting as a PDF file is attached.
  gWinmgrHooks.attachPendingPdf();
  // 15.
  if (WindDesc* k = WindowDesc(g.keyWn))
    if (std::strcmp(k->wclass, "PositionAlertDClass") == 0) SetUpdate(g.keyWn);
}

void UpdateNamedWindow(const char* windowClass) {
  if (!windowClass) return;
  for (int w = 1; w <= 100; w++)
    if (WindowIsNamedClass(short(w), windowClass) && !InNestedSend()) WindowLoadNeeded(w);
}

void UpdatePunchBrowses(FileDesc2* reg, const void*, int kind, const char* windowClass, const char*) {
  for (int w = 1; w <= 100; w++) {
    WindDesc* d = WindowDesc(w);
    if (!d || InNestedSend()) continue;
    bool match = false;
    if (!reg) {
      match = !windowClass || !windowClass[0] || std::strcmp(windowClass, d->wclass) == 0;
    } else if (WdCnt(short(w), kR4RecordLists) > 0) {
      match = WindowFile(w) == reg;
    }
    if (match) {
      if (kind == 3) d->selrow = -1;
      WindowLoadNeeded(w);
    }
  }
}

int UpdateDueTasks() {
  VmRoutine routine{};
  if (!QslRoutine(hstring().copyc("UpdateDueTasks"), &routine)) return 0;
  glExecType* exec = GetThreadExec();
  if (!exec || !DoExecQsl(nullptr, &routine, 1000000000)) return 0;
  return 1;
}

void DoBench(const char* name) {
  VmRoutine routine{};
  if (!name || !QslRoutine(hstring().copyc(name), &routine)) {
    M4TraceText("Failed to find qsl routine", hstring().copyc(name ? name : ""));
    return;
  }
  for (int runs = 1; !Wst().quitting; runs++) {
    if (!DoExecQsl(nullptr, &routine, 1000000000)) break;
    if (runs % 20 == 0) {
      hstring line;
      line.copyc("Benchmarking has run: ").catc(name).catc(" ").catlong(runs).catc(" times");
      LogText(line, kVerbSilent, nullptr);
    }
  }
}
