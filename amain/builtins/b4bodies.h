// The members that have a body: each topic file of this folder lists its
// cases (family opcode, index, body); the dispatcher looks a call up here
// before it falls back to the neutral body (b4dispatch.h).
//
// Topic files:
//   b4defdict.cpp     0x82: registers, fields, keys, matrices, blocks,
//                     synchronisation markers, language texts and
//                     registrations
//   b4defobjects.cpp  0x82: script files and object files
//   b4defprogram.cpp  0x82: program queries, files, shell scripts, the call
//                     stack, archives and the address book
//   b4defwindows.cpp  0x82 and 0x87: window classes, controls, menus,
//                     record lists, matrices and views
//   b4family83.cpp    0x83: the members built so far (texts)
//   b4report83.cpp    0x83: reports, export and import files
//   b4family86.cpp    0x86: the members built so far (the block cache)
//   b4family87.cpp    0x87: later definition members, languages, files
//                     and the log
//   b4family88.cpp    0x88: the members built so far
//   b4observers88.cpp 0x88: data observers
//   b4rec83.cpp       0x83: records, loops, matrix and block rows, blocks,
//                     database hold and flush, program state
//   b4rec84.cpp       0x84: records by field name, rows, modes and the
//                     database's safe mode
//   b4rec85.cpp       0x85: field values by name, registers, program state
//   b4rec86.cpp       0x86: records, the database and program state
//   b4rec88.cpp       0x88: records, registers and system state
//   b4reclink.cpp     0x83 to 0x88: record links and the current user's
//                     record
//   b4recblob.cpp     0x84 to 0x88: blob fields of records and rows, record
//                     comparison and differences
//   b4recstate.cpp    0x83 to 0x88: idle tasks, companies, the product and
//                     the machine, the scripts' flags and texts
//   b4rectext.cpp     0x83 to 0x88: the long texts of records
//   b4recfacts.cpp    0x84 to 0x86: the user's access, server ports and
//                     identity, sessions and manager overrides
//   b4sets.cpp        value sets and string sets: building and reading
//   b4database.cpp    the resets of the database
//   b4text83.cpp      0x83: dates, times, texts, numbers, sets, traces
//   b4text84.cpp      0x84: times, numbers, decimal variables, sleeping,
//                     files and folders, separators
//   b4area84.cpp      0x84: byte areas, central-service layouts, XML,
//                     digests, Base64, AES, code pages
//   b4data85.cpp      0x85: digests, encodings, signatures, areas, XML
//                     attributes, text, identifiers, dates, processes and
//                     folders
//   b4netweb.cpp      0x84 to 0x88: outgoing web requests, client
//                     credentials, downloads, server certificates
//   b4files86.cpp     0x86: disk space, paths, files and folders, JSON,
//                     digests, texts, areas, the scripts' global values
//   b4arrays86.cpp    0x85, 0x86: clearing and sorting arrays and vectors,
//                     vector keys, system statistics, archives, periods
//   b4text88.cpp      0x88: digests, signatures, protected links, JSON and
//                     XML trees, texts, sets, areas, files, archives,
//                     sorting, the clock
//   b4netserved.cpp   0x83 to 0x88: the web request the thread serves, its
//                     reply and the web session
//   b4netsock.cpp     0x88: script sockets
//   b4devices.cpp     0x83 to 0x88: the serial port and absent devices
//   b4windows.cpp     0x83 to 0x85: open windows, their states, titles and
//                     variables
#pragma once

struct FileDesc2;
class hstring;

#include <cstdint>
#include <string>

#include "builtins/b4dispatch.h"

// One member with a body. Aliases (two names on one index) share a case.
struct BuiltinCase {
  uint8_t family;  // opcode 0x82 .. 0x88
  uint8_t index;
  BuiltinFn fn;
};

struct BuiltinCases {
  const BuiltinCase* cases;
  int count;
};

// "UpdateReportProgress"(total, position, text) hands the progress of the
// report the thread runs to this hook (set by the layer that keeps the
// running reports; none: dropped).
using ReportProgressHook = void (*)(int32_t total, int32_t position, const char* text, int32_t length);
extern ReportProgressHook gReportProgressHook;
// "TESTMODULE"(module), "RELOADREPORTLIST" and "RunReportFromClient"
// (customer record, criteria record) reach the report list through these
// (set by the layer that keeps it; none: false, nothing, 3).
struct ReportListHooks {
  bool (*testModule)(const char* module) = nullptr;
  void (*reloadReportList)() = nullptr;
  int (*runReportFromClient)(FileDesc2* customerReg, void* customer, FileDesc2* criteriaReg, void* criteria) = nullptr;
};
extern ReportListHooks gReportListHooks;

