// Archive windows: a window listing what is linked to one record, its
// owner ("ArchiveWClass", "WebPersonalWClass", "LinkCentralWClass",
// "WorkflowWClass" and, on most devices, "MasterWClass" with the user's
// mailbox). The owner is the window's subset and "f1" of its "RcVc"
// record; "f2" not empty adds the records linking to the owner.
//
// The rows buffer (links/l4archive.h writes it, big-endian): a 32-bit
// row count, then per row a 16-bit kind (its low byte an icon
// character), five wire strings (text, target id, comment, report name,
// window class) and a picture (32-bit length, the bytes, a pad byte after
// an odd length; 0 or -1: none).
#pragma once

#include <cstdint>
#include <string>

#include "base/hstring.h"
#include "base/m4filelock.h"  // M4Rect

class hstring;
struct handle_dummy_struct;

// The icon that shows a special character of a list cell or archive row
// (the selected row's icon when selected); 0 for a character shown as text.
int CharToIcon(int c, bool selected);

// The owner of an archive window (an id, hstring form) goes into its record's
// "f1" (a window of "RcVc"), and "f2", the incoming-links switch, is cleared;
// SetArchiveOwner also makes it the window's subset and archive id.
void SetArchiveOwnerFields(int wn, const hstring& owner);
void SetArchiveOwner(int wn, const hstring& owner);
// The identifier of the current user's mailbox conference (company part 0);
// empty without a mailbox.
hstring CurrentMailboxConference();

// Opens or refreshes an archive of the owner (an id, hstring form): an
// "ArchiveWClass" mother is reused (0); a "PersonalWClass" mother shows it
// as its pane; else a window opens (always a new one with newWindow).
int OpenSubArchiveWindow(const hstring& owner, short mother, const char* nameArg, bool newWindow);
// The archive of the current user's mailbox, the window as its mother;
// 0 without a mailbox.
int OpenArchiveWindow(int wn);
// The archive of a record window's record (new window; a beep for a class
// without attachments or a new record).
int OpenAttachWindow(int wn);
// The record the archive, workflow and link-central windows of window wn
// are opened for (an id, hstring form): for a to-do window the activity of
// its selected item, in that item's company; for any other window its own
// record. False (and a beep) for a class without attachments, a new record
// or a to-do window with no activity selected.
bool ArchiveOwnerOf(int wn, hstring& owner);
// Refills an archive-type window: its rows, its list state (length rows +
// 1, nothing selected), its title and its mother's link buttons.
void FillArchiveW(int wn);
// Opens what the selected row names (open: attachments open, else are
// saved). No selection: error 37404 (master window) or 37405.
void ArchiveWOK(int wn, bool open);
// Row row (0-based) of the window's buffer (or of rows when given): the
// target and, when asked, comment, report name and window class; false
// (outputs untouched) past the end.
bool GetArchiveWRecid(int wn, int row, hstring* target, hstring* comment, hstring* reportName, hstring* windowClass,
                      handle_dummy_struct* rows = nullptr);
// Row row (1-based) for display: its text (at most 255 bytes), icon number,
// report name, window class and (when picture is given) a new handle of
// its picture. Past the end: empty text and icon 0.
void GetArchiveRow(int wn, int row, std::string& text, int* icon, std::string* reportName, std::string* windowClass,
                   handle_dummy_struct** picture);
int CountArchiveRows(int wn);
// The kind of row row (0-based) of the window's buffer; -1 past the end.
int ArchiveRowKind(int wn, int row);
// The bottom-bar count text: UI text 1386 for 0, 1387 for 1, n and 1389
// for 2 to 4, n and 1388 for more.
void GetArchiveWClassSubscript(int count, std::string& out);
// Whether the window has an archive list; its rectangle (negative: from the
// bottom or right edge) when r is given.
bool GetArchiveRect(int wn, M4Rect* r);
// Stores a navigation link to the dropped window class and links it from
// the row dropped on (row >= 0) or from the archive's owner. The link's
// text is linkText when given, else UI text 2251. False when nothing was
// stored.
bool DoDropRegisterOnArchive(int wn, const char* windowClass, const char* comment, const char* description,
                             int row = -1, const hstring* linkText = nullptr);
// Hands a dropped web link to the script routine "CreateWebNavLinkDrop"
// when the scripts define it.
void DropLinkOnArchive(int wn, const char* url, const char* host);
// Whether the window is one of the archive-type classes.
bool IsArchiveTypeWindow(int wn);
