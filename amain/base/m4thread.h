// Threads and per-thread state.
//
// Every thread carries its own state item by item, each item under its own
// thread-specific key (created, without destructors, when the program is
// loaded, so that no access can come before them). Four items live with
// the layer that uses them most and are only reached here: the thread
// number (the allocator), the database descriptor, version and sector
// cache (the storage engine's D4Thread()) and the language tables (the
// case-folding layer's ThreadLangTables()). Items are read and
// written only by their own thread, without locks, through the GetThread…
// and SetThread… accessors below; what an item points to may be shared and
// is guarded by its owner. A key never set on a thread reads as zero there:
// false, 0 or null.
//
// Life of a thread:
//   main thread   m4_init_mm, set_thread_prio_high, InitThreads (Init and
//                 ismain true, InitThisThread(true)), later
//                 InitThreadLangTables with the global tables. It works on
//                 the main database version and never calls SetupDBThread.
//   created       m4thread_create → m4_thread_init: OsInitThread, Init,
//                 an allocator context, ismain false, gWn -1, gTn -100; the
//                 thread function calls InitThisThread (database threads:
//                 then SetupDBThread, and per job PrepareThreadQslForNewJob
//                 / FinishThreadQslJob, engine/d4thread.h and
//                 accounting/m4areas.h), UnInitThisThread at its end; then
//                 OsDeInitThread and the allocator context is retired.
//   platform      a thread the platform started calls InitThreadIfNeeded
//                 when it enters the core and mm_shutdown_this_thread when
//                 it leaves; it has none of InitThisThread's items.
//
// Accessor patterns:
//   value   the key holds the value; the getter cuts it to the item's type
//           (a flag reads its low byte, a short its low 16 bits,
//           sign-extended), so setters take the wider int.
//   cell    the key holds a small allocator block with the value; getters
//           of a thread without the cell return the item's blank (-1).
//   string  the key holds an hstring; set from an hstring (nothing when it
//           is the item's own buffer) or a C string; a getter taking an
//           hstring copies the item out, one ending in Ref returns it.
//   handle  the key holds a handle; set frees the stored one (unless null
//           or the not-loaded marker -1) and stores a copy of the given one.
//   record  the key holds a record made by InitThisThread; the getter
//           returns it, null where the thread has none.
// Cells, strings and records that a setter or a Ref getter needs on a
// thread that has none are made on the spot.
#pragma once

#include <cstdint>

#include "base/m4slot.h"

class hstring;
class stringhash;
struct handle_dummy_struct;
struct idle_task;
struct glExecType;
struct glExecAreasType;
struct DataBaseVersionType;
struct DiskCache;
struct LangStructType;
struct m4LangState;
struct langtables_t;
struct glDoc2Type;
struct m4session;
struct cookie;
struct m4_thread_entry;

// Types of other layers carried by per-thread items; each is a 32-bit
// value there.
enum ctDefs : int;            // the device definitions are compiled for
enum kBackupVerbosity : int;  // detail of text backups
enum kWebEncoding : int;      // the transfer encoding of a web reply
enum kHttpStatus : int;       // an HTTP status code, the number itself
using socket_ref = int32_t;   // the index of a socket slot, -1 none

// ---- Threads ----

// The entry of every created thread, run on the new thread with the record
// made by m4thread_create (platform/osthread.h): sets the thread up, runs the
// function, releases the thread's allocator context and deletes the
// record. Returns the function's result.
int m4_thread_init(m4_thread_entry* entry);

