// Window definitions as the definition scripts describe them: a window
// class begun by WindowBegin, then its look, controls, menus, toolbars and
// record-list columns in script order, ended by EndWindow.
//
// The definition built-ins hand each step over as one item (the builder's
// name, the control kind where fixed, and the builder's arguments in its
// order); the window builder (defs/d8windef.h and the builders beside it)
// turns the item into the definition block it stores. Nothing else is
// kept here: the blocks are the one record of a window definition.
//
// States of one thread: idle --WindowBegin--> window open --EndWindow-->
// idle (the builder reports a begin while open and an end while idle).
// Items added while no window is open are the program's menus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "defs/d8greyed.h"    // GreyField, GreyFieldCondition
#include "defs/d8winitems.h"  // W4DefArg, W4DefItem
#include "winmgr/w4defs.h"    // the scroll-bar widths the builders use

constexpr uint8_t kWinDefHasComments = 0x10;
constexpr uint8_t kWinDefPopover = 0x80;

// Begins a window definition on the calling thread.
void WindowBegin(const std::string& name, int kind, const std::string& title, const std::string& registerName);
// Ends it and stores its block.
void EndWindow();
// Hands one step to the builder.
void AddWindowDefItem(const W4DefItem& item);
// Sets option flags of the open definition (0x10 has comments, 0x80
// opens as a popover); nothing when none is open.
void SetWindowDefFlags(uint8_t bits);

// Sees every step before the builder does (tests of the built-ins'
// argument mapping); null ends it. Flag steps are seen as items named
// "Flags" with the bits as their one argument.
using WindowDefStepObserver = void (*)(const W4DefItem& item);
void SetWindowDefStepObserver(WindowDefStepObserver observer);

// Forgets every stored definition block and the greyed fields.
void ClearWindowDefinitions();

