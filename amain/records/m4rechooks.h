// The one table through which the records layer reaches the layers above
// it: the sessions of the served clients (users), the main thread's event
// list and the script-job threads (net), the
// compiler's built-in declarations, a changed settings block, the opened
// local database and the company codes of record identifiers (startup,
// commands), the steps of opening a database and of
// the soft restart and the timed operations (startup), the client's
// connection (client), the open windows (winmgr), the window shell's named
// windows and mail tags (commands), the outgoing web requests and inserted
// mail (mail), a field error's action-log line (startup), the record
// lists, block display names and the user interface's reload (lists), the
// field actions, duplicate tests, block checks and search texts of the
// registers (accounting), a record's links, link text and window data
// (links) and a register's display name (lists), the
// synchronisation rules of writes, the live-sync lists and clones' journal
// entries (sync), and imports, the text-backup writers and attachment
// files (impex). Each member is set by the init of the layer that owns the
// operation, run by the start-up sequence and the test set-ups before any
// other thread starts; afterwards it is only read. A member nobody set
// keeps a harmless default (noted in brackets where it is not plain): no
// session, no client, nothing reaches the main thread, every write is
// allowed, no link is made.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4slot.h"
#include "base/m4thread.h"
#include "engine/d4format.h"
#include "records/m4hooks.h"  // FAFunction
#include "records/m4livesync.h"

class record;
struct BackupSettings;
struct BlockDesc;
struct ExpFile;
struct FileDesc2;
struct handle_dummy_struct;
struct JournalEntry;
struct MailTag;
struct mem_reader;
struct record_window_data;
struct SyncSettings;
struct TimingData;
enum kTxMessageType : int32_t;

struct RecordsHooks {
  // ---- Sessions of the served clients (users) ----
  // Sends a server message to every session that takes them; the number
  // of sessions it went to.
  int (*sendServerMessageToAll)(int16_t kind, const hstring& body) = [](int16_t, const hstring&) { return 0; };
  // Whether any session takes server messages.
  bool (*serverMessagesWanted)() = [] { return false; };
  // Sends a server message to one session's client; false when it was not
  // sent.
  bool (*sendServerMessageToSlot)(m4_slot_id slot, int16_t kind, const hstring& body) =
      [](m4_slot_id, int16_t, const hstring&) { return false; };
  // The several-sessions-per-machine rule of the installation's settings.
  void (*setSeveralSessionsPerMachine)(bool allowed) = [](bool) {};
  // The current user's record; false without one.
  bool (*getCurUser)(record& user) = [](record&) { return false; };
  // The user sign of the session the thread serves, as a C string of at
  // most 20 characters into sign (21 bytes); empty without a session.
  void (*setUserSign)(char* sign) = [](char* sign) { sign[0] = 0; };
  // The session id and the socket of the session the thread serves.
  int32_t (*curSlotSessionId)() = [] { return int32_t(0); };
  socket_ref (*curSlotSocket)() = [] { return socket_ref(-1); };
  // The session slot of a session id; the blank slot when none.
  m4_slot_id (*findSlot)(int32_t sessionId) = [](int32_t) { return m4_slot_id(-1); };
  // The user sign of a session slot (zero-terminated, at most 20).
  void (*slotSign)(m4_slot_id slot, char out[21]) = [](m4_slot_id, char out[21]) { out[0] = 0; };
  // Whether the session's access rights refuse it a use of the register
  // (0 read, 1 add records, 2 change or remove them); a refusal is logged.
  bool (*slotRefusesRegister)(m4_slot_id slot, const char* registerName, int use) = [](m4_slot_id, const char*,
                                                                                          int) { return false; };
  // The same for a settings block (0 read, 1 change it).
  bool (*slotRefusesBlock)(m4_slot_id slot, const char* blockName, int use) = [](m4_slot_id, const char*, int) {
    return false;
  };
  // Whether the session's limited access hides the record (its register's
  // image) from it: a user limited to his own records or his group's.
  bool (*slotHidesRecord)(m4_slot_id slot, FileDesc2* reg, void* image) = [](m4_slot_id, FileDesc2*, void*) {
    return false;
  };
  // 1 when at most one client is logged in, else 0.
  int (*oneClientTest)(bool show, int company) = [](bool, int) { return 1; };
  // The client kind a session's client declared at registration.
  int32_t (*slotClientMode)(m4_slot_id slot) = [](m4_slot_id) { return int32_t(0); };

