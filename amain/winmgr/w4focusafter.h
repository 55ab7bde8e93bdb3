// The focus after New and OK, and whether a class reads an HTML body when
// it opens. Stand-ins until the window-manager issue completes them: the
// focus goes to the window's first edit field; a class holds HTML text
// when its register has an HTML flag field.
#pragma once

struct FileDesc2;

// Moves the focus of window wn to the field a new record starts in
// (windowClass: the class whose rule applies; null: wn's own).
void OnNewGotoField(int wn, const char* windowClass);
// Moves the focus of window wn to the field for after OK.
void OnOKGotoField(int wn);
// Whether windows of the class show an HTML body of their record (reg:
// the register, null when the class has none).
bool WindowShouldLoadHtml(const char* windowClass, FileDesc2* reg);
