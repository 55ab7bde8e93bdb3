// Entry points of layers that are not built yet, called by the start-up
// sequence and the native shell.
//
// Each entry is the least that its callers here need, under the name and
// with the arguments its own layer will give it. When a layer is built,
// its entries move to that layer's files and leave this one:
//   message dispatch      kTxMessageType, TimingData, DoTreatMessage,
//                         TreatTxQueue, CheckROqh
//   sockets               the main event list, InitTX, service discovery,
//                         the listener, mail fetchers
//   client connection     OnEventPPCpolling2, QuitApplication, client poll,
//                         companies, protocol tables, the system slot
//   records and           ProgramType, IsToolProduct, IsQuilo,
//   definitions           CompanyProgMode, ReadNamedFile2, soft restart,
//                         SetupMenus
//   users and sessions    SetUserSign
//   window manager and    DoIdle, CloseAllWindows, progress, key commands,
//   user interface        menus, toolbar, interface reloads, report set-up
//   idle tasks            InitIdleTasks, OnApplication
//   shutdown              CloseThings
#pragma once

#include <cstdint>

#include "m4slot.h"

class hstring;
struct m4msghdr;
using socket_ref = int32_t;

// ---- Message dispatch ----

// The kind of an event handed to the main thread (never on the wire).
enum kTxMessageType : int32_t {
  msg_data = 0,
  msg_nullevent = 1,
  msg_disconnect = 2,
  msg_key = 3,
  msg_died = 4,
  msg_web_request_lower = 5,
  msg_report_to_thread = 6,
  msg_queued_qsl_call = 7,
  msg_attach_handle_as_file = 8,
  msg_web_request = 9,
  msg_bonjour = 10,
  msg_incoming_email = 11,
  msg_smtp_line = 12,
  msg_idle_qsl_to_thread = 13,
  msg_doc_to_thread = 14,
  msg_close_slot = 15,
  msg_update_search = 19,
  msg_updating_http = 20,
  msg_javascript_call_qsl = 22,
  msg_javascript_dbl_click = 23,
  msg_export_to_thread = 24,
  msg_reset_dbcache = 25,
  build_bi = 26,
  msg_logthis = 30,
  msg_finish_vtlid_login = 31,
  msg_setupdate = 33,
  msg_putwnvar = 34,
  msg_none = 37,
};

// Five timing counters and a name, carried with requests and events.
struct TimingData {
  int32_t counter[5];
  char name[32];
};

// Treats one main-thread event by its kind and takes over its data;
// returns 1 when the event ends the current round of the event list. Until
// the dispatcher exists, a kind is treated by the handler set for it
// (SetMessageHandler); without one the data is freed.
using MessageHandler = int (*)(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing);
void SetMessageHandler(kTxMessageType kind, MessageHandler handler);
int DoTreatMessage(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing, unsigned char direct,
                   unsigned char* flush);
// One round of the main event list: every event listed when it starts.
void TreatTxQueue(unsigned char wait);
// Draws report objects received from the server; true when it drew any.
bool CheckROqh();

// ---- Sockets ----

// True when the message counts toward the event count: it has data and is
// not a received frame whose message-type word (big-endian, bytes 6..7 of
// its data) is 28, an asynchronous remote script call.
bool MessageCountsInQueue(const m4msghdr* message);
// Appends an event to the main event list (the queued hand-over mode):
// stamped with the time and a running number; off the main thread waits
// 50 ms at most three times while more than 2000 events are counted; a
// null event is dropped when the list is not empty.
void CommonEnqueueMessage(void* data, kTxMessageType kind, socket_ref socket, int value);
// The first event of the list, taken off it; null when empty.
m4msghdr* DequeueMessage();
// Service discovery: nothing on this platform.
void InitializeBonjour();
// The event system's wake-up and the poll timer (through the native
// shell).
void InitTX();
void StartTcpIpServer();
void StartEmailFetchers(int flag);
void FindTarnoServerWithBonjour();

// ---- Client connection, companies and program modes ----

// The client poll step; treats the main event list.
void OnEventPPCpolling2(bool wait);
// Sets the quit state and asks the application to terminate unless a
// modal wait runs (then the poll tick carries the quit out).
void QuitApplication(int minutes);
bool ServingClient();
void ClientPoll(bool flag);
bool UserIsActive(int company);
bool HasSaveRestoreWin();
void InitPPC(int flag);
void SetupSystemSlot();
// The first company: -2 none, -1 ask, else a company number.
int GetFirstCompany();
void InitCompany(int company);
void StartupCompany(int company);
void SetupTCP(int flag);
// The slot table and the socket map, made empty.
void InitSlotTable();

// ---- Records, definitions and program type ----

// The installation's program type (edition), 75 while unset.
int ProgramType();
// True for the tool product (program type 35) or in a tool run.
bool IsToolProduct();
// True for the bookkeeping editions (program types 20 to 27).
bool IsQuilo();
// The program mode of a company: 0 local, 3 client of a server, 4 live
// sync.
int CompanyProgMode(int company, int override);
// Imports the file with the named import procedure, clearing the thread's
// report-cancel flag first; false when it was not imported (always, until
// the importer exists).
bool ReadNamedFile2(const hstring& procedure, const hstring& path);
// Restarts without quitting (with the database layer).
void RestartApplicationSoftly();
// Builds the program's menus (with the menu layer).
void SetupMenus(unsigned char flag);

// The logout hook for the user sign; true when there is none.
bool OnLogoutAction(const char* sign, bool flag);

// ---- Users and sessions ----

// The current user's sign (at most 20 characters) as a C string; empty
// without a session.
void SetUserSign(char* sign);

// ---- Window manager, window shell, controls, lists, reports ----

// The idle entry of the user interface (window 0, no points, no flags).
void DoIdle(int window, int pointX, int pointY, bool flag1, bool flag2);
// Closes all windows at quit; false when one refuses.
bool CloseAllWindows(bool timedBackup);
bool LanguageIsRTL(const char* code);
void SetProgressPos(int value, int max);
bool DoGlobalKeyCommand(unsigned char key);
void BuildLanguageMenu();
void SetupToolW();
void ToolWEnabling(int window);
void ReloadUserInterface();
void AddBlinkCount(const char* text);
void ApplicationFocusChange(int gained);
void SetupReportU();

// ---- Idle tasks and hooks ----

void InitIdleTasks(int flag);
// 0 start-up, 1 shut-down, 2 start-up complete.
void OnApplication(int hook);

// ---- Shutdown ----

// The shutdown sequence before the application quits: sets the quitting
// mark and closes the database.
void CloseThings();
