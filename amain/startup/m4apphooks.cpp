#include "startup/m4apphooks.h"

#include "platform/osapp.h"
#include "platform/oswindows.h"
#include "platform/ospump.h"
#include "base/m4exit.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "commands/w4shell.h"
#include "controls/w4butstate.h"
#include "controls/w4repaint.h"
#include "controls/w4toolw.h"
#include "defs/d8strings.h"
#include "devtools/t4devmode.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "files/f4shutdown.h"
#include "records/m4progtype.h"
#include "startup/m4global.h"
#include "users/m4session.h"
#include "winmgr/w4window.h"
#include "wire/c4events.h"

namespace {

bool g_quitBySignal = false;  // main thread: the run ends by a quit signal

bool main_version_in_use() {
  const DataBaseVersionType* v = GetThreadDV();
  return v && v->holdCnt > 0;
}

void idle_tick() {
  // While a reply is due nothing may be re-entered until it arrives.
  if (GetThreadSendLevel() != 0 || ggp->progressOrLogin) return;
  DoIdle(0, 0, 0, false, false);
}

// The application's poll timer (every 0.3 s): report chunks, the client
// poll, the toolbar, a pending reload and a requested quit or restart.
void PollTX() {
  uint64_t start = OSNowMs();
  if (ggp->progressPump) return;
  // While a macro is recorded its window is repainted, so the recording
  // clock of its status label advances.
  if (MacroRecording())
    for (short w = 1; w <= 100; w++)
      if (WindowIsNamedClass(w, "MacroWClass")) SetUpdate(w);
  if (!ggp->waitForAnswer) {
    while (CheckROqh() && OSNowMs() - start < 180) {
    }
  }
  if (GetThreadSendLevel() == 0) {
    OnEventPPCpolling2(false);
    // A record state changed since the last pass (a record opened, stepped
    // to, saved or cancelled): the front window's buttons follow it.
    if (ToolbarDirty()) {
      ggp->toolbarEnablingNeeded = 1;
      ggp->activeWindow = int16_t(gOSWindowManager.frontWindow ? gOSWindowManager.frontWindow() : 0);
    }
    if (GetThreadSendLevel() == 0 && ggp->toolbarEnablingNeeded) {
      ToolWEnabling(ggp->activeWindow);
      ggp->toolbarEnablingNeeded = 0;
    }
  }
  if (ggp->slotHash && ggp->uiReloadPending && GetThreadSendLevel() == 0 && ggp->programType != 75 &&
      GetThreadDV() && !main_version_in_use()) {
    ReloadUserInterface();
  }
  if (GetThreadSendLevel() == 0 && !main_version_in_use() && ggp->quitState == 1 && !ggp->quitting) {
    if (!CloseAllWindows(g_quitBySignal)) {
      ggp->quitState = 0;
    } else if (ggp->syncCounter <= 0) {
      // While a synchronisation runs the next tick tries again.
      if (ggp->restartRequest) {
        OSRestartApplication();
      } else {
        OSQuitApplication();
      }
    }
  }
}

// The end of the run once every window has closed: the logout, the
// database closed (unless work further up the stack may be in the middle
// of a transaction: it is then left as its last commit wrote it), the exit.
[[noreturn]] void end_run(bool midOperation) {
  ggp->quitting = 1;
  if (!ggp->autoUpdateInstalling && ggp->restartRequest == 0) {
    char sign[32];
    SetUserSign(sign);
    (void)OnLogoutAction(sign, false);
  }
  if (!midOperation && !ggp->autoUpdateInstalling) CloseThings();
  M4Exit();
}

bool should_terminate() {
  if (!ggp->autoUpdateInstalling && HasSaveRestoreWin()) ggp->windowsAlreadySaved = 0;
  if (OSCancelTesting() && ggp->importRunning) return false;
  if (!CloseAllWindows(g_quitBySignal) && !ggp->waitForAnswer) {
    ggp->quitState = 0;
    return false;
  }
  // Inside WaitForBoolean a transaction may be open further up the stack.
  end_run(ggp->waitForAnswer);
}

// A quit signal asks nothing: unsaved changes are dropped, an alert or a
// question on the screen is not waited for.
void quit_by_signal() {
  g_quitBySignal = true;
  ggp->quitState = 1;
  // A reply is due: the poll tick quits once it has come.
  if (GetThreadSendLevel() != 0) return;
  // Also in a nested pass (an alert, a question, a modal window, a
  // script's wait): the work that opened it never goes on, the program
  // ends from here. The windows close without questions first, so that
  // closing the database finds none to ask about.
  (void)CloseAllWindows(true);
  end_run(ggp->waitForAnswer);
}

}  // namespace

void InstallAppHooks() {
  OSAppHooks hooks;
  hooks.idleTick = idle_tick;
  hooks.pollTick = PollTX;
  hooks.launched = [] {
    if (ggp && ggp->uiReloadPending) ReloadUserInterface();
  };
  hooks.keyCommand = [](unsigned char key) { return DoGlobalKeyCommand(key); };
  hooks.modifierKeys = [](bool shift, bool control, bool option, bool command) {
    if (!ggp) return;
    ggp->modifierKeys[0] = shift;
    ggp->modifierKeys[1] = control;
    ggp->modifierKeys[2] = option;
    ggp->modifierKeys[3] = command;
  };
  hooks.quitNow = [] {
    if (ggp->syncCounter > 0 || ggp->modalWaitDepth > 0) {
      QuitApplication(0);
      return false;
    }
    return true;
  };
  hooks.shouldTerminate = should_terminate;
  hooks.quitBySignal = quit_by_signal;
  hooks.about = [] { (void)DisplayAbout(); };
  hooks.restartSoftly = RestartApplicationSoftly;
  hooks.quit = [] { QuitApplication(0); };
  OSSetAppHooks(hooks);
}
