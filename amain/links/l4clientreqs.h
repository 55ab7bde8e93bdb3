// Operations that run here or, in a client of a remote server (program
// mode 3), at the server: printing a form document, the system lists,
// record-list actions, export, maintenance and import runs, logging a
// session off, and changing passwords. Each sends one request and waits
// for its reply; the server runs the same local operation.
//
// Request bodies (wire writers of wire/c4writers; frozen):
//   12  kind (16), the register's name (string), the text (string), the
//       ids' size in bytes (32) and each id (32). No reply read.
//   23  criteria record, flag (boolean). No reply read.
//   24  criteria record, file name (string). No reply read.
//   31  register name (string), criteria record, the record, flag
//       (boolean). Reply: the record, the result (16-bit, low byte).
//   34  criteria record. No reply read.
//   37  kind (16); kind 0: view name (string) and date; others: three
//       strings, the first the list parameter. Reply: rows (flag 16, text,
//       second text, row flag 16) until a flag whose low byte is 0.
// Passwords travel only sealed (users/u4clientlogin.h SendPasswordChange).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class hstring;
class record;
struct FileDesc2;
struct mem_reader;
struct m4area;

// Criteria records ("RcVc") in messages. GetRcpOld reads a record of the
// old layout ("RcVcV2", two fields fewer in front) unless the criteria
// layout number (marker "EnRepV") is 2, copying field j to field j + 2.
void SendRcp(m4area* body, record& criteria);
bool GetRcp(mem_reader& in, record& criteria);
bool GetRcp2(mem_reader& in, record& criteria, bool flag);
bool GetRcpOld(mem_reader& in, record& criteria);

// Whether the thread's session has a mailbox; its code into code (a
// length-byte buffer of 256 bytes, cleared first) when given.
bool CurUserHasMailbox(char* code);
bool CurUserHasMailbox(char* code, bool flag);

// Set while a print, record-list action, export, maintenance, report or
// import request waits for its reply; the second only for an import.
bool LongRequestWaiting();
bool ServerImportWaiting();
// Sends the request and waits for its reply under the long-request flag
// (and the import flag); the body is freed. False when not answered.
bool SendLongRequest(int16_t type, m4area* body, bool import);

bool PrintDocument(FileDesc2* reg, void* image, bool flag);

// The business-intelligence sums of the server's cube (2006, 2007): the
// not-ready flag and the groups or period sums of the reply; an empty
// result (flag 0) when the server does not answer.
struct bi_filter;
struct bi_sum;
struct m4date;
struct m4val;
std::vector<bi_sum> Send_GetBISums(const bi_filter& filter, int16_t grouping, int16_t valueKind, int16_t dataSet,
                                   uint8_t* notReady);
std::vector<m4val> Send_GetBIDateRangeSums(const bi_filter& filter, const m4date& start, const m4date& end,
                                           int16_t valueKind, int16_t dataSet, uint8_t* notReady);

// A system-list row as received; the rows a window was given (the
// window's string list stand-in).
struct ReceivedSysListRow {
  std::string text, second;
  int16_t flag = 0;
};
// The client's halves of the system lists (DispTSerS of
// startup/m4syslist.h chooses): kind 0 for the window's mother window
// (its view name and record date; none: an empty name and a blank date),
// and the list of a kind with the list parameter for kinds 2 and 6.
void Send_DispTSerS(int16_t wn);
void Send_DispBlock(int16_t wn, int16_t kind);
// Reads the rows of a 37 reply onto the window's list; the number read.
int DispSysList(mem_reader& reply, int16_t wn);
std::vector<ReceivedSysListRow> SysListRowsOf(int16_t wn);
void ClearSysListRows(int16_t wn);

// In a client, kind 0 (deleting mails) sends one request per id.
void RecListAction(int16_t kind, FileDesc2* reg, const std::vector<int32_t>& ids, const char* text);
void Send_RecListAction(int16_t kind, FileDesc2* reg, const std::vector<int32_t>& ids, const char* text);

bool ReqExport(record& criteria, hstring& file);
// "RandomORMn" always runs here.
void DoMaint(record& criteria);
// The size is not sent.
void RemoteImport(record& criteria, bool flag, int size);

// Logs the session off; in a client at the server, and the company counts
// as logged out only when the session is the thread's own.
void LogOffUser(int32_t session);
void Send_LogOffUser(int32_t session);

// The password changes of the dialogs (login password and discount
// password) with the window's "RcVc" record: locally, or at the server.
// True when changed (or with no database open); otherwise false and
// *message the user message to show. A live-sync copy without its server
// connection answers 32110.
bool ChangePassword(int16_t window, int16_t* message);
bool ChangeDiscPassword(int16_t window, int16_t* message);
bool ChangePasswordRecord(record& rec, int16_t* message);
bool ChangeDiscPasswordRecord(record& rec, int16_t* message);
