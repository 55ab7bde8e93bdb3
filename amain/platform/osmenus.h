// The program's menus: a model of native menus without any toolkit, built
// from the core's menu data (defs/d8menus.h); the desktop shell mirrors
// each menu as a toolkit menu (osmenus observers) and hands chosen items
// back to OSDoMenuItem.
//
// The menu bar holds the application menu at position 1 and the File,
// Edit, command, window and Help menus at positions 2 to 6. Every call here
// is made on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MenuItemRec;
struct r3desc;

// What an item does when chosen.
enum kMenuType : int {
  kMenuItemCommand = 0,   // handed to OSDoMenuItem
  kMenuItemCommand2 = 1,  // the same
  kMenuItemPopUp = 2,     // the pop-up's owner reads the chosen item
  kMenuItemMailTag = 3,   // a mail tag with its check box
};

struct OSMenuItem {
  std::string title;  // UTF-8
  bool separator = false;
  int tag = 0;
  int kind = kMenuItemCommand;
  char key = 0;            // key equivalent, 0 none (control character 11 for two)
  uint32_t modifiers = 0;  // osevent.h masks: Command, Shift, Option, Control
  bool enabled = true;
  bool checked = false;
  // A mail-tag item (kind 3) shows its title and, except at position 0,
  // a check box that is on when the window's mail carries the tag.
  bool checkBox = false;
  bool checkBoxOn = false;
  // Sent to the key window as a new record of a register (menu 25).
  bool regPlus = false;
};

struct OSMenu {
  int number = 0;
  std::string title;
  bool autoEnable = true;  // off for the File menu: M4SetMenuStatus alone decides
  std::vector<OSMenuItem> items;
};

// Native menu slots: the application menu and core menus 2 to 8.
enum OSMenuSlot : int {
  kSlotApplication = 1,
  kSlotFile = 2,
  kSlotEdit = 3,
  kSlotCommand = 4,
  kSlotWindow = 5,
  kSlotHelp = 6,
  kSlotArchivePlus = 7,
  kSlotLanguage = 8,
};
OSMenu* OSMenuInSlot(int slot);
void OSSetMenuSlot(int slot, OSMenu* menu);

// The key equivalent of a core short-key character: " " and "#" none;
// "$" control-11 with Shift; "%" control-11 with Command; "a".."z" the
// letter with Command and Shift; "A".."Z" the lower-case letter with
// Command; any other character itself with Command.
void ShortKeyEquivalent(int c, char* key, uint32_t* modifiers);

// The application menu as the application starts: "About <name>", a
// separator, "Hide <name>", "Hide Others", "Show All", a separator and
// "Quit <name>"; the name is "Quilo" ("Quilo Uninstaller" for the
// uninstaller). It sits in the menu bar under the title "Korvelheim".
OSMenu* OSApplicationMenu();
void OSBuildApplicationMenu();

OSMenu* NewM4Menu(int number, const std::string& title);
OSMenu* CreateM4Menu(int number, const std::string& title);
// Makes an item (a title "(-" a separator) and inserts it at the position
// (clamped to the menu's end).
void CreateM4MenuItem(OSMenu* menu, const unsigned char* title, int position, int tag, int kind, int window);
// Fills the menu from n items of a chain of core menu items (see the
// modes: 2 the File menu leaves out its last two items; 7 tags by place;
// 100 operations menus of one group, -1 every group).
void buildMenu(OSMenu* menu, int n, const MenuItemRec* first, int mode, int value, int group);
// Builds one numbered core menu of the thread's language (the main
// language's when the thread's has none); null when there is no such menu.
// Number 25 is the menu of registers a new record can be made in.
OSMenu* GetM4Menu(int number);

// ---- Operations menus of window definitions ----