  // ---- The main thread's event list and the script-job threads (net) ----
  // Sets the treatment of a kind of main-thread event.
  void (*setMessageHandler)(kTxMessageType kind,
                            int (*handler)(kTxMessageType kind, void* data, socket_ref socket, TimingData* timing)) =
      [](kTxMessageType, int (*)(kTxMessageType, void*, socket_ref, TimingData*)) {};
  // Hands data to the main thread as an event of kind (the handler set for
  // the kind takes it over).
  void (*enqueueMessage)(void* data, kTxMessageType kind, socket_ref socket, int value) =
      [](void*, kTxMessageType, socket_ref, int) {};
  // Drops every event of the main event list (a disconnect is still
  // treated).
  void (*clearTxQueue)() = [] {};
  // The number of script-job threads, one database-cache reset job queued
  // to them, and every queued job dropped.
  int (*scriptThreadCount)() = [] { return 0; };
  void (*queueCacheResetJob)() = [] {};
  void (*clearScriptJobs)() = [] {};

  // ---- Settings blocks, the local database and record identifiers (startup, commands) ----
  // Every change of a settings block (nothing).
  void (*blockChanged)() = [] {};
  // The local database was opened (nothing).
  void (*afterLocalDBOpen)() = [] {};
  // The code of a company in record identifiers written by code ("": the
  // number is written).
  std::string (*companyCode)(int company) = [](int) { return std::string(); };

  // ---- The client's connection and companies (client) ----
  // Quits the program (minutes 0 or less) or notes a delayed quit.
  void (*quitApplication)(int minutes) = [](int) {};
  // Whether the client is reconnecting to its server.
  bool (*clientReconnecting)() = [] { return false; };
  // Says goodbye to every server the client's companies are connected to
  // (their sessions end there and free their locks).
  void (*closeClientConnections)() = [] {};
  // The start-up settings with the company table rebuilt, and making the
  // chosen first company current.
  void (*initCompany)(int* first) = [](int*) {};
  void (*startupCompany)(int first) = [](int) {};
  // Plugs the receiving side of live sync (messages 7, 9 and 10 and a lost
  // server connection) into the client's server-message hooks.
  void (*installLiveSyncClientHooks)() = [] {};

  // ---- The open windows (winmgr) ----
  // Closes every window (agreed: without the save questions); false when
  // one stayed open.
  bool (*closeAllWindows)(bool agreed) = [](bool) { return true; };
  // The records of the front window's mother (spec) and of that mother's
  // own mother (definition); null where a window or its record is missing.
  void (*frontMotherRecords)(void** spec, void** definition) = [](void** spec, void** definition) {
    *spec = nullptr;
    *definition = nullptr;
  };

  // ---- The window shell (commands) ----
  // Opens a window of the class on the data; its number, 0 or less when
  // it did not open.
  int16_t (*openNamedWindow)(const char* windowClass, void* data) = [](const char*, void*) { return int16_t(0); };
  // The mail tags (a copy; the first use of a run starts loading them).
  void (*mailTags)(std::vector<MailTag>& out) = [](std::vector<MailTag>&) {};

  // ---- Outgoing web requests and inserted mail (mail) ----
  // Cancels every live request that may be cancelled; true.
  bool (*cancelAllWebRequests)() = [] { return true; };
  // A mail record ("MailVc") was inserted or updated: the mail client
  // tells the recipients' sessions (nothing).
  void (*mailInserted)(const void* image) = [](const void*) {};

