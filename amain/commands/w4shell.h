// Services of the window shell that the core calls: named views, the
// master window, menus marked for updating, the close checks, the end of
// a modal loop.
#pragma once

#include <cstdint>

// Opens a view of the class on the record (null none) and returns its
// window number, 0 when nothing opened. replaced: an open window the new
// one replaces (-1 none); mode 0 reuses an open window of the class,
// subset and device type in any company, 2 only in the current company,
// any other value always opens a new one; mother: the new window's mother
// (0 none); subset and nameArg: C texts (null empty); pane: open as a
// pane; overrideClass: passed to the class-override routine; toFront: a
// reused window comes to the front and takes the mother; recordState:
// the new window's record state.
int OpenNamedViewSubset(int replaced, const char* windowClass, void* record, int16_t mode, int16_t mother,
                        const char* subset, const char* nameArg, bool pane, bool overrideClass, bool toFront,
                        int recordState);
int OpenNamedViewSubset(int replaced, const char* windowClass, void* record, int16_t mode, int16_t mother,
                        const char* subset, const char* nameArg, bool pane, bool overrideClass, bool toFront);
// The class with its subset rule ("ActDClass": the record's "SerNr", "-2"
// for -1), reusing by mode, no name argument, brought to the front. The
// setting argument has no effect.
int OpenNamedView(const char* windowClass, int16_t mode, void* record, int16_t setting, int16_t mother,
                  int recordState);
// Opens a window of the class with no mode and no mother; 0 when it did
// not open.
int16_t WNamedOpen(const char* windowClass, void* data);
// Opens the master (navigation) window "MasterWClass".
int OpenMasterWindow(int flag, unsigned char select);
// Enables and checks the menu items for the front window
// (commands/w4menus.h: for any window); enables or disables all menu
// headers.
void AdjustMenus();
void MenuBarStat(unsigned char on);
// Whether the menu bar is enabled (MenuBarStat's state).
bool MenuBarOn();
// The gateway's own login: "Username" and "Password" of "GatewayBlock"
// copied (each cut to 254 bytes on a character boundary) into the global
// login fields; true when both are set. An empty name copies nothing; a
// name without a password is copied and answers false.
bool CheckForGateLogin();
// Whether the menus wait to be updated (cleared by AdjustMenus).
bool MenusNeedUpdate();
void SetMenusNeedUpdate();
void MenusUpdated();
// Ends the current modal loop.
void QuitModal();
// The number of items in the task-manager (to-do) buffer of the window
// (its big-endian count); 0 without a buffer.
int TaskManagerItems(short wn);
// Whether closing the window needs PostGoAwayCheck (a record, settings or
// document window with a new or changed record, and a few classes).
bool NeedsGoAwayCheck(short wn);
// The save questions and unlocking before a close (answer 0 asks; else 1
// yes, 2 cancel, 4 no); true when the window may close.
bool PostGoAwayCheck(short wn, int answer = 0);
// Sets the heights of the definition's tiles and window from the controls
// in its tiles (block: the definition block).
void AutoSizeWindow(const char* windowClass, const uint8_t* block);
// The style of the class: 8 for "KestavoWClass", else 1 (the compile
// type is not used).
int WindowNamedStyle(const char* windowClass, int compileType);
// The list class of a register name ("CUVc" gives "CULClass"; a name not
// ending in "Vc" gives itself; out holds 62 bytes); false for an empty
// name and the registers and windows that have no list window.
bool LclassFromVcname(const char* registerName, char* out);

// Treats a key command that no window took; false when it was not one.
inline bool DoGlobalKeyCommand(unsigned char key) { return false; }
// Builds the menu of user-interface languages (commands/w4languages).
void BuildLanguageMenu();

// Commands of the window shell that window dispatch calls and that are
// not built yet (least forms, commands/w4dispatchstandins.cpp): each
// records its call.
#include <string>
#include <vector>
class hstring;
// Applies the HTML template of the code to the window (commands/w4htmltemplate.cpp).
void SetHtmlTemplate(short wn, const hstring& name);
// Opens the company chooser ("CompaniesSClass"), its kept state reset;
// the window number, 0 when it did not open.
int OpenM4File();
// The mother's field text after its last code separator (an M4Code
// field: all of it) becomes the paste-special window's search text, which
// is searched again (commands/w4pastespec.cpp).
void UpdatePsSearchString(int16_t mother, int16_t selection, int flag);
// Whether a mail list shows the user's own mailbox (its subset is the
// session's mailbox code; commands/w4registers.cpp).
bool WindowIsOwnMailbox(int16_t wn);
// The opened-windows history: opens the selected record; fills the list.
void OpenLinkedRecordWindowsHistoryOClass(int16_t wn);
void DispOpenWindowsHistoryOClass(int16_t wn);
// Copy of a list window: the selected records' text to the clipboard.
void DoEditCopy(short wn);
// The calls of the communications window are declared in commands/w4comm.h.
// Opens the report or export criteria window of the class for the
// procedure name: a new window whose "RcVc" record gets "repname" = name;
// the window number, 0 when nothing opened. `from` is the list window.
int OpenRcW(int from, const char* windowClass, const char* name, void* record);
// The printer selection of a report or document.
void DoPrintSel(int wn, const char* name);
// The window key commands' targets: the list window of the window's
// register, printing, the record the current field refers to, the
// window's interface language, an item of the invisible menu.
void OpenBrowseFromDClass(int wn);
// Printing (commands/w4editcmds.cpp): medium 25 when m25, else 6 when
// previewing, else 22 when m22, else the printer; a new or changed record
// only as a preview; a report list runs its OK with that medium, a
// criteria window runs its report and closes.
void DoHCopy(int wn, int preview, int m25, int m22);
// FindAndOpenRecord: controls/w4openrec.h.
void ToggleLanguage(int wn);
// The calls recorded so far ("CreateNewActivity 3"), oldest first; and
// forgetting them.
const std::vector<std::string>& ShellCommandCalls();
void ClearShellCommandCalls();
// Adds a call to that record.
void NoteShellCommand(const std::string& call);
