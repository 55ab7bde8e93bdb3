// Services around an open window's record and strings: the open-record
// command (the record whose code stands in the current field or the
// selected list row), the customer code of a window's record, and the
// accessors of a window's subset, name argument, company, field texts and
// validity. Main thread only.
#pragma once

#include <cstdint>

class hstring;
struct FileDesc2;

// Opens the record behind the current field or the marked list row in its
// record window; that window's number, 0 when nothing was opened. Text
// longer than the register's key field opens nothing.
int FindAndOpenRecord(int wn);
// Looks a contact up by its name: the text becomes its code when found;
// the class and register are the contacts' in every case.
void FindCustomerCode(int context, hstring& windowClass, hstring& registerName, hstring& text);
// Stores the customer, supplier or employee code of window wn's record in
// the contact image's "Code".
void GetCustomerCode(int wn, void* contact);

// Rebuilds window wn for the current user-interface language (and the
// global mirroring): its controls, labels, title and menu are made again
// from the definition in that language, the tile and field it was in kept.
void SwitchWinLang(int wn);
// Shows a text in the server status window ("ServStatClass") when open.
void TraceInServerWindow(const char* text);

// The current field's text as shown on entering it, and the text last read
// from the field editor (length-byte strings, at most 255 bytes).
void WindEFstr(int wn, unsigned char* out);
void Windlastefstr(int wn, unsigned char* out);
// The subset as a length-byte string (nothing for wn above 100 or no
// window); setting an unchanged subset does nothing, a new one repaints.
void GetWindowSubset(int wn, unsigned char* out);
void SetWindowSubset(int wn, const unsigned char* text);
void Windnamearg(int wn, unsigned char* out);
void SetWindnamearg(int wn, const hstring& text);
int Windcompanynr(int wn);
void SetWindcompanynr(int wn, int company);
// The paste-special class of the edit control bound to the named field.
void GetWindowPasteName(int wn, const char* field, unsigned char* out);
// Whether wn is an open window (false for wn <= 0 or above 100).
bool WindowValid(int wn);
bool IsLoginClass(int wn);
bool NoChangeForWindowInDifferentCompany(int wn);
void EFDisp2(int context, int wn, int field);
// Prepares the window for showing: the remembered matrix size and the
// record pushed into the platform controls.
void PreShow1(int wn);
// Drops the window's record image so that it is loaded again.
void UpdateRecordImage(int wn);
// Control number of the second scroll bar of the tile; -1 with fewer.
int GetTileHScrollCn(int wn, int tile);
