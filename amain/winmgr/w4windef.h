// Window definitions as the definition scripts describe them: a window
// class begun by WindowBegin, then its look, controls, menus, toolbars and
// record-list columns in script order, ended by EndWindow.
//
// Least form until the window layer builds windows from them: each step is
// kept as one item (the builder's name, the control kind where fixed, and
// the builder's arguments in its order), so the definitions can be read
// back. The definition under construction belongs to the calling thread;
// ended definitions are kept by window name, letter case ignored (a later
// one of the same name replaces the earlier), guarded by a mutex, and read as copies.
//
// States of one thread: idle --WindowBegin--> window open --EndWindow-->
// idle. A WindowBegin while a window is open reports "EndWindow missing: "
// with the new window's name and ends the open one first. Items added while
// no window is open go to the thread's loose definition (menus of the
// program), read by LooseDefinition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One argument: a number or a text.
struct W4DefArg {
  bool isText = false;
  int32_t number = 0;
  std::string text;
  bool operator==(const W4DefArg&) const = default;
};

struct W4DefItem {
  std::string builder;  // the builder's name ("Edit1Field", "MenuItem", ...)
  int kind = -1;        // the control kind where it is fixed, else -1
  std::vector<W4DefArg> args;
};

struct W4WindowDef {
  std::string name;
  int kind = 0;
  std::string title;
  std::string registerName;
  uint8_t flags = 0;  // 0x10 has comments, 0x80 opens as a popover
  std::vector<W4DefItem> items;
};

constexpr uint8_t kWinDefHasComments = 0x10;
constexpr uint8_t kWinDefPopover = 0x80;

// Begins a window definition on the calling thread.
void WindowBegin(const std::string& name, int kind, const std::string& title, const std::string& registerName);
// Ends it and keeps it under its name; nothing when none is open.
void EndWindow();
// Appends an item to the open definition (else to the loose one).
void AddWindowDefItem(W4DefItem item);
// Sets bits of the open definition's flag byte; nothing when none is open.
void SetWindowDefFlags(uint8_t bits);
// The open definition of the calling thread; null when none.
W4WindowDef* OpenWindowDef();

// A copy of the ended definition of that name; false when there is none.
bool FindWindowDefinition(const std::string& name, W4WindowDef* out);
// The number of ended definitions kept.
int WindowDefinitionCount();
// The items added on the calling thread while no window was open.
std::vector<W4DefItem> LooseDefinition();
// Declares the field of the window class greyed (read-only) while the
// condition holds; a later declaration of the same pair replaces it. The
// table is keyed by window class, ":" and field, letter case kept.
void GreyField(const std::string& windowClass, const std::string& field, const std::string& condition);
// The condition of the pair; false when none was declared.
bool GreyFieldCondition(const std::string& windowClass, const std::string& field, std::string* condition);

// Forgets every definition (and the greyed fields) (kept, open and loose of the calling thread).
void ClearWindowDefinitions();

// The scroll-bar width the builders use for a device (compile) type: 10
// for type 1, 9 for types 4, 5, 6 and 11, 0 for types 7 and 10, else 16.
int ScrollBarWidthForType(int compileType);
// The scroll-bar width of window wn: its device's, taken from the front
// window's compile type (windows here carry no device of their own yet).
int ScrollBarWidthWn(int wn);
