#include "platform/osapp.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/osappcalls.h"
#include "platform/osfiles.h"
#include "platform/osfolders.h"
#include "platform/osgui.h"
#include "platform/osimages.h"
#include "platform/ospump.h"
#include "platform/osquitsignal.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "files/f4log.h"

namespace {

int g_argc = 0;
char** g_argv = nullptr;        // the entry's private copy
OSLaunchFn g_launch = nullptr;  // the program's start-up
char g_startFolder[PATH_MAX];   // the working folder at start, for a relaunch
char g_installedExe[PATH_MAX];  // the executable's path at start: a relaunch runs what is installed there now
bool g_launched = false;
OSTimer* g_pollTimer = nullptr;
OSAppHooks g_hooks;

// SIGINT and SIGTERM only write their number to a pipe (the one thing the
// handler does); the run loop reads it. Programs started from here get the
// default handling back when they are executed.
int g_signalPipe[2] = {-1, -1};

extern "C" void on_signal(int signal) {
  int saved = errno;
  OSNoteQuitSignal(signal);
  auto byte = static_cast<unsigned char>(signal);
  (void)!write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

void install_quit_signals() {
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void on_quit_signal(int fd, void*) {
  unsigned char bytes[16];
  int signal = 0;
  for (ssize_t n; (n = read(fd, bytes, sizeof bytes)) > 0;) signal = bytes[n - 1];
  if (signal == 0) return;
  char line[64];
  snprintf(line, sizeof line, "Quit requested by signal %d", signal);
  LogCText(line, kVerbSilent, nullptr);
  if (g_hooks.quitBySignal) {
    g_hooks.quitBySignal();
    return;
  }
  if (GetThreadSendLevel() != 0) {
    // A reply is due: the poll tick quits once it has come.
    if (gbasep) gbasep->quitState = 1;
    return;
  }
  OSDoAppMenuItem(kAppMenuQuit);
}

void watch_quit_signals() {
  static bool watching = false;
  if (watching || g_signalPipe[0] < 0) return;
  watching = true;
  OSRunLoopAddSource(g_signalPipe[0], on_quit_signal, nullptr, kOSModeCommon);
}

void relaunch() {
  if (!gbasep || gbasep->restartRequest != 2) return;
  std::fflush(nullptr);
  if (g_startFolder[0] && chdir(g_startFolder) != 0) return;
  // An update may have replaced the installed executable: the relaunch
  // runs the file at the installed path, and the running one only when
  // that cannot be started.
  if (g_installedExe[0]) execv(g_installedExe, g_argv);
  execv("/proc/self/exe", g_argv);
  // The exit goes on when the program cannot be started again.
}

}  // namespace

int OSSavedArgc() { return g_argc; }

void OSWatchQuitSignals() { watch_quit_signals(); }

char** OSSavedArgv() { return g_argv; }

bool OSAppLaunched() { return g_launched; }

int OSApplicationMain(int argc, char** argv, OSLaunchFn launch) {
  OSInstallAppHooks();
  g_launch = launch;
  install_quit_signals();
  InitTiming();
  if (!getcwd(g_startFolder, sizeof g_startFolder)) g_startFolder[0] = 0;
  const ssize_t exeLength = readlink("/proc/self/exe", g_installedExe, sizeof g_installedExe - 1);
  g_installedExe[exeLength > 0 ? exeLength : 0] = 0;
  g_argc = argc;
  g_argv = static_cast<char**>(std::calloc(size_t(argc) + 1, sizeof(char*)));
  for (int i = 0; i < argc; i++) g_argv[i] = strdup(argv[i]);
  OSAppWillFinishLaunching();
  OSAppDidFinishLaunching();
  OSApplicationRun();
  return 0;
}

void OSAppWillFinishLaunching() {
  // The application menu ("About", "Hide", "Quit" ...) is built by the
  // menu layer once there is a display; its commands are OSDoAppMenuItem.
}

void OSAppDidFinishLaunching() {
  g_launched = true;
  if (g_launch) g_launch(g_argc, g_argv);
  // A run that reaches its event loop shows its user interface: the
  // desktop application is made now when there is a display.
  OSInitGUI();
  // A quit signal that came during the start-up is pending and read now.
  watch_quit_signals();
  AddAppTimer(0.1, OSAppIdleTimer, nullptr);
  if (g_hooks.launched) g_hooks.launched();
  OSLoadCompanyLogo();
}

void OSApplicationRun() {
  OSRunLoopClearStop();
  while (!OSRunLoopStopRequested()) {
    OSEvent event;
    if (OSNextEvent(kOSAnyEventMask, kOSDistantFuture, kOSModeDefault, &event)) OSAppSendEvent(event);
  }
}

OSTimer* AddAppTimer(double interval, OSTimerFn action, void* userInfo) {
  return OSTimerAdd(interval, true, action, userInfo, kOSModeDefault);
}

void OSAppIdleTimer(OSTimer*, void*) {
  if (g_hooks.idleTick) g_hooks.idleTick();
}

void OSAppPollTX(OSTimer*, void*) {
  if (g_hooks.pollTick) g_hooks.pollTick();
}

void OSInitTX() {
  if (!g_pollTimer) g_pollTimer = AddAppTimer(0.3, OSAppPollTX, nullptr);
}

void OSAppSendEvent(const OSEvent& event) {
  if (gbasep) {
    if (event.type == kOSEventKeyDown && TreatAppKeyEvent(event)) return;
    if (event.type == kOSEventFlagsChanged && g_hooks.modifierKeys)
      g_hooks.modifierKeys((event.modifiers & kOSShiftKeyMask) != 0, (event.modifiers & kOSControlKeyMask) != 0,
                           (event.modifiers & kOSOptionKeyMask) != 0, (event.modifiers & kOSCommandKeyMask) != 0);
  }
  // Events not consumed here go to the key window once there are windows.
}

void OSInstallAppHooks() {
  OSPumpHooks hooks{};
  hooks.sendEvent = OSAppSendEvent;
  OSSetPumpHooks(hooks);
  // The core's poll timer, quit and restart reach this object through
  // the platform layer.
  OSAppCalls calls;
  calls.initPollTimer = OSInitTX;
  calls.quit = OSQuitApplication;
  calls.restart = OSRestartApplication;
  OSSetAppCalls(calls);
}

bool TreatAppKeyEvent(const OSEvent& event) {
  if (!(event.modifiers & kOSCommandKeyMask)) return false;
  size_t length = strnlen(event.chars, sizeof event.chars);
  if (length > 255) length = 255;
  bool handled = false;
  for (size_t i = 0; i < length; i++) {
    auto key = static_cast<unsigned char>(event.chars[i]);
    if (g_hooks.keyCommand && g_hooks.keyCommand(key)) {
      handled = true;
    } else if (!handled && key == '.' && OSCancelTesting()) {
      OSSetActionCancelled();
    }
  }
  return handled;
}

void OSDoAppMenuItem(int tag) {
  if (GetThreadSendLevel() != 0) return;
  int window = GetThreadgWn();
  switch (tag) {
    case kAppMenuQuit:
      if (g_hooks.quitNow && !g_hooks.quitNow()) break;
      if (gbasep) gbasep->quitState = 1;
      OSTerminate();
      break;
    case kAppMenuAbout:
      if (g_hooks.about) g_hooks.about();
      break;
    default:
      // The settings list and hiding come with the windows.
      break;
  }
  SetThreadgWn(window);
}

void OSTerminate() { (void)OSApplicationShouldTerminate(); }

bool OSApplicationShouldTerminate() {
  return g_hooks.shouldTerminate ? g_hooks.shouldTerminate() : true;
}

void OSQuitApplication() { OSTerminate(); }

void OSRestartApplication() {
  if (gbasep && gbasep->restartRequest == 1) {
    if (g_hooks.restartSoftly) g_hooks.restartSoftly();
    return;
  }
  static bool registered = false;
  if (gbasep) gbasep->restartRequest = 2;
  if (!registered) {
    OSAtExit(relaunch);
    registered = true;
  }
  if (g_hooks.quit) g_hooks.quit();
}

void OSSetAppHooks(const OSAppHooks& hooks) {
  if (hooks.idleTick) g_hooks.idleTick = hooks.idleTick;
  if (hooks.pollTick) g_hooks.pollTick = hooks.pollTick;
  if (hooks.launched) g_hooks.launched = hooks.launched;
  if (hooks.keyCommand) g_hooks.keyCommand = hooks.keyCommand;
  if (hooks.modifierKeys) g_hooks.modifierKeys = hooks.modifierKeys;
  if (hooks.quitNow) g_hooks.quitNow = hooks.quitNow;
  if (hooks.shouldTerminate) g_hooks.shouldTerminate = hooks.shouldTerminate;
  if (hooks.quitBySignal) g_hooks.quitBySignal = hooks.quitBySignal;
  if (hooks.about) g_hooks.about = hooks.about;
  if (hooks.restartSoftly) g_hooks.restartSoftly = hooks.restartSoftly;
  if (hooks.quit) g_hooks.quit = hooks.quit;
}

bool OSApplicationOpenFile(const char* name) {
  if (std::strcmp(name, "YES") != 0) {
    char folder[256];
    snprintf(folder, sizeof folder, "%s", name);
    size_t n = std::strlen(folder);
    if (n > 0 && n < 255 && folder[n - 1] != '/') std::strcat(folder, "/");
    n = std::strlen(folder);
    bool qdf = n >= 5 && std::strcmp(folder + n - 5, ".qdf/") == 0;
    OSSetChosenDataFolder(qdf ? folder : "");
  }
  const char* chosen = OSChosenDataFolder();
  size_t n = std::strlen(chosen);
  return n >= 5 && std::strcmp(chosen + n - 5, ".qdf/") == 0;
}
