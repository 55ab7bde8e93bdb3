#include "platform/osdialogs.h"
#include "platform/osquestion.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4crash.h"
#include "base/m4exit.h"
#include "base/m4log.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "records/m4progtype.h"
#include "startup/m4global.h"
#include "platform/osfiles.h"
#include "platform/osgui.h"
#include "platform/osmainthread.h"
#if TARNO_HAVE_QT
#include "amac/qt/qtshellmodule.h"
#include "amac/shellqt.h"
#endif

OSAlertMacroHooks gOSAlertMacroHooks{nullptr, nullptr, nullptr};

namespace {

std::string ptext(const unsigned char* text) {
  return text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : std::string();
}

void to_ptext(const std::string& text, unsigned char* out) {
  const size_t n = std::min<size_t>(text.size(), 255);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
}

thread_local bool t_loggedByCaller = false;

// The text of an alert goes to the log unless its caller logs it (a
// trace) or has just logged the same line. A platform thread that never
// entered the core has no allocator context to log with: the console
// line is all it gives.
void log_alert(const std::string& text) {
  if (t_loggedByCaller || !thread_mm_initialized()) return;
  // The last line keeps 255 bytes, or 254 when written as a C string.
  const int n = int(std::min<size_t>(text.size(), 255));
  if (LogLastLineIs(text.data(), n) || (n == 255 && LogLastLineIs(text.data(), 254))) return;
  LogCText(text.c_str(), kVerbSilent, nullptr);
}

void show_sys_alert(const std::string& body);

void console_alert(const char* kind, const std::string& text) {
  std::fprintf(stderr, "%s: %.*s\n", kind, int(text.size()), text.data());
}

// True when the alert can be a window: the desktop application exists (or
// can be made) and this is the main thread.
bool windowed() { return IsMainThread() && OSInitGUI(); }

thread_local bool t_askedByScript = false;

// Qt's offscreen platform draws for no one.
bool offscreen_platform() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform && std::strncmp(platform, "offscreen", 9) == 0;
}

// Whether the run is an automatic script run and nothing more (no
// server, gateway or tool besides).
bool script_run_only() {
  if (!gbasep) return false;
  const m4cmdline& cmd = gbasep->cmd;
  return !cmd.autoQsl.empty() && !cmd.server && cmd.gatewayKind == 0 && !cmd.watchdog;
}

// True when an alert is shown as a window the user answers. An unattended
// run's alerts are logged and go to the console while the run goes on,
// display or not; only a script's own message box in an automatic script
// run is still a window, on a real display.
bool alert_window() {
  if (UnattendedRun() && !(t_askedByScript && !offscreen_platform() && script_run_only())) return false;
  return windowed();
}

// The queue of system-error texts from other threads.
std::mutex g_sysMutex;
std::deque<std::string> g_sysPending;  // GUARDED_BY(g_sysMutex)
std::deque<bool> g_sysLog;             // GUARDED_BY(g_sysMutex): the text is logged when shown
int g_sysDropped = 0;                  // GUARDED_BY(g_sysMutex)

void show_queued_sys_alert(void*) {
  std::string text;
  int dropped = 0;
  bool logIt = true;
  {
    std::lock_guard<std::mutex> lock(g_sysMutex);
    if (g_sysPending.empty()) return;
    text = std::move(g_sysPending.front());
    g_sysPending.pop_front();
    logIt = g_sysLog.front();
    g_sysLog.pop_front();
    std::swap(dropped, g_sysDropped);
  }
  if (dropped > 0) {
    char line[96];
    std::snprintf(line, sizeof line, "%d further system alerts were not shown", dropped);
    LogCText(line, kVerbSilent, nullptr);
  }
  // Logged here, on the main thread (the posting thread may not log).
  if (logIt) LogCText(text.c_str(), kVerbSilent, nullptr);
  show_sys_alert(text);
}

}  // namespace

