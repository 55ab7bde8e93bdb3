// What the window tools learn while a unit compiles its window
// definitions.
#pragma once

struct glCompType;
struct glExecType;
struct WindowDefDesc;

// A window definition starts (WINDOWBEGIN compiled): the previous
// window's variables are forgotten; with a window-tools switch on, the
// use counts of the variables in scope are cleared.
void StartCompilingOneWindow(glCompType* comp);
// A window definition ended: the window tools take no definition data
// from the compiler (they read the stored definitions), so nothing is
// added.
void AddWindowDefData(glCompType* comp, glExecType* exec);
// Whether the window tools asked for window definition data.
bool WindowDefDataWanted();
// The four source-conversion switches of the file this thread compiles
// (bits 0 to 3), set by the compile driver around each file.
void SetWindowToolSwitches(unsigned mask);
unsigned WindowToolSwitches();
// Whether any window-tool switch is on (then the compiler notes that a
// window was compiled).
bool WindowToolSwitchOn();
// Whether the definition's "device" tags name the device type (items of
// each value split at ","; compared byte for byte); false without one.
bool WinTaggedForCt(int deviceType, const WindowDefDesc* desc);
// Whether the language object of the code ("su" + lower-cased code +
// ".qob" in the object folder) exists; false for an empty code.
bool LanguageQobExists(const char* code);