  // ---- Field errors, record lists and the user interface (lists, startup) ----
  // The action log's line for a register check's field error (none).
  void (*logAction)(int kind, int value1, int value2, const char* windowClass, const char* field) =
      [](int, int, int, const char*, const char*) {};
  // The record lists that show a written register fetch their rows again
  // (nothing).
  void (*updateBrowses)(const void* reg) = [](const void*) {};
  // A settings block's display name in the thread's language ("": none).
  std::string (*blockDisplayName)(const char* blockName) = [](const char*) { return std::string(); };
  // The full reload of the user interface after "OnLogin" ran (nothing).
  void (*loginReload)() = [] {};

  // ---- Field actions, duplicate tests, block checks and search texts (accounting) ----
  // The field-action function of a register name (null).
  FAFunction (*faFunc)(const char* registerName) = [](const char*) -> FAFunction { return nullptr; };
  // The field actions of synchronised registers, of other registers and
  // the client check of a window write (none).
  FAFunction autosync = nullptr;
  FAFunction onWCheck = nullptr;
  FAFunction onWCheckClient = nullptr;
  // Numbering of a record about to be inserted (state 1) during its check
  // (nothing).
  void (*checkSerNr)(FileDesc2* reg, void* newRec, void* oldRec, int16_t state) = [](FileDesc2*, void*, void*,
                                                                                      int16_t) {};
  // Takes (take) and gives back the lock under which a register that
  // numbers its records hands numbers out, held by a local insert from its
  // check to its store (nothing).
  void (*numberingLock)(FileDesc2* reg, bool take) = [](FileDesc2*, bool) {};
  // The duplicate tests of an insert and of an update (no duplicate).
  void (*dupTest)(FileDesc2* reg, void* image, bool* duplicate) = [](FileDesc2*, void*, bool*) {};
  void (*dupTest2)(FileDesc2* reg, void* image, int32_t recid, bool* duplicate) = [](FileDesc2*, void*, int32_t,
                                                                                      bool*) {};
  // A settings block's check and import test (0: accepted) and the work
  // after it is stored (nothing).
  int16_t (*blockCheck)(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement) =
      [](BlockDesc*, const void*, int, handle_dummy_struct**) { return int16_t(0); };
  int16_t (*blockImport)(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement) =
      [](BlockDesc*, const void*, int, handle_dummy_struct**) { return int16_t(0); };
  void (*blockUpdate)(BlockDesc* block, const void* data, int len) = [](BlockDesc*, const void*, int) {};
  // The extended search texts of "TRVc" and "LiqInfoVc" records (none).
  bool (*transactionText)(const FileDesc2* reg, const void* image, unsigned char* out) =
      [](const FileDesc2*, const void*, unsigned char*) { return false; };
  bool (*liquidityText)(const FileDesc2* reg, const void* image, unsigned char* out) =
      [](const FileDesc2*, const void*, unsigned char*) { return false; };

  // ---- A record's links (links) ----
  // A record's links follow it to its new identifier, go with it when it
  // is removed, and join it to another record (false: no link made).
  void (*moveLinks)(const hstring& from, const hstring& to) = [](const hstring&, const hstring&) {};
  void (*removeLinks)(FileDesc2* reg, const void* image, int company) = [](FileDesc2*, const void*, int) {};
  bool (*linkPost)(const hstring& from, const hstring& to, const hstring& comment, int16_t linkType) =
      [](const hstring&, const hstring&, const hstring&, int16_t) { return false; };
  // The text a link to the record shows (left as it is).
  void (*linkText)(FileDesc2* reg, const void* image, hstring& out) = [](FileDesc2*, const void*, hstring&) {};
  // A register's display name in the thread's language (its name).
  std::string (*registerDisplayName)(const std::string& registerName) = [](const std::string& name) {
    return name;
  };