void OSErrorStr(const unsigned char* text) {
  const std::string body = ptext(text);
  const bool playing = gOSAlertMacroHooks.playing && gOSAlertMacroHooks.playing();
  log_alert(body);
  if (alert_window()) {
    long delay = -1;
    if (playing && gOSAlertMacroHooks.nextAlertDelayMs) delay = std::max(0L, gOSAlertMacroHooks.nextAlertDelayMs());
    const uint8_t before = ggp ? ggp->errorAlertShowing : 0;
    if (ggp) ggp->errorAlertShowing = 1;
#if TARNO_HAVE_QT
    ShellQtModuleLoaded()->alert(kQtAlertError, body, delay);
#endif
    if (ggp) ggp->errorAlertShowing = before;
  } else {
    console_alert("Error", body);
  }
  if (!playing && gOSAlertMacroHooks.alertConfirmed) gOSAlertMacroHooks.alertConfirmed();
}

void OSCheckmarkStr(const unsigned char* text) {
  const std::string body = ptext(text);
  log_alert(body);
  if (alert_window()) {
#if TARNO_HAVE_QT
    ShellQtModuleLoaded()->alert(kQtAlertCheckmark, body, -1);
#endif
  } else {
    console_alert("Note", body);
  }
  const bool playing = gOSAlertMacroHooks.playing && gOSAlertMacroHooks.playing();
  if (!playing && gOSAlertMacroHooks.alertConfirmed) gOSAlertMacroHooks.alertConfirmed();
}

void OSSysErrorStr(const unsigned char* text) {
  if (IsMainThread()) {
    DoSysErrorStr(text);
    return;
  }
  std::string body = ptext(text);
  if (!OSGuiActive()) {
    log_alert(body);
    console_alert("System error", body);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_sysMutex);
    if (std::find(g_sysPending.begin(), g_sysPending.end(), body) != g_sysPending.end()) return;
    if (int(g_sysPending.size()) >= kMaxPendingSysAlerts) {
      g_sysDropped++;
      return;
    }
    g_sysPending.push_back(body);
    g_sysLog.push_back(!t_loggedByCaller);
  }
  OSPerformOnMainThread(show_queued_sys_alert, nullptr, false);
}

int ShellQuestion(const char* text, bool withCancel) {
  if (!IsMainThread() || !OSGuiActive()) return kAnswerYes;
  const std::string body = text ? text : "";
  log_alert(body);
#if TARNO_HAVE_QT
  return ShellQtModuleLoaded()->question(body, withCancel);
#else
  (void)withCancel;
  return kAnswerYes;
#endif
}

void OSSetAlertLoggedByCaller(bool on) { t_loggedByCaller = on; }

void OSSetAlertAskedByScript(bool on) { t_askedByScript = on; }

void DoSysErrorStr(const unsigned char* text) {
  const std::string body = ptext(text);
  log_alert(body);
  show_sys_alert(body);
}

namespace {

void show_sys_alert(const std::string& body) {
  if (!alert_window()) {
    console_alert("System error", body);
    return;
  }
  if (ggp) ggp->systemAlertShowing = 1;
#if TARNO_HAVE_QT
  ShellQtModuleLoaded()->alert(kQtAlertSystem, body, -1);
#endif
  if (ggp) ggp->systemAlertShowing = 0;
}

}  // namespace

int PendingSysAlerts() {
  std::lock_guard<std::mutex> lock(g_sysMutex);
  return int(g_sysPending.size());
}

void SysErrorStrC(const char* text) {
  unsigned char p[256];
  to_ptext(text ? std::string(text, strnlen(text, 255)) : std::string(), p);
  SysErrorStr(p);
}

void SysFatalErrorStr(const unsigned char* text) {
  ErrorStr(text);
  M4Crash();
}

void MissingStub(const char* name) {
  const std::string text = std::string("Missing Stub: ") + name;
  LogCText(text.c_str(), kVerbSilent, nullptr);
  SysErrorStrC(text.c_str());
}

int OSM4YesNo(const unsigned char* text) {
  MissingStub("OSM4YesNo");
  // The headless question's answer (yes unless a test queued another).
  const std::string question = text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : std::string();
  return OSM4YesNo(question.c_str());
}

