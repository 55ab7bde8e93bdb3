// Alerts, the platform's open and save panels and the operations this
// platform does not offer.
//
// Every alert's text also goes to the default log (message 0, always
// written), with or without a display. With the desktop application (see
// osgui.h) an alert is a modal window run in the modal run-loop mode: the
// hand-over to the main thread goes on, the idle and poll timers wait.
// Without it the text goes to the system console as well.
//
// The error, system-error and check-mark alerts themselves are declared in
// osfiles.h (OSErrorStr, OSSysErrorStr, OSCheckmarkStr).
#pragma once

#include <string>

class hstring;

// Set while a caller shows a text that it writes to the log itself (the
// core's traces): the alert then adds no log line of its own. Per thread.
void OSSetAlertLoggedByCaller(bool on);

// Set while a script's own message box (MESSAGEBOX) is shown: in an
// unattended run it is still a window where a real display is there (the
// script asked for a person), never on Qt's offscreen platform, where
// nobody can answer. Every other alert of an unattended run is logged and
// never waits. Per thread.
void OSSetAlertAskedByScript(bool on);

// The system-error alert on the main thread (OSSysErrorStr's body there).
void DoSysErrorStr(const unsigned char* text);
// The core's system-error message of a C string (cut to 255 bytes).
void SysErrorStrC(const char* text);
// The core's error message, then the fatal stop; never returns.
[[noreturn]] void SysFatalErrorStr(const unsigned char* text);
// The platform yes/no question of a length-byte text: not offered here (a
// missing-operation report); answers as OSM4YesNo of platform/osquestion.h
// (1 unless a test queued another answer).
int OSM4YesNo(const unsigned char* text);

// The save panel: name (length-byte, at most 255) is the proposed file
// name in and the chosen path out; false (name empty) when cancelled or
// when there is no display. Another thread's panel runs on the main
// thread once the desktop runs, the caller waiting for it.
bool M4OSXSaveFileDialog(unsigned char* name, int unused, const char* extension, int unused2);
// The save panel's last folder (length-byte, at most 255; empty: none).
void M4OSXSaveFileDialogPath(unsigned char* out);
// Whether the save panel can ask a person now: an attended run with the
// desktop on a real display (never Qt's offscreen platform, where nobody
// can answer). On the main thread it makes the desktop when it may;
// another thread needs it running.
bool OSSavePanelCanAsk();
// The open panel: types is a comma-separated list of file suffixes, "dir"
// (any letter case) lets folders be chosen. The chosen path goes to out
// (length-byte, at most 255); out is left as it was on cancel.
bool OsXM4OpenFileDialog(unsigned char* out, const char* types);
// How the open panel is set up for the types (exposed for tests).
struct OpenPanelSetup {
  bool dirs = false;
  std::string joined;  // the other entries joined with commas; "*" none
  std::string title, prompt;
};
OpenPanelSetup OpenPanelSetupFor(const char* types, bool bookkeepingEdition);

// Macro playback and recording around the error alert: while playing,
// the alert closes itself after the delay the next line of the macro file
// gives; otherwise the recorder is told an alert was confirmed. Set by the
// macro layer; by default nothing plays.
struct OSAlertMacroHooks {
  bool (*playing)();
  long (*nextAlertDelayMs)();  // reads the next line's delay
  void (*alertConfirmed)();
};
extern OSAlertMacroHooks gOSAlertMacroHooks;

// A question of the desktop (its text logged as an alert's): in a window
// on the main thread once the desktop runs; 1 yes, 2 cancel, 4 no. Off
// the main thread, or without the desktop, the answer is yes.
int ShellQuestion(const char* text, bool withCancel);

// System-error alerts asked for off the main thread wait for it in a
// queue: an identical pending text is not queued twice, and beyond
// kMaxPendingSysAlerts pending the rest are dropped, with one log line
// giving their count when the queue is next shown.
constexpr int kMaxPendingSysAlerts = 50;
int PendingSysAlerts();

// The report of an operation missing on this platform: "Missing Stub: "
// and its name to the log and as a system-error message.
void MissingStub(const char* name);

// Operations the core calls that do nothing on this platform (callers
// rely only on these answers).
inline void FindAndDeactivateTextArea(int) {}
inline void SetDragCursor() {}
inline void M4DisposeControl(void*) {}
inline void DrawM4MenuBar() {}
inline void ChangeProgramName(const unsigned char*) {}
inline void OSStartActivityIndicator(int, int, const unsigned char*) {}
inline void OSStopActivityIndicator() {}
inline void OSInitBluetooth() {}
inline void OSStartScanForBluetoothDevices() {}
inline void OSStopScanForBluetoothDevices() {}
inline void OSConnectBluetoothDevice(const unsigned char*) {}
inline int OSSkypeApiInit() { return 0; }
inline int OSSkypeApiReady() { return 0; }
inline int OSSkypeApiSend(const unsigned char*) { return 0; }
inline void SendODBCMessage(int, int, const unsigned char*, int) {}
inline void PaintDropDownMenu(int, void*, const void*, const unsigned char*, bool, bool, int) {}
// Reported as missing.
void DrawTextArea(int window, void* control);
void HitTextArea(int window, void* control, const void* event);
int M4TrackMenu(int top, int left, int bottom, int right, void* menu);
void OSRecordSound();
void OSTakePicture(int window);