  // ---- Opening a database and the soft restart (startup) ----
  // Makes the language of the code the thread's current one (false).
  bool (*setCurrentLanguage)(const char* code, int length, bool fetch) = [](const char*, int, bool) {
    return false;
  };
  // The objects of the language that are not there (none).
  std::vector<std::string> (*missingLanguageObjects)(const std::string& code, bool client) =
      [](const std::string&, bool) { return std::vector<std::string>(); };
  // The files of the backup folder (none).
  std::vector<hstring> (*backupFiles)() = [] { return std::vector<hstring>(); };
  // Applies the external cloud settings (nothing).
  void (*updateExternalSettings)(bool blockCloudDownloads) = [](bool) {};
  // The database cache size the command line asks for (the default).
  uint64_t (*cacheSize)(uint64_t defaultSize) = [](uint64_t defaultSize) { return defaultSize; };
  // The enablers read before the database opens, the custom data
  // definitions and the start-up runs of the bookkeeping editions
  // (nothing).
  void (*preDBEnablers)() = [] {};
  void (*runCustomDataDef)() = [] {};
  void (*execStartups)() = [] {};
  // The product's VAT law (0: none).
  int16_t (*productVATLaw)() = [] { return int16_t(0); };
  // The soft restart's steps: the idle tasks removed, the compile list set
  // up, the client files fetched (false) and the scripts compiled again
  // (nothing).
  void (*removeAllTasks)() = [] {};
  void (*setupCompList)() = [] {};
  bool (*downloadClientFiles)() = [] { return false; };
  void (*recompileFiles)(int flag) = [](int) {};

  // ---- The synchronisation rules of writes (sync) ----
  // Whether the synchronisation rules allow the action (kDbAction of
  // records/m4history.h); show: a refusal shows message 1758.
  bool (*actionPossible)(const FileDesc2* reg, int action, const void* stored, const void* image, bool show) =
      [](const FileDesc2*, int, const void*, const void*, bool) { return true; };
  // Whether mixed-mode synchronisation is on (with flag: only when the
  // current company is local).
  bool (*mixedModeSync)(bool flag) = [](bool) { return false; };
  // Asks for a synchronisation run (nothing).
  void (*setSyncWanted)(int status) = [](int) {};
  // Puts the named register under automatic synchronisation in the
  // thread's company (false: nothing done).
  bool (*addRegisterToAutoSync)(const std::string& name, int value) = [](const std::string&, int) {
    return false;
  };

  // ---- Imports, the text-backup form and attachments (impex) ----
  // Imports the file by the named import; false when it was not imported.
  bool (*do2Import)(const std::string& importName, const hstring& file, bool localOnly, bool showWindow) =
      [](const std::string&, const hstring&, bool, bool) { return false; };
  // The database sequence the text backup imported last recorded (its
  // "tbseqnr" line) into seq; false when it recorded none.
  bool (*importedBackupSequence)(int64_t* seq) = [](int64_t*) { return false; };
  // The path of a file of the installation's country folder; false when
  // there is none.
  bool (*findInstallationFile)(const hstring& name, hstring& full) = [](const hstring&, hstring&) { return false; };
  // Reads the records of a text in the import form one after the other
  // (blank lines between them passed over) and hands each to each; stops
  // at the end or at the first record that cannot be read.
  void (*eachRecordOfText)(FileDesc2* reg, const std::string& text, const std::function<void(record&)>& each) =
      [](FileDesc2*, const std::string&, const std::function<void(record&)>&) {};
  // Export files of the text-backup form over an open descriptor, which
  // the file owns (closed unused without an exporter); the thread's
  // current export file; disposing flushes and closes (false: not
  // written).
  ExpFile* (*newExpFile)(int fd) = [](int fd) -> ExpFile* {
    if (fd >= 0) ::close(fd);
    return nullptr;
  };
  bool (*disposeExpFile)(ExpFile* file) = [](ExpFile*) { return false; };
  void (*selectExpFile)(ExpFile* file) = [](ExpFile*) {};
  ExpFile* (*currentExpFile)() = []() -> ExpFile* { return nullptr; };
  // The lines written into the current export file: a record, a record
  // with its rows, the "seqnr" line, the register's tag line, the company
  // line and a line end.
  void (*registerOut)(FileDesc2* reg, const void* image) = [](FileDesc2*, const void*) {};
  bool (*outXRegister)(FileDesc2* reg, void* image) = [](FileDesc2*, void*) { return false; };
  void (*outSeqNr)(m4sequence seq) = [](m4sequence) {};
  void (*outFideTag)(FileDesc2* reg, char* tag) = [](FileDesc2*, char*) {};
  void (*outCompNr)(int16_t company) = [](int16_t) {};
  void (*expLineEnd)() = [] {};
  // An attachment's file: its bytes as a handle (null), written from
  // memory into a new or the given attachment record (false), its name and
  // its path (false when it is not there).
  handle_dummy_struct* (*localAttachToHandle)(const record& attachment, int32_t limit) =
      [](const record&, int32_t) -> handle_dummy_struct* { return nullptr; };
  bool (*localMemToAttach)(const void* data, int32_t length, record& attachment, const hstring& fileName) =
      [](const void*, int32_t, record&, const hstring&) { return false; };
  bool (*updateAttachment)(const void* data, int32_t length, record& attachment, const hstring& fileName) =
      [](const void*, int32_t, record&, const hstring&) { return false; };
  void (*getAttachName)(const record& attachment, hstring& name) = [](const record&, hstring&) {};
  bool (*findAttachmentFile)(const hstring& name, hstring& path) = [](const hstring&, hstring&) { return false; };