// Once, on the main thread, right after m4_init_mm: Init and ismain true,
// then InitThisThread(true). Later calls do nothing.
void InitThreads();
// Sets the Init item.
void InitThreadTLS();
// A thread started by the platform that enters the core: on its first
// call sets Init, gives the thread an allocator context, marks it as not
// the main thread and returns true; false on every later call.
bool InitThreadIfNeeded();
// Creates the calling thread's items with their defaults. A database
// thread also gets its disk-cache record, a cleared block-cache table and
// the per-company block flags. REQUIRES: the thread has an allocator
// context.
void InitThisThread(bool database_thread);
// Frees what InitThisThread made for a database thread (screen-text
// handle, company name, disk cache, block-cache table, slot cell) right
// before the thread ends; the other items are left.
void UnInitThisThread();
// Per-thread items of higher layers (the storage engine's descriptor,
// cache and version, ...), which base keeps no knowledge of: init runs at
// the end of InitThisThread with its argument, exit at the start of
// UnInitThisThread, each in the order of registration. Either may be null.
// Registered at start-up before InitThreads; a pair registered again is
// not added twice. At most 16 pairs.
void AddThreadHooks(void (*init)(bool database_thread), void (*exit)());

// Scheduling: the main thread runs at the normal priority, the HTTP,
// script and database-copy threads lower themselves. Best effort through
// the thread's nice value; the I/O hints do nothing on this platform.
void set_thread_prio_high();
void set_thread_prio_low();
void set_thread_io_prio_low();
void set_thread_io_prio_dbcopy();

// ---- Thread identity and role ----

// The small thread number: the allocator context index, set by the
// allocator when the thread gets its context; 0 on the main thread, -1 on
// a thread without a context.
void SetThreadID(int id);
int GetThreadID();
// True on the thread that holds allocator context 0, which the main thread
// takes first and keeps for the whole run; usable before InitThreads.
bool IsMainThread();
void SetThreadIsMain(int is_main);
// The ismain item: true only on the thread that ran InitThreads.
bool ThisIsMainThread();
void SetThreadCurrentTask(idle_task* task);
idle_task* GetThreadCurrentTask();
// Nesting of client requests in progress (a byte).
void SetThreadSendLevel(int level);
unsigned char GetThreadSendLevel();
void SetThreadACLevel(int level);
int16_t GetThreadACLevel();
void SetThreadMessageWn(int wn);
int16_t GetThreadMessageWn();
// Current window and page numbers: -1 and -100 on a created thread, 0 on
// the main thread.
void SetThreadgWn(int wn);
int16_t GetThreadgWn();
void SetThreadgTn(int tn);
int16_t GetThreadgTn();

// ---- Company, session, script and database ----

// -1 when the thread works in no company.
void SetThreadCompno(int compno);
int GetThreadCompno();
// The 256-byte company-name buffer, a length-byte string; null on a thread
// without it. Set from a length-byte string or a C string (cut to 255
// bytes).
unsigned char* GetThreadCompanyName();
void SetThreadCompanyName(const unsigned char* name);
void SetThreadCompanyName(const char* name);
void SetThreadSlotno(m4_slot_id slot);
m4_slot_id GetThreadSlotno();
// The session whose access rights bound what the thread's database reads
// and writes do while a script routine runs on that session's word (a
// remote call a client made); the blank slot while none does, when the
// thread's own work passes every access check.
void SetThreadRightsSlot(m4_slot_id slot);
m4_slot_id GetThreadRightsSlot();
// Each read or write the rights slot's access refused on this thread is
// counted: a run on a session's word (a report) that met one tells the
// session it may not run it, rather than answering what was left.
void NoteThreadRightsRefusal();
int32_t ThreadRightsRefusals();
// Whether the thread's report was stopped by a refusal (a scope with
// stopReport met one): what it would still send is not sent.
bool ThreadReportStoppedForRights();
// Runs what follows on the session's word: the thread's rights slot is
// the slot for the scope's life (the blank slot leaves full access), and
// the refusals counted start from none; both come back at its end. With
// stopReport the first refusal also cancels the thread's report: what it
// would go on to show is not what the session asked for.
class ThreadRightsScope {
 public:
  explicit ThreadRightsScope(m4_slot_id slot, bool stopReport = false);
  ~ThreadRightsScope();
  ThreadRightsScope(const ThreadRightsScope&) = delete;
  ThreadRightsScope& operator=(const ThreadRightsScope&) = delete;
  // The refusals counted since the scope began.
  int32_t refusals() const;