// The operations menu of a definition (its group-0 items), numbered by a
// counter of definition menus from 0; null without items. The
// all-settings window ("SetupAllClass") gets the modules after them.
OSMenu* CreateSpecMenu(const char* windowClass, const r3desc* entry);
// The menu of one item group of the definition for window wn (items
// tagged by their place in the whole chain); null without items.
OSMenu* CreateOneWindowMenu(const r3desc* entry, int wn, int group);
// Appends the modules the user has full access to (module type 0) from
// the position: tag k + 2 for the k-th module; the first item checked.
void AddModulesToSpecMenu(OSMenu* menu, int position);
// Gives the window's operations button (the first drop-down button
// numbered 71 in its definition) the menu, with the menu's first item the
// empty-titled action item (added once); nothing without such a button.
void OSPunchSpecMenu(int wn, OSMenu* menu);
// The menu the window's operations button holds; null none.
OSMenu* OSOpsButtonMenu(int wn);
// Gives an operations menu its face: an item with an empty title, tag 0
// and no command at index 0 (the pull-down button shows it); a menu that
// has it already, and an absent or empty menu, stay as they are.
void FixupOpsMenu(OSMenu* menu);
// A new language menu: the face item, then one item per choosable
// language titled with its name, tagged 0, 1, ... in order. The menu is
// global: each call disposes of the one before and keeps the new one.
OSMenu* OSLanguageMenu();
// The number the next definition menu gets (tests).
int OSNextSpecMenuNumber();
// (Re)builds the menu bar from the core's menus.
void SetupMenus(unsigned char flag);
// Puts the menu at the 1-based menu-bar position.
void OSInsertMenu(OSMenu* menu, int position);
// Removes every menu of the bar but the application menu.
void DeleteAllMenus();
// Takes the menu at the 1-based position out of the bar (the menu itself
// stays); nothing for a position past the bar.
void OSRemoveMenu(int position);
// Tells the mirror that the menu's items were changed in place.
void OSMenuChanged(const OSMenu* menu);
void DisposeM4Menu(OSMenu** menu);
// The menu at the 1-based menu-bar position; null above the count.
OSMenu* GetM4MenuHandle(int position);
int OSMenuBarCount();
// Item 0: every item; 1..count the n-th; higher numbers nothing.
void M4SetMenuStatus(OSMenu* menu, int item, bool enable);
// Every item unchecked, then those of the tag checked (on) or not.
void M4CheckOneItem(OSMenu* menu, int tag, bool on);
// Enables or disables a whole slot menu (heads 1..8) for window wn.
void MenHeadStat(int wn, int head, bool enable);

// Opens a window's menu at a position: nothing on this platform (the
// menus open from the menu bar and the operations buttons).
inline void OSOpenMenu(int wn, int menu, bool flag, int position) {
  (void)wn, (void)menu, (void)flag, (void)position;
}

// Choosing an item: the slot of its menu decides who gets the tag.
void OSDoMenuItem(const OSMenu* menu, int tag);
// Where the menu commands go (set by the window shell; by default each is
// logged and dropped).
struct OSMenuCommands {
  void (*DoFileMenu)(int wn, int tag);
  void (*DoEditMenu)(int wn, int tag);
  void (*DoCmdMenu)(int wn, int tag, bool flag);
  void (*DoWCMenu)(int wn, int tag);
  void (*DoHelpMenu)(int wn, int tag);
  void (*DoArchivePlusMenu)(int wn, int tag);
  void (*DoLanguageMenu)(int wn, int tag);
  // A register of menu 25 chosen (tag: its place in the registers list).
  void (*DoRegPlusMenu)(int wn, int tag);
  // The check box of a mail-tag item switched (position: its item's).
  void (*SwitchMailTag)(int wn, int position);
};
extern OSMenuCommands gOSMenuCommands;

// Told about every change of a menu (the desktop shell's mirror) and of the
// menu bar (menu null), and about a menu released (before its memory goes).
struct OSMenuObserver {
  void (*changed)(const OSMenu* menu);
  void (*removed)(const OSMenu* menu);
};
void OSSetMenuObserver(OSMenuObserver observer);
