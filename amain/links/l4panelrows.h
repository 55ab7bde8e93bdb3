// The activity panel of a record window: the activities linked to the
// record with their text rows, the record's tint, its comments and
// descriptions (mails linked with kinds 1 and 2), and their wire forms.
//
// Row buffer: a handle of rows back to back, each row directly followed by
// its sub-rows; the handle's size is the end of the data.
//
// Row list on the wire (frozen; SendRMRows, ReceiveRMRows): a 32-bit row
// count, then each row (heading bool, linked id, comment, persons
// (strings), icon, kind, colour (16-bit), done bool, date, time, sub-row
// count (16-bit)) followed by its sub-rows (text code, text: strings). The
// disclosed flag does not travel.
#pragma once

#include <cstdint>
#include <string>

#include "values/m4date.h"

class hstring;
struct mem_reader;
struct FileDesc2;
struct handle_dummy_struct;
struct m4area;
struct record_window_data;
struct rwd_entry;

// Row colours.
enum : int32_t { kRowColorNone = 0, kRowColorDueToday = 7, kRowColorOverdue = 19 };
// Row kinds: the register the linked record is in.
enum : int32_t { kRowKindAttachment = 1, kRowKindOther = 2, kRowKindActivity = 3 };

struct rm_row {
  uint8_t heading;
  unsigned char recid[256];    // length-byte texts
  unsigned char comment[256];
  unsigned char persons[256];
  int16_t icon;
  int32_t kind;
  int32_t colour;
  uint8_t done;
  m4date date;
  M4TimeRec time;
  uint8_t disclosed;
  int16_t subRows;
};

struct rm_subrow {
  unsigned char code[11];
  unsigned char text[256];
  unsigned char pad;  // 268 bytes: the row after the sub-rows stays aligned
};
// Rows and sub-rows lie back to back in a buffer and are used in place:
// each size keeps the next row at the row's alignment.
static_assert(sizeof(rm_row) % alignof(rm_row) == 0 && sizeof(rm_subrow) % alignof(rm_row) == 0);

// The colour of an activity: never for a done one; for "TodoFlag" 0, 1, 2
// and 6 by its date against today (blank counts as today): overdue 19, due
// today 7.
int32_t ActivityColour(bool done, int16_t todoFlag, const m4date& date, const m4date& today);

// Row buffers. AddRMRow takes the row's kind from the register its id
// names; a caller that already knows the kind (it has just read the linked
// record) hands it over and no id is unpacked.
void AddRMRow(handle_dummy_struct** rows, const rm_row& row);
void AddRMRow(handle_dummy_struct** rows, const rm_row& row, int32_t kind);
void AddRMSubRow(handle_dummy_struct** rows, const rm_subrow& subRow);
int CountRMRows(const handle_dummy_struct* rows);
// Row n (0 or less: the first) for n below the row count; null otherwise.
rm_row* GetRMRowPtr(handle_dummy_struct* rows, int n);
bool GetRMRow(const handle_dummy_struct* rows, int n, rm_row* row);
bool GetRMSubRow(const handle_dummy_struct* rows, int n, int k, rm_subrow* subRow);
void SetRMRowDisclosed(handle_dummy_struct* rows, int n, bool disclosed);
// The same on the buffer of control cn of window wn.
int CountRMRows(int wn, int cn);
bool GetRMRow(int wn, int cn, int n, rm_row* row);
bool GetRMSubRow(int wn, int cn, int n, int k, rm_subrow* subRow);
void SetRMRowDisclosed(int wn, int cn, int n, bool disclosed);

// The access level of the current user to the activity (null: none), by
// the script routine "CheckTodoAcess" when there is one; 5 hides it.
// Without the routine: the default, 5 giving 0.
int16_t TaskManagerAccess(int16_t defaultLevel, FileDesc2* actReg, void* activity);

// Appends the activity rows of the record named by recid to rows (link
// order); noPasteText keeps the links' comments; wantRwd also fills rwd.
void Do_FillRMRows(const hstring& recid, handle_dummy_struct** rows, bool noPasteText, record_window_data* rwd,
                   bool wantRwd);
// The window data of the record named by id (the record window's view of
// it), from one walk over its links: the link flags, and unless flagsOnly
// also the tint and the comment and description entries. rwd is filled on
// top of what it holds (the caller clears it).
void FillPanelData(const hstring& id, record_window_data* rwd, bool flagsOnly);
// Fills the window data of the record for the company (links/l4windowdata.h):
// for a register of the record's server, asked there (request 153); else
// from the record's links.
void GetRecordWindowData(FileDesc2* reg, int company, const void* image, int flag, record_window_data* rwd);
// The most urgent colour of the record's activity rows (19, then 9, then
// 7); 0 without.
int32_t Do_GetRMTint(const hstring& recid);
// The comment (description) entries of the record: mails linked with
// kind 1 (2). *count gets their number; null when none.
rwd_entry* LoadComments(const hstring& recid, int32_t* count);
rwd_entry* LoadDescriptions(const hstring& recid, int32_t* count);

// The notes of window wn's record data (a table kept per window here).
record_window_data* WindowRecordData(int wn);
void ForgetWindowRecordData(int wn);
int CountComments(int wn, int unused = 0);
int CountDescriptions(int wn);
// Entry n of the window's list; out of range: every output blanked (empty
// texts, blank date, hour -1, mailbox and record id -1).
void GetComment(int wn, int n, hstring& user, hstring& header, hstring& text, m4date* date, M4TimeRec* time,
                int32_t* mailbox, int32_t* recordId);
void GetDescription(int wn, int n, hstring& user, hstring& header, hstring& text, m4date* date, M4TimeRec* time,
                    int32_t* mailbox, int32_t* recordId);

// Wire forms.
void SendRMRow(m4area* area, const rm_row& row);
void SendRMRows(m4area* area, const handle_dummy_struct* rows);
void ReceiveRMRow(mem_reader& reader, rm_row* row);
// Replaces *rows with the list read (kinds recomputed from the ids as this
// side's registers name them). False when the list did not read whole.
bool ReceiveRMRows(mem_reader& reader, handle_dummy_struct** rows);
// A client's requests: the rows and window data of a record (151), a new
// activity linked to the record (150). False when the request failed.
bool Send_FillRMRows(const hstring& recid, handle_dummy_struct** rows, record_window_data* rwd);
bool Send_CreateNewActivity(FileDesc2* reg, void* target, int company, void* activity);

// The window layers' part: the row buffer of a window's control (set by
// the start-up seams; null by default).
struct PanelHooks {
  handle_dummy_struct** (*controlBuffer)(int wn, int cn) = [](int, int) -> handle_dummy_struct** {
    return nullptr;
  };
};
extern PanelHooks gPanelHooks;

// The main company code of a global user from the script routine
// "GetGlobalUserMainCompany"(VAR company, user) returning a boolean: the
// answer, with company as the routine left it. False (company unchanged)
// without the routine.
bool GetGlobalUserMainCompany(const std::string& user, std::string& company);
// Whether every element of the comma-separated company list is among the
// user's main companies ("GetGlobalUserMainCompanies"(user) returning a
// comma-separated list); an empty list answers true.
bool IsACrmCompanyForUser(const std::string& user, const std::string& company);