 private:
  m4_slot_id saved_;
  int32_t savedRefusals_;
  bool savedStop_;
};
void SetThreadExec(glExecType* exec);
// The execution context's cell, read inline: every script run and native
// call-in asks it, and a call costs more than the load. Constant-
// initialised, so that a read has no initialisation check.
namespace thread_exec_detail {
extern constinit thread_local glExecType* t_exec;
}  // namespace thread_exec_detail
inline glExecType* GetThreadExec() { return thread_exec_detail::t_exec; }
// The database version, descriptor and sector cache are the storage
// engine's per-thread items (engine/d4thread.h).
// The block-cache table: 1024 chain heads; null on a thread that is not a
// database thread.
constexpr int kThreadBlockHashSize = 1024;
void** GetThreadBlockHash();
// One flag byte per company number 0..199; null on a thread that is not a
// database thread.
constexpr int kThreadCompanyFlags = 200;
unsigned char* GetThreadCYBlockFound();
void SetThreadRepCancel(int cancel);
bool GetThreadRepCancel();
void SetThreadCompileType(ctDefs type);
ctDefs GetThreadCompileType();
// 1 on a thread that ran InitThisThread.
void SetThreadBackupVerbosity(kBackupVerbosity verbosity);
kBackupVerbosity GetThreadBackupVerbosity();
// The screen-text handle cell: Hp replaces the cell pointer itself, H
// writes into the cell; DisposeThreadScrTxtH frees the handle unless null
// or -1 and clears the cell.
void SetThreadScrTxtHp(handle_dummy_struct** cell);
void SetThreadScrTxtH(handle_dummy_struct* h);
handle_dummy_struct** GetThreadScrTxtHp();
handle_dummy_struct* GetThreadScrTxtH();
void DisposeThreadScrTxtH();
// The document-layout work record (cleared, kThreadGlDocBytes bytes).
constexpr int kThreadGlDocBytes = 640;
glDoc2Type* GetThreadGlDoc();
void SetThreadWaterMark(int mark);
int GetThreadWaterMark();
void SetThreadWaterMarkPgMode(int mode);
int GetThreadWaterMarkPgMode();
// The code-page map of the thread's XML parser, null none.
void SetThreadXMLParserCodepage(const void* map);
const void* GetThreadXMLParserCodepage();

// ---- Language ----

void SetThreadLangStruct(LangStructType* lang);
LangStructType* GetThreadLangStruct();
void SetThreadCurLangStruct(LangStructType* lang);
LangStructType* GetThreadCurLangStruct();
// The thread's language-state record, cleared when made.
m4LangState* GetThreadLangstate();
void SetThreadNoLangStateRestore(int flag);
bool GetThreadNoLangStateRestore();
// The language tables that case folding and collation use on this thread.
void InitThreadLangTables(langtables_t* tables);
langtables_t* GetThreadLangTables();

// ---- Export, import and archives ----

// File numbers, -1 (none) on a thread without the cell.
void SetThreadExportFile(int file);
int GetThreadExportFile();
void SetThreadImportFile(int file);
int GetThreadImportFile();
int* GetThreadImportFilep();
void SetThreadSystemExport(int flag);
bool GetThreadSystemExport();
void SetThreadIsExporting(int flag);
bool GetThreadIsExporting();
void SetThreadExportingHistory(int flag);
bool GetThreadExportingHistory();
// The table of tags already exported in a company text backup (an
// hhash<boolobj, hstring>), null none.
void SetThreadTagExportedFlagHash(void* table);
void* GetThreadTagExportedFlagHash();
void SetThreadFileOnServer(int flag);
bool GetThreadFileOnServer();
void SetThreadPlainArchiveFlag(int flag);
bool GetThreadPlainArchiveFlag();
hstring& GetThreadTypsRef();
hstring& GetThreadPrevTypsRef();
hstring& GetThreadBKAddrRef();

// ---- Web request being served ----

