// Record-window operations: opening a window's first record, New,
// Duplicate, Next and Previous, the first change that locks the record,
// Cancel, Remove and Invalidate, and storing a window's record.
//
// Every operation that touches records runs in the window's company and
// gives the thread back its former company on every way out. Main thread
// only.
#pragma once

#include <string>

class hstring;
struct FileDesc2;

// Set while a window's editing ends (Cancel restores the record).
extern bool g_end_editing;

// Whether the window's HTML body is stored with its record (its editor
// holds HTML); the list layer's start-up sets it (null: never).
using HtmlStoreTestFn = bool (*)(int wn);
void SetHtmlStoreTest(HtmlStoreTestFn fn);

// The matrix check before a save: the rows after the first blank row are
// trimmed; 0 when the rows pass (also with the check switched off, in the
// classes "MATVARINSClass" and "POSButtonsDClass" and without a matrix),
// else the control number of the first field of the first bad row
// (message 1006 first when show is set). env is the global record.
int WFixMat(void* env, int wn, bool show);
// The user-action log of an approved invoice ("IVDClass", "OKFlag" 1) the
// window stores, in the Vantorel product only: kind 28 for the first
// invoice (inserting into an empty register, or updating its only record),
// else 27.
void SendOKInvoiceUserActions(int wn, void* record, bool updating);

// Whether a field of the window refused what was typed into it (its alert
// said why): the refusal is taken and the focus put back on that field.
// The record stays in the window, and a store or a run the window's OK
// starts does not go on: it would take the value the field kept instead
// of the one the user meant.
bool StaysAtRefusedField(int wn);
// Inserts the window's new record (locally or through the server) after
// the matrix check, the user's insert right and the sync rule. The action
// is logged (kind 8 into an empty register, else 30). True when stored:
// the lists of the register are told, and the stored image becomes the
// window's unchanged copy. A refused insert (message 2196 for a locked
// company) leaves the record as typed with the focus on the failing
// control, the recorded field-error position or the first field.
bool ViewInsert(int wn);
// Writes the window's changed record over the unchanged copy (logged as
// kind 31), then its sister record, and releases its lock; as ViewInsert
// otherwise (without the first-field fallback).
bool ViewUpdate(int wn);
// Cancel of a changed record (state 2 only): the unchanged copy back, the
// lock released, state 0.
void RegRestore(int wn);
// The first content of a newly opened window (record may be null). The
// class's loader runs then, except while Paste Special runs: it loads the
// list it opens itself.
void RegOpen(int wn, void* record);
// Reads the sister record that belongs to the shown record.
void LoadSisterRecord(int wn);
// New: stores the pending change first, then a blank record with the
// register's defaults, state 1. False for window 0, without a register or
// when the pending change could not be stored.
bool RegNew(int wn);
// Fills the image with a new record of the register. Its starting values
// (its number, say) come from a client's server: one that cannot be
// reached is connected to once more and asked again, as a save is;
// otherwise the user is told why and the image holds the record blank.
void NewRecordOrTell(FileDesc2* reg, void* image);
// Steps to the next (previous) record in the window's sort order, state 0,
// after storing the pending change. Refused without the definition's
// browse flag, for a user with limited access and in record states 7 and
// 9; the focus returns to the field it was in.
void RegNext(int wn);
void RegPrev(int wn);
// Shows the record selected in the window's own record list.
void RegPositionToMarked(int wn);
// Turns the window's record into a new, unsaved copy, state 1.
void RegDuplicate(int wn);
// Whether the window may enter edit state.
bool CanDoUpdate(int wn);
// Brings to the front every other window that edits the same stored
// record (state 2, same reference copy); true when there was one.
bool ActivateTheSame(int wn, FileDesc2* reg, void* record);
// First change in a shown record or settings block: locks it and enters
// state 2 (true). A record locked by another user asks whether to take it
// over; one stored by somebody else since it was read shows message 1404
// and the stored version; a locked company shows 2196.
bool DoUpdate(int wn);
// The locked-by question for a holder (at most 255 bytes, the name cut on
// a character boundary).
std::string LockedByQuestionText(const hstring& user);
// After a reconnect to the server: every open record window reads its
// record again (state 0) or takes its lock again (state 2). A record
// stored by somebody else meanwhile shows message 1404 and the stored
// version; a lock that cannot be had while another window shows the same
// record shows 2247. Each window in its own company.
void ReReadOpenRecordWindows();
// Copies the reference copy back over the working record.
void CopyOrgPost2(int wn);
// Remove: the shown record, or the selection of mail and definition lists.
void DoRemove(int wn);
// Invalidate the shown record.
void DoInvalidate(int wn);
// Counts a mail record's HTML revision up while it is edited.
void IncreaseHtmlRev(int wn);
// The search of a list window by its search text: the class's "DoSearch"
// routine when it exists (window number and shift flag), else the list
// loads again from its search text.
void DoSearch(int wn, bool shift);
