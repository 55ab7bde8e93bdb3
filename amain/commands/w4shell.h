// Services of the window shell that the core calls. Stand-ins until the
// window-shell issue: views open through the window manager's WOpen, menus
// are only marked for updating, and no close check asks anything.
#pragma once

#include <cstdint>

// Opens a view of the class on the record (null none): with mode 0 an open
// window of the class (same subset, any company) is brought to the front
// instead; mother is stored as the new window's mother. Returns the window
// number; 0 when nothing opened.
int OpenNamedView(const char* windowClass, int16_t mode, void* record, int16_t setting, int16_t mother,
                  int recordState);
int OpenNamedViewSubset(int wn, const char* windowClass, void* record, int16_t mode, int16_t mother,
                        const char* subset, const char* nameArg, bool pane, bool overrideClass, bool toFront);
// Opens a window of the class with no mode and no mother; 0 when it did
// not open.
int16_t WNamedOpen(const char* windowClass, void* data);
// Opens the master (navigation) window "MasterWClass".
int OpenMasterWindow(int flag, unsigned char select);
// Enables and checks the menu items for the front window; enables or
// disables all menu headers.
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
// Ends the current modal loop.
void QuitModal();
// Closing checks of a window with unsaved changes: none here.
bool NeedsGoAwayCheck(short wn);
bool PostGoAwayCheck(short wn);
// Records the open windows once on quit; whether open windows are saved.
bool SaveOpenWindowsOnQuit();
// Sizes the definition's first tile to its content (nothing here).
void AutoSizeWindow(const char* windowClass, const uint8_t* block);
// The style of the class: 8 for "KestavoWClass", else 1.
int WindowNamedStyle(const char* windowClass, int windowType);
// The list class of a register name ("CUVc" gives "CULClass"); false when
// no such class is defined.
bool LclassFromVcname(const char* registerName, char* out);

// Treats a key command that no window took; false when it was not one.
inline bool DoGlobalKeyCommand(unsigned char key) { return false; }
// Builds the menu of user-interface languages.
inline void BuildLanguageMenu() {}

// Commands of the window shell that window dispatch calls (least forms,
// commands/w4dispatchstandins.cpp): each records its call.
class hstring;
// OK of the window: runs its OK step (the class's OK hook, else the
// built-in OK handling); its answer.
bool DoOK(short wn, unsigned char flag, int okKind);
void DoNew(short wn);
void DoDuplicate(short wn);
void CreateNewActivity(short wn);
// Runs the report of a report-specification window.
void RcWOK(short wn);
void SetHtmlTemplate(short wn, const hstring& name);
// Opens the company chooser ("CompaniesSClass"), its kept state reset;
// the window number, 0 when it did not open.
int OpenM4File();
#include <string>
#include <vector>
// Pastes text into the window's current field; moves the focus (6: one
// field down); refreshes the type-ahead text of a selection list.
void EFPaste(int16_t wn, const hstring& text, int flag, bool multiple);
void EFMove(int16_t wn, int kind);
void UpdatePsSearchString(int16_t mother, int16_t selection, int flag);
// Whether a mail list shows the user's own mailbox (its subset is the
// session's mailbox).
bool WindowIsOwnMailbox(int16_t wn);
// Selects the module as the user's current module.
void SelectModule(const char* name);
// Runs a toolbar action code.
void ToolAction(int16_t wn, int16_t code);
// The opened-windows history: opens the selected record; fills the list.
void OpenLinkedRecordWindowsHistoryOClass(int16_t wn);
void DispOpenWindowsHistoryOClass(int16_t wn);
// The window's style number (10: the style of the master window's border).
int WindowStyle(short wn);
// Copy of a list window: the selected records' text to the clipboard.
void DoEditCopy(short wn);
// The calls recorded so far ("DoNew 3"), oldest first; and forgetting them.
const std::vector<std::string>& ShellCommandCalls();
void ClearShellCommandCalls();
