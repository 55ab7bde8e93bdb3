// The company table and the program modes.
//
// The program keeps one table of the companies it knows, numbered from 1,
// rebuilt from the rows of the settings block "CompaniesBlock". Each entry
// says where the company lives (here, on a server, or kept in live sync
// with a server), how its server is reached, the session the program holds
// there and a few per-company settings needed without a database read.
//
// Program mode of a company (CompanyProgMode):
//   0 local: the company's data is in this program's own database;
//   3 client: the company lives on a server, operations are sent there;
//   4 live sync: kept locally and synchronised with its server;
//   -1 only in the override fields: no override.
//
// State and transitions:
//   empty (start) -> rows (SetUpCompanyList / SetUpCompanyListFromRows);
//   a rebuild keeps the run-time fields of each position (socket, logged
//   in, session, server company number, slot, lock level, token); a row
//   whose server address changes loses its login, and a move from one
//   server to another schedules a restart (restart kind 2).
// Invariants:
//   1. 0 <= count <= kMaxCompanies; entries above count are blank;
//   2. the mode state is written on the main thread only; other threads
//      read it without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4thread.h"
#include "base/m4slot.h"

class block;

// The table's room. Rows of "CompaniesBlock" beyond it are refused
// (logged), never stored past the table.
constexpr int kMaxCompanies = 200;
// Companies above this number are always local for the mode.
constexpr int kLastModeCompany = 199;
// The length of the re-attach token a registration reply carries.
constexpr int kReattachTokenSize = 32;

// One row of "CompaniesBlock" as the rebuild reads it.
struct CompanyRow {
  std::string compCode;       // 20
  std::string compName;       // 60
  std::string shortName;      // 20
  std::string tcpip;          // 120: empty means not on a server
  std::string port;           // decimal text
  std::string enqKey;         // 20
  std::string presenceCode;   // 20
  std::string pinCode;        // 20
  uint8_t serverUUID[20] = {};
  int32_t activeStatus = 0;   // 2: inactive
  int16_t presenceNumber = 0;
  int32_t mode = 0;           // 4 live sync, anything else client
  std::string tlsServer;      // 130: "host:port" of the server once it spoke TLS
};

// A company's number and date format entry: the date order and flags,
// then one character each for the date separator, the decimal point and
// the thousands separator (one byte: the records layer writes the defaults
// ".", " " and "/" for anything that is not one ASCII character).
struct CompanyFormat {
  int16_t dateOrder = 0;
  int16_t leadingZeroDay = 0;
  int16_t leadingZeroMonth = 0;
  int16_t leadingCentury = 0;
  char dateSep = '/';
  char decimalPt = '.';
  char thousSep = ' ';
};

struct CompanyEntry {
  // From the row.
  std::string compCode, compName, shortName, tcpip, enqKey, presenceCode, pinCode;
  int32_t port = 0;
  uint8_t serverUUID[20] = {};
  int32_t activeStatus = 0;
  int16_t presenceNumber = 0;
  int32_t mode = 0;
  // "host:port" of the company's server once it spoke TLS to this client
  // (the row's "TLSServer"): from then on that server is never spoken to
  // in the clear.
  std::string tlsServer;
  int32_t modeOverride = -1;
  // Run-time fields, kept across a rebuild.
  int16_t open = 0;
  socket_ref socket = -1;
  int16_t loggedIn = 0;
  int16_t loginState = 0;
  int16_t loggedInToServer = 0;
  // The session id the server gave; 0 or less: not registered. Kept whole
  // (32 bits): a session id cut to 16 bits names another client's session.
  int32_t serverSession = 0;
  m4_slot_id slot = -1;
  int16_t serverCompany = 0;
  int16_t charSet = 0;
  std::string langCode = "ENG";
  uint8_t lockLevel = 0;
  int32_t preserved = 0;  // kept unchanged by registration
  // The re-attach token of the last registration reply (all zero: none).
  uint8_t token[kReattachTokenSize] = {};
  // Filled from the company's format settings (the records layer's
  // LoadCompanyDateFormat); kept across a rebuild.
  CompanyFormat format;
};

