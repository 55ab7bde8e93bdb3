// The menu bar's commands: enabling the menus and items for the front
// window, and carrying out a chosen item by menu and item number (File,
// Edit, the record commands, Window, Help, the invisible menu of short
// keys, the archive "plus" menu and the register menu), the module
// switch of the module lists, the language number of a language code and
// the maker's single-sign-on token. Main thread only.
#pragma once

#include <string>

// Enables the menus and their items for window wn (wn < 1: no window).
void AdjustMenus(int wn);
// Enables or disables one item of wn's Operations menu.
void MenWStat(int wn, int item, bool on);

void DoFileMenu(int wn, int item);
void DoEditMenu(int wn, int item);
void DoCmdMenu(int wn, int item, bool shift);
void DoWCMenu(int wn, int item);
// The first argument is not used.
void DoHelpMenu(int unused, int item);
void DoInvisbleMenu(int wn, int item);
// The n-th (1-based) item of the archive "plus" menu for window wn.
void DoArchivePlusMenu(int wn, int position);
// Opens the register at the position (from 0) of the registers list from
// wn; visibleOnly counts only the registers the list shows.
void DoRegPlusListMenu(int wn, int position, bool visibleOnly);

// Selects the n-th (from 0) listed module (or role, kind 2) whose name
// holds every word of the filter; "modServ" only with allowServer.
void Select2Module(const char* filter, int position, bool allowServer, int kind);
// The 1-based place of the current module in the module table; 0 when
// there is none or no database is open.
int CurModuleNr();
// The member number of value set 619 whose text is the code; 0 for an
// empty or unknown code.
int GetLangModeFromLangCode(const char* code);
// Asks the script routine "GetKorvelheimIDSessionToken" for the session
// token of the maker's single-sign-on identity (empty when none).
void RequestVantorelIDSessionToken(std::string& token);
// The forum link of Help items 2 and 3 (the page part below the forum's
// base address); empty for other items.
std::string HelpForumLink(int item, const std::string& token);
// The forum's base address.
constexpr const char kSupportForumBase[] = "https://forum.vantorel.com/";

// What the menu commands ask of the native windows, which sit above this
// layer and fill it in (null: nothing is done): the close command of a
// window, bringing the next window to the front, the medium check marks of
// the report and document lists, and the Edit menu's Undo, Cut and Paste
// in the field editor that has the keyboard.
struct MenuPlatformCalls {
  int (*closeCommand)(int wn);
  void (*windowNext)(int wn, bool wrap);
  void (*markRsWMedia)(int wn);
  void (*markDsWMedia)(int wn);
  void (*editUndo)(int wn);
  void (*editCut)(int wn);
  void (*editPaste)(int wn);
};
extern MenuPlatformCalls gMenuPlatformCalls;

// Hands the menu commands to the menu model (start-up).
void InstallMenuCommands();
