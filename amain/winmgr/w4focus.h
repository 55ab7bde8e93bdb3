// Where the edit focus goes after New and after OK, the window manager's
// entries to the paste-special name hooks, and whether a class reads an
// HTML body with its record. Main thread only.
#pragma once

struct FileDesc2;

// After New in window wn of the class: the class's "ActiveFieldOnNew"
// routine may keep the focus where it put it; otherwise the definition's
// new-record focus field (the default field without one) gets the focus,
// except on touch devices (compile types 7, 10, 12, 13 of the front
// window).
void OnNewGotoField(const char* windowClass, short wn);
// After OK: the definition's after-OK field unless a field error waits,
// else the current field.
void OnOKGotoField(short wn);
// The class's "SpecPasteName" hook may replace name; whether it exists.
bool AppSpecPasteName(short wn, char* name);
// The name's "PasteSpecialWindowClass" hook may replace name.
bool PasteSpecialName(char* name);
// Whether windows of the class show an HTML body of their record (reg:
// the register, null when the class has none). Least form until the HTML
// windows are built: a register with an HTML flag field.
bool WindowShouldLoadHtml(const char* windowClass, FileDesc2* reg);
// The register whose record holds the HTML body of a mail, auto-reply or
// letter window (its plain class or its HTML one, case-blind): "MailVc",
// "ConfAutoReplyVc" or "LetVc"; null for any other class, whose body is
// its own register's.
const char* HtmlBodyRegisterName(const char* windowClass);