// ---- Mode state ----
struct ProgramModeState {
  bool findingServer = false;
  bool databaseReset = false;
  bool localImport = false;
  bool adminClient = false;
  int32_t globalOverride = -1;
  // The first company that became open (and, on a server, logged in)
  // during the run; -1 none. Once set, only companies on its server (or,
  // for a local one, other local ones) can be switched to.
  int16_t homeCompany = -1;
};
ProgramModeState& ModeState();
// Whether this program's database is open (the mode's "database open").
// The company does not change the answer.
bool CurDBisOpen();
bool DBisOpen(int16_t company);

// The mode of the company: see the header comment. useOverride lets the
// company's own override (0 or 4) take effect; the global override, when
// not -1, replaces every answer.
int CompanyProgMode(int company, int useOverride);
// Without the database-reset flag, the company override and the global
// override.
int CompanyProgModeNoOvr(int company);
// The company's override when set (as stored), else its natural mode.
int CompanyOvrProgMode(int company);
// On M = CompanyProgMode(thread's company, 0).
bool ClientMode();
// The thread's company is local (M = 0) and the thread serves a request of
// a remote client, or the server module ("modServ") is current.
bool ServerMode();
bool LiveSyncMode();
// The thread's company is local and neither of ServerMode's conditions
// holds.
bool SingleUserMode();
// The thread has an execution context and works for a client.
bool IsServingClient();
// 0 when the thread works for no client; -1 when it serves no slot; else
// the client kind the served client declared at registration.
int GetClientMode();
// Output is never produced on the client's side: always false.
bool LocalPrintMode();
// The user's current module: its code (empty: none), and switching it.
std::string CurrentModule();
void SetCurrentModule(const char* code);
// Whether the current module is the server module ("modServ"): the
// program runs as a server.
bool InServerModule();
// The name of the current module as a length-byte string (the last module
// of the table with its code; empty when none has it).
void gModuleName(char* out);
// Stores the company's mode override; returns the previous one.
int32_t SetCompanyModeOverride(int company, int32_t mode);
int32_t CompanyModeOverride(int company);
// A character-set number, or 0 ("Invalid character set, defaulting to
// English" traced) when it is not a valid one.
int16_t SetCharSet(int16_t number);

// ---- The table ----
// Rebuilds the table from "CompaniesBlock" of the database open now: the
// declared block's rows (none: an empty table), else the one row of the
// installation's settings (what the command line's automatic login
// writes). An open database with neither leaves no entry of an earlier
// one and the table not built, as at start; without an open database the
// table is left as it is.
void SetUpCompanyList();
// The rows of a "CompaniesBlock" block (fields it does not declare read
// empty or 0).
std::vector<CompanyRow> CompanyRowsOf(const block& list);
// Rebuilds the table from rows (the rebuild's algorithm). Rows beyond
// kMaxCompanies are refused, logged. Returns whether a restart was
// scheduled because a company moved to another server.
bool SetUpCompanyListFromRows(const std::vector<CompanyRow>& rows);
// The entry of company n (1..count); null outside.
CompanyEntry* CompanyEntryOf(int company);
// Whether a company whose server is host:port keeps that this server spoke
// TLS to it (a relay that later offers no TLS is refused).
bool CompanyServerSpokeTls(const std::string& host, int port);
// Keeps, for every company whose server is host:port, that it spoke TLS:
// in the table, and on the main thread with the database open in the
// "TLSServer" field of the company's stored "CompaniesBlock" row (where its
// address is kept; a definition without the field keeps it for the run).
void KeepCompanyServerTls(const std::string& host, int port);
// As CompanyEntryOf, but null for an entry nothing has used yet: such an
// entry is in its first state (not open, no socket, no session), and a
// walk over every company need not make it.
CompanyEntry* UsedCompanyEntryOf(int company);
int ActiveCompanyCount();
// The active company (active status 0) at a position of the table, 1 the
// first, by company number: its name (GetActiveCompany) or code
// (GetActiveCompanyCode) and number, each where given. False, nothing
// written, when there is none at that position.
bool GetActiveCompany(int position, std::string* name, int* company);
bool GetActiveCompanyCode(int position, std::string* code, int* company);
// Empties the table and the mode state (tests, a database reset).
void ClearCompanyTable();