void DrawTextArea(int, void*) { MissingStub("DrawTextArea"); }
void HitTextArea(int, void*, const void*) { MissingStub("HitTextArea"); }
int M4TrackMenu(int, int, int, int, void*) {
  MissingStub("M4TrackMenu");
  return -1;
}
void OSRecordSound() { MissingStub("OSRecordSound"); }
void OSTakePicture(int) { MissingStub("OSTakePicture"); }

// ---- Panels ----

OpenPanelSetup OpenPanelSetupFor(const char* types, bool bookkeepingEdition) {
  OpenPanelSetup setup;
  std::string list = types ? types : "";
  std::string joined;
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = list.substr(start, comma - start);
    std::string lower = entry;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "dir") {
      setup.dirs = true;
    } else if (!entry.empty()) {
      if (!joined.empty()) joined += ',';
      joined += entry;
    }
    start = comma + 1;
  }
  setup.joined = joined.empty() ? "*" : joined;
  std::string lower = setup.joined;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (bookkeepingEdition && lower == "txt") {
    setup.title = "Import backup";
    setup.prompt = "Import";
  }
  return setup;
}

namespace {

struct SavePanelCall {
  unsigned char* name;
  const char* extension;
  bool chosen;
};

void run_save_panel(void* arg) {
  auto* call = static_cast<SavePanelCall*>(arg);
  call->chosen = M4OSXSaveFileDialog(call->name, 0, call->extension, 0);
}

struct OpenPanelCall {
  unsigned char* out;
  const char* types;
  bool chosen;
};

void run_open_panel(void* arg) {
  auto* call = static_cast<OpenPanelCall*>(arg);
  call->chosen = OsXM4OpenFileDialog(call->out, call->types);
}

}  // namespace

bool M4OSXSaveFileDialog(unsigned char* name, int, const char* extension, int) {
  if (!IsMainThread() && OSGuiActive()) {
    // The panel runs on the main thread, as windows do; this thread waits
    // for its answer.
    SavePanelCall call{name, extension, false};
    OSPerformOnMainThread(run_save_panel, &call, true);
    return call.chosen;
  }
  std::string chosen = ptext(name);
  bool ok = false;
#if TARNO_HAVE_QT
  if (windowed()) ok = ShellQtModuleLoaded()->savePanel(chosen, extension ? extension : "");
#endif
  to_ptext(ok ? chosen : std::string(), name);
  return ok;
}

bool OSSavePanelCanAsk() {
  if (UnattendedRun() || offscreen_platform()) return false;
  return IsMainThread() ? OSInitGUI() : OSGuiActive();
}

void M4OSXSaveFileDialogPath(unsigned char* out) {
  std::string folder;
#if TARNO_HAVE_QT
  if (const TarnoQtModule* shell = ShellQtModuleLoaded()) folder = shell->savePanelFolder();
#endif
  to_ptext(folder, out);
}

bool OsXM4OpenFileDialog(unsigned char* out, const char* types) {
  if (!IsMainThread() && OSGuiActive()) {
    // As the save panel: on the main thread, this thread waiting.
    OpenPanelCall call{out, types, false};
    OSPerformOnMainThread(run_open_panel, &call, true);
    return call.chosen;
  }
  const OpenPanelSetup setup = OpenPanelSetupFor(types, IsQuilo());
#if TARNO_HAVE_QT
  if (!windowed()) return false;
  std::vector<std::string> suffixes;
  if (setup.joined != "*") {
    size_t start = 0;
    while (start <= setup.joined.size()) {
      size_t comma = setup.joined.find(',', start);
      if (comma == std::string::npos) comma = setup.joined.size();
      suffixes.push_back(setup.joined.substr(start, comma - start));
      start = comma + 1;
    }
  }
  std::string path;
  if (!ShellQtModuleLoaded()->openPanel(path, suffixes, setup.dirs, setup.title, setup.prompt)) return false;
  to_ptext(path, out);
  return true;
#else
  (void)setup;
  (void)out;
  return false;
#endif
}