// "UserModuleAccess", "UserRegisterAccess", "UserRegisterAccessTest" and
// "UserReportAccess" answer through the access rights of the record
// windows' layer (set by it; none: full access).
struct AccessMemberHooks {
  int16_t (*moduleAccess)(const std::string& module, bool flag) = nullptr;
  int16_t (*userRegisterAccess)(const std::string& reg) = nullptr;
  bool (*userRegisterAccessTest)(const std::string& reg, int16_t kind) = nullptr;
  bool (*checkReportAccess)(FileDesc2* reg, void* image) = nullptr;
};
extern AccessMemberHooks gAccessMemberHooks;

// The read-flag members (TestReadFlag, SETREADFLAG, RecordIdIsUnread),
// set by the links layer; null: unread false, nothing stored.
struct ReadFlagMemberHooks {
  bool (*testReadFlag)(int32_t serial, int32_t mailbox) = nullptr;
  bool (*setReadFlag)(int32_t serial, int16_t kind, const std::string& comment) = nullptr;
  bool (*recordIdIsUnread)(const hstring& id) = nullptr;
  // "PopulateChatWindow"(customer code, title, text).
  int (*populateChatWindow)(const std::string& customer, const std::string& title, const std::string& text) = nullptr;
};
extern ReadFlagMemberHooks gReadFlagMemberHooks;

// "MESSAGEBOX"(number, text) raises user message `number` with the text
// through this hook (set by the layer that keeps the user messages; none:
// the text goes to the error alert).
using UserMessageHook = void (*)(int number, const unsigned char* ptext);
extern UserMessageHook gUserMessageHook;

// The lists of the topic files.
BuiltinCases DefDictCases();
BuiltinCases DefObjectCases();
BuiltinCases DefWindowCases();
BuiltinCases DefProgramCases();
BuiltinCases Family83Cases();
BuiltinCases Report83Cases();
// Whether the name is a report name: four characters or more, ending in
// "RN" in any case or in a lower-case "m" (a form), or "LetForm".
bool TestReportName(const char* name);
BuiltinCases Family86Cases();
BuiltinCases Family87Cases();
BuiltinCases Family88Cases();
BuiltinCases Observer88Cases();
BuiltinCases Progress88Cases();
BuiltinCases Record83Cases();
BuiltinCases Record84Cases();
BuiltinCases Record85Cases();
BuiltinCases Record86Cases();
BuiltinCases ImpexCases();
BuiltinCases Record88Cases();
BuiltinCases RecordLinkCases();
BuiltinCases RecordStateCases();
BuiltinCases PlannerCases();
BuiltinCases RecordBlobCases();
BuiltinCases RecordTextCases();
BuiltinCases RecordFactCases();
BuiltinCases RecordProgCases();
BuiltinCases RecordAccessCases();
BuiltinCases RecordBalanceCases();
BuiltinCases RecordPackCases();
BuiltinCases NetWebCases();
BuiltinCases SetCases();
BuiltinCases ClientCases();
BuiltinCases DatabaseCases();
BuiltinCases LoginCases();
BuiltinCases Text83Cases();
BuiltinCases Text84Cases();
BuiltinCases Area84Cases();
BuiltinCases Data85Cases();
BuiltinCases Files86Cases();
BuiltinCases Text88Cases();
BuiltinCases Arrays86Cases();
BuiltinCases NetServedCases();
BuiltinCases NetSocketCases();
BuiltinCases DeviceCases();
BuiltinCases WindowCases();

// The window members' pop letters (b4defwindows.cpp), for the check
// against the declared argument letters: member i's family and index, and
// one letter per argument.
int DefWindowMemberCount();
const char* DefWindowMemberPops(int i, int* family, int* index);

// Every case of every topic file, in list order (the coverage checks read
// it).
int BuiltinCaseCount();
const BuiltinCase& BuiltinCaseAt(int i);

// The body of the member, or null when no topic file has a case for it.
BuiltinFn BuiltinBody(kBuiltinFamily family, int index);
