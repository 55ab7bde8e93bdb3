// Developer mode: the first byte of the settings block "DevSetBlock", read
// into the global record when the program settings are refreshed.
#pragma once

#include <cstdint>
#include <string>

// Whether developer mode is on; false before the global record exists.
bool DeveloperMode();

// What the macro recorder and player ask of the windows, filled by the
// command layer at start-up (each null until then: no window is open).
struct MacroWindowOps {
  bool (*open)(int wn) = nullptr;
  // The class, mother window, record state and subset text of window wn.
  const char* (*windowClass)(int wn) = nullptr;
  int (*mother)(int wn) = nullptr;
  int (*recordState)(int wn) = nullptr;
  std::string (*subset)(int wn) = nullptr;
  std::string (*currentModule)() = nullptr;
  void (*setModule)(const std::string& code) = nullptr;
  // Whether control fo of window wn is a password field.
  bool (*passwordField)(int wn, int fo) = nullptr;
  // The control of window wn that runs the tool action (code when none).
  int (*toolButton)(int wn, int code) = nullptr;
  // Player: closes every window (asking about changes); opens a window of
  // the class (trying number trywn) with subset and mother and sets its
  // record state; focuses field fn (from 1); types text into control fo
  // over the selection start..end; shows tab tile; opens Paste Special of
  // the focused field; closes window wn.
  void (*closeAll)() = nullptr;
  void (*openWindow)(int trywn, const std::string& wclass, const std::string& subset, int mother, int rs) = nullptr;
  void (*focusField)(int wn, int fn) = nullptr;
  void (*typeText)(int wn, int fo, const std::string& text, int start, int end) = nullptr;
  // Whether the focused field's editor of window wn is ready for typing.
  bool (*editorReady)(int wn) = nullptr;
  void (*showTab)(int wn, int tile) = nullptr;
  void (*pasteSpecial)(int wn) = nullptr;
  void (*closeWindow)(int wn) = nullptr;
};
extern MacroWindowOps gMacroWindowOps;

// The macro recorder: "macro.txt" in the working folder (created mode
// 0600, never through a link), one event a line: the milliseconds since
// the previous event, TAB, the event's name and its fields, TAB-separated.
// Texts are written with TAB, line ends and backslash escaped (\t, \n,
// \r, \\); what is typed into a password field is written as an empty
// text. Main thread only.
void StartRecordingMacro();
void StopRecordingMacro();
void RecordMacroSelectModule(const std::string& module);
void RecordMacroArchiveOK(int wn, int row);
void RecordMacroCloseWindow(int wn);
void RecordMacroOpsMenu(int wn, const std::string& item, int group);
void RecordMacroOkAlert();
void RecordMacroRepDbl(int wn, const std::string& routine, const std::string& link, int32_t reference);
std::string EscapeMacroText(const std::string& text);
std::string UnescapeMacroText(const std::string& text);

// The macro recorder's focus event: a move to field fn of window wn is
// recorded while a macro is being recorded. No recording can be started
// until the recorder exists, so nothing is written yet.
bool MacroRecording();
// The recorder's status text and recording state; the clock starts when
// recording begins.
void SetMacroRecorderStatus(const std::string& status, bool recording);
// The text of a "$macrostatus" label: the status text, and while
// recording a space and the time since it began as MM:SS.
std::string MacroStatusText();
void RecordMacroEfGoto(int wn, int fn);
// A row selection and a row double-click of a record list.
void RecordMacroRlSelect(int wn, int row);
void RecordMacroRlOK(int wn, int row);
// A toolbar click (by its action code) and the opening of a field's
// paste-special list (fo: the field's index), recorded while a macro is
// being recorded.
void RecordToolClick(int code);
void RecordMacroOpenPS(int wn, int fo);
// A click on control cn of window wn.
void RecordMacroClick(int wn, int cn);
// The user's choice of tile page tn of window wn.
void RecordMacroHTab(int wn, int tn);
// A double click (OK) on row `row` of a string list of window wn.
void RecordMacroListOK(int wn, int row);
// Typing in field fo (control index) of window wn: text replaced the
// bytes start..end of the field's earlier text.
void RecordMacroTextInput(int wn, int fo, const std::string& text, int start, int end);