std::string GetCompanyCode(int company);
// 0 for an empty code; the first entry with that code; else the code's
// numeric value when it is a number; else 0.
int16_t CompanyCodeToCompnr(const std::string& code);
// The first entry with that code, else -1.
int CompanyCodeToNumber(const std::string& code);
// anyKind: the first entry with the code; else the first with neither a
// server address nor a presence code; -1 none.
int16_t GetLocalCompanyNr(const std::string& code, bool anyKind);
bool IsLocalCompany(int company);
bool GetNextLocalCompany(int16_t* pos);
bool CompOnSameServer(int a, int b);
// Every entry on socket s loses it (its connection closed).
void ClearCompSocket(socket_ref s);
int NumberOfLoggedInCompanies();
// The entry's active status (2: inactive); 0 outside the table.
int CompanyActiveStatus(int16_t company);
// False while an active local company is not logged in and the program
// has users (a "UserVc" record); true otherwise.
bool LogedinEverywhere();
void SetLoggedOut();
// False while any open entry holds that session id (compared whole).
bool CanLogOffClient(int32_t sessionId);

// The company's name and short name; both empty for a company outside the
// table.
void GetCompanyName(int company, std::string* name, std::string* shortName);
void SetCompanyName(int company, const std::string& name, const std::string& shortName);
// The company's format entry (the defaults for a company outside the table).
CompanyFormat GetCompanyFormat(int company);
void SetCompanyFormat(int company, const CompanyFormat& format);

// ---- The thread's company and its settings ----
// The current company's default rounding rule (values/m4round.h: decimals,
// step, tie rule, direction); its decimals are the company's decimals.
// Stand-in until the company table exists: one rule for every company,
// 2 decimals, no step, half up, until SetCompanyRoundoff changes it.
uint32_t CompanyRoundoff();
void SetCompanyRoundoff(uint32_t rule);
// The rule for amounts converted between currencies ("RndDefaultCur..."
// of "RoundBlock"); 2 decimals until the block sets it.
uint32_t CompanyCurRoundoff();
void SetCompanyCurRoundoff(uint32_t rule);
// A user is logged in on the thread's company: a local company counts as
// logged in until the login layer is built; a client company once its
// entry is marked (SetClientLoggedIn).
bool IsLoggedIn();
void SetClientLoggedIn(int company, bool on);
// The number of entries in the company table (companies are numbered from
// 1); the table's room while no company list was read.
int NumberOfCompanies();
// Makes company the calling thread's company for the work of a request.
// Stand-in: only the thread's company number is set.
void SetServCompany(int company);
// The first company: -2 none (or no database), 1 when the only company is
// local, else -1 (ask).
int GetFirstCompany();
// Configures the company's mode as its row would (0 local, 3 client, 4
// live sync) whatever its server address, for programs and tests that
// choose the mode without a company list; any other value drops it.
void SetCompanyProgMode(int company, int mode);

// ---- Company locks ----
// The lock level that the database layer enforces: a company at level 1
// or more refuses saves, inserts and update locks. One byte per company in
// its table entry; a company number below 1 names the program-wide level.
// Main thread data.
// Stores the level (0 unlocks), logged at verbosity 3.
void LockCompany(int company, int level);
void UnlockCompany(int company);
// The company's lock level, or the program-wide level for a number below 1.
int CompanyLockLevel(int company);