  // ---- A record's window data (links) ----
  // The link flags, comments and descriptions of a record's window, from
  // its server for a remote register (cleared: none); emptied; read from
  // a reply.
  void (*getRecordWindowData)(FileDesc2* reg, int company, const void* image, int flag, record_window_data* rwd) =
      [](FileDesc2*, int, const void*, int, record_window_data*) {};
  void (*clearRWD)(record_window_data* rwd) = [](record_window_data*) {};
  void (*readRWD)(mem_reader& reader, record_window_data* rwd) = [](mem_reader&, record_window_data*) {};
  // Whether the register keeps read flags (no), and a record's flag set
  // by an action (nothing).
  bool (*registerTracksReadFlag)(const FileDesc2* reg) = [](const FileDesc2*) { return false; };
  void (*setReadFlagGeneric)(const record& rec, int action) = [](const record&, int) {};

  // ---- Automatic synchronisation and clones (sync) ----
  // The live-sync switches (all off) and setting them (nothing).
  LiveSyncSwitches (*liveSyncSwitches)() = [] { return LiveSyncSwitches(); };
  void (*setLiveSyncSwitches)(const LiveSyncSwitches& switches) = [](const LiveSyncSwitches&) {};
  // Puts a block, or the register of a "PollRegWithSyncVc" row (server to
  // server), under automatic synchronisation (false: nothing done).
  bool (*addBlockToAutoSync)(const std::string& name, int value) = [](const std::string&, int) { return false; };
  bool (*addWhsRegisterToAutoSync)(const record& pollRow) = [](const record&) { return false; };
  // The sync task made when registers take part, and the count of what is
  // left to synchronise recounted (nothing).
  void (*createAutosyncTaskIfNeeded)() = [] {};
  void (*updateSyncLeftToDo)() = [] {};
  // Appends a journal entry for a clone of the protocol version (false:
  // it cannot be encoded).
  bool (*sendViJournalEntry)(std::vector<uint8_t>* area, const JournalEntry& entry, int protocol) =
      [](std::vector<uint8_t>*, const JournalEntry&, int) { return false; };

  // ---- Timed operations (startup) ----
  // A changed "BackupBlock" or "SyncOptionBlock" copied into the idle
  // state: the daily times, the background routine, the sync options.
  void (*setTimedOperations)(const BackupSettings* settings) = [](const BackupSettings*) {};
  void (*setQSLBackground)(const BackupSettings* settings) = [](const BackupSettings*) {};
  void (*setSyncOptions)(const SyncSettings* settings) = [](const SyncSettings*) {};
};

inline RecordsHooks gRecordsHooks;