void SetThreadCurrentWebSession(m4session* session);
m4session* GetThreadCurrentWebSession();
void SetThreadTreatingWebMessage(int flag);
bool GetThreadTreatingWebMessage();
void SetThreadHTTPSocket(socket_ref socket);
socket_ref GetThreadHTTPSocket();
void SetThreadHTTPTransEncChunkf(int flag);
bool GetThreadHTTPTransEncChunkf();
void SetThreadHTTPOutputFormatf(int flag);
bool GetThreadHTTPOutputFormatf();
void SetThreadWebParamArea(char* text);
char* GetThreadWebParamArea();
void SetThreadCurAreaSize(int size);
int GetThreadCurAreaSize();
void SetThreadWebCookiesp(stringhash* cookies);
stringhash* GetThreadWebCookiesp();
void SetThreadCookiesToSet(cookie* cookies);
cookie* GetThreadCookiesToSet();
void SetThreadContentAlreadySent(int flag);
bool GetThreadContentAlreadySent();
void SetThreadHTTPVersion(int version);
int16_t GetThreadHTTPVersion();
void SetThreadHTTPMode(int mode);
int16_t GetThreadHTTPMode();
void SetThreadWebFormatLevel(int level);
int GetThreadWebFormatLevel();
void SetThreadWebFormatLine(int flag);
bool GetThreadWebFormatLine();
void SetThreadWebFormatLastWasTag(int flag);
bool GetThreadWebFormatLastWasTag();
void SetThreadEncodeAsJSON(int flag);
bool GetThreadEncodeAsJSON();
void SetThreadWebArgs(const hstring& args);
void SetThreadWebArgs(const char* args);
hstring& GetThreadWebArgsRef();
void SetThreadWebHeaders(const hstring& headers);
void SetThreadWebHeaders(const char* headers);
void GetThreadWebHeaders(hstring& out);
hstring& GetThreadWebHeadersRef();
void SetThreadWebPostData(handle_dummy_struct* data);
handle_dummy_struct* GetThreadWebPostData();
void SetThreadWebPostDataCt(const hstring& type);
void SetThreadWebPostDataCt(const char* type);
void GetThreadWebPostDataCt(hstring& out);
void SetThreadWebRawPostData(handle_dummy_struct* data);
handle_dummy_struct* GetThreadWebRawPostData();
void SetThreadWebHeaderData(handle_dummy_struct* data);
handle_dummy_struct* GetThreadWebHeaderData();
void SetThreadHTTPCtType(const hstring& type);
void SetThreadHTTPCtType(const char* type);
void GetThreadHTTPCtType(hstring& out);
hstring& GetThreadHTTPCtTypeRef();
void SetThreadHTTPCtDisp(const hstring& disposition);
void SetThreadHTTPCtDisp(const char* disposition);
void GetThreadHTTPCtDisp(hstring& out);
void SetThreadHTTPRedirect(const hstring& target);
void SetThreadHTTPRedirect(const char* target);
hstring& GetThreadHTTPRedirectRef();
hstring& GetThreadWebHostRef();
void GetThreadWebAgent(hstring& out);
hstring& GetThreadWebAgentRef();
hstring& GetThreadWebRefererRef();
void SetThreadWebMethod(const hstring& method);
void SetThreadWebMethod(const char* method);
hstring& GetThreadWebMethodRef();
void SetThreadWebSecureMode(int flag);
bool GetThreadWebSecureMode();
// The first three languages the request accepts, each a length-byte string
// of at most 21 bytes.
struct ThreadWebLangs {
  unsigned char lang[3][22];
};
ThreadWebLangs* GetThreadWebLangs();
void SetThreadWebEncoding(kWebEncoding encoding);
kWebEncoding GetThreadWebEncoding();
void SetThreadHTTPRedirectStatus(kHttpStatus status);
kHttpStatus GetThreadHTTPRedirectStatus();
void SetThreadHTTPResponseStatus(kHttpStatus status);
kHttpStatus GetThreadHTTPResponseStatus();
// The web debug file number cell (-1 none).
int* GetThreadWebDebugFilep();
