// Field look-ups and the window commands that field editing calls: the
// least that the controls need until the window shell's commands exist.
#pragma once

struct Cdesc;

// Field number of the first definition control bound to field offset fo;
// 0 when none.
int FoToFn(int wn, int fo);
// The edit field (kind 43) of field number fn; null when fn is not one.
const Cdesc* GetFdesc(int wn, int fn);
// Control number of the window's search field; -1 when it has none.
int FindSearchField(int wn);
// Closes the window as its close command does.
void CloseCmd(int wn, bool flag);
// Whether a push button's follow-up is running.
bool PushButAfterRunning();
// Whether the window is served on the client alone (its edits go on while
// a request is sent). No window is until the shell's window kinds exist.
bool WindowIsClientOnly(int wn);
