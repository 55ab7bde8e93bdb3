// Threads, their set-up and the per-thread items; the patterns of the
// accessors are described in m4thread.h.
#include "base/m4thread.h"
#include "base/m4threadrun.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <new>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4dynlib.h"
#include "base/m4fatal.h"
#include "base/m4hand.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "platform/osthread.h"

// The per-thread items, by name.
#define M4_THREAD_ITEMS(X)                                                                     \
  X(Init) X(ismain) X(CurrentTask) X(SendLevel) X(ACLevel) X(MessageWn) X(gWn) X(gTn)           \
  X(CompanyName) X(slot) X(BlockHash) X(CYBlockFound) X(RepCancel)                              \
  X(BackupVerbosity) X(ScrTxtH) X(GlDoc) X(WaterMark) X(WaterMarkPgMode)                        \
  X(XMLParserCodepage) X(LangStruct) X(CurLangStruct) X(Langstate)                              \
  X(ExportFile) X(ImportFile) X(SystemExport) X(IsExporting) X(ExportingHistory)                \
  X(TagExportedFlagHash) X(FileOnServer) X(PlainArchiveFlag) X(Typs) X(PrevTyps) X(BKAddr)      \
  X(CurrentWebSession) X(TreatingWebMessage) X(HTTPSocket) X(HTTPTransEncChunkf)                \
  X(HTTPOutputFormatf) X(WebParamArea) X(CurAreaSize) X(WebCookiesp) X(CookiesToSet)            \
  X(ContentAlreadySent) X(HTTPVersion) X(HTTPMode) X(WebFormatLevel) X(WebFormatLine)           \
  X(WebFormatLastWasTag) X(EncodeAsJSON) X(WebArgs) X(WebHeaders) X(WebPostData)                \
  X(WebPostDataCt) X(WebRawPostData) X(WebHeaderData) X(HTTPCtType) X(HTTPCtDisp)               \
  X(HTTPRedirect) X(WebHost) X(WebAgent) X(WebReferer) X(WebMethod) X(WebSecureMode)            \
  X(WebLangs) X(WebEncoding) X(HTTPRedirectStatus) X(HTTPResponseStatus) X(WebDebugFile)

// The items every script run reads and writes back (the company, the
// execution context, the compile type, the language-state flag) are plain
// thread-local values: a call-in reads each twice, and a key look-up costs
// a call where these cost one load. The three a run saves and puts back
// are read inline by the run (base/m4threadrun.h).
namespace thread_run_detail {
constinit thread_local intptr_t t_compno = 0;
constinit thread_local intptr_t t_compileType = 0;
constinit thread_local intptr_t t_noLangStateRestore = 0;
}  // namespace thread_run_detail
using thread_run_detail::t_compileType;
using thread_run_detail::t_compno;
using thread_run_detail::t_noLangStateRestore;
namespace thread_exec_detail {
constinit thread_local glExecType* t_exec = nullptr;
}  // namespace thread_exec_detail
using thread_exec_detail::t_exec;

// Each item is a slot of one thread-local array, its index named after the
// item. The slots are thread-local storage of the program itself, so an
// item costs one load, every thread (ours or a library's) has them zeroed
// from its start, and a thread that ends leaves nothing behind: the C
// library's own keys would take a block per thread past its first 32 keys,
// and that block outlives the thread's last step, so a program that quits
// while a worker is in its exit saw it reported as lost.
namespace {

enum item_key : int {
#define M4_ITEM_INDEX(name) item_##name,
  M4_THREAD_ITEMS(M4_ITEM_INDEX)
#undef M4_ITEM_INDEX
  kThreadItemCount
};

thread_local void* t_items[kThreadItemCount];

// ---- The five patterns ----

inline void* raw(item_key key) { return t_items[key]; }
inline void put(item_key key, const void* value) { t_items[key] = const_cast<void*>(value); }

inline intptr_t value_of(item_key key) { return reinterpret_cast<intptr_t>(raw(key)); }
inline void set_value(item_key key, intptr_t value) { put(key, reinterpret_cast<void*>(value)); }
inline bool flag_of(item_key key) { return uint8_t(value_of(key)) != 0; }
inline int16_t short_of(item_key key) { return int16_t(value_of(key)); }
template <class T>
inline T* pointer_of(item_key key) {
  return static_cast<T*>(raw(key));
}

void* cleared_block(int bytes) {
  void* p = m4malloc(bytes);
  std::memset(p, 0, size_t(bytes));
  return p;
}

// A 4-byte cell holding a value whose blank is -1.
int32_t* make_cell(item_key key, int32_t value) {
  auto* cell = static_cast<int32_t*>(m4malloc(4));
  *cell = value;
  put(key, cell);
  return cell;
}
inline int32_t cell_of(item_key key) {
  auto* cell = pointer_of<int32_t>(key);
  return cell ? *cell : -1;
}
inline int32_t* cell(item_key key) {
  auto* existing = pointer_of<int32_t>(key);
  return existing ? existing : make_cell(key, -1);
}

hstring* make_string(item_key key) {
  auto* s = new (m4malloc(int(sizeof(hstring)))) hstring();
  put(key, s);
  return s;
}
inline hstring& string_item(item_key key) {
  auto* s = pointer_of<hstring>(key);
  return s ? *s : *make_string(key);
}
// Assignment keeps the item as it is when the source is the item's own
// buffer, and resizes the item's block in place where it can.
void set_string(item_key key, const hstring& value) { string_item(key) = value; }
void set_string(item_key key, const char* value) { string_item(key).copyc(value); }
void get_string(item_key key, hstring& out) {
  auto* s = pointer_of<hstring>(key);
  if (s) {
    out = *s;
  } else {
    out = hstring();
  }
}

inline bool is_handle(const handle_dummy_struct* h) {
  return h && h != reinterpret_cast<const handle_dummy_struct*>(-1);
}
void set_handle(item_key key, handle_dummy_struct* h) {
  // The copy is made before the old handle goes, so that setting the
  // item's own handle again keeps its bytes.
  handle_dummy_struct* copy = is_handle(h) ? DupM4Handle(h) : nullptr;
  auto* old = pointer_of<handle_dummy_struct>(key);
  put(key, copy);
  if (is_handle(old)) m4free(old);
}

template <class T>
T* record(item_key key, int bytes) {
  auto* existing = pointer_of<T>(key);
  if (existing) return existing;
  auto* made = static_cast<T*>(cleared_block(bytes));
  put(key, made);
  return made;
}

void free_item(item_key key) {
  m4free(raw(key));
  put(key, nullptr);
}

// ---- Hooks of higher layers ----

struct ThreadHooks {
  void (*init)(bool database_thread);
  void (*exit)();
};
constexpr int kMaxThreadHooks = 16;
ThreadHooks g_hooks[kMaxThreadHooks];
std::atomic<int> g_hookCount{0};

}  // namespace

// ---- Threads ----

int m4_thread_init(m4_thread_entry* entry) {
  void* token = OsInitThread();
  InitThreadTLS();
  init_thread_mm();
  SetThreadIsMain(false);
  SetThreadgWn(-1);
  SetThreadgTn(-100);
  int result = entry->fn(entry->arg);
  M4ReleaseThreadCrypto();
  OsDeInitThread(token);
  mm_shutdown_this_thread();
  delete entry;
  return result;
}

void InitThreads() {
  static bool done = false;
  if (done) return;
  done = true;
  InitThreadTLS();
  SetThreadIsMain(true);
  InitThisThread(true);
}

void InitThreadTLS() { set_value(item_Init, 1); }

bool InitThreadIfNeeded() {
  if (flag_of(item_Init)) return false;
  InitThreadTLS();
  init_thread_mm();
  SetThreadIsMain(false);
  return true;
}

void AddThreadHooks(void (*init)(bool database_thread), void (*exit)()) {
  int n = g_hookCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; i++) {
    if (g_hooks[i].init == init && g_hooks[i].exit == exit) return;
  }
  if (n == kMaxThreadHooks) M4Fatal("too many thread hooks");
  g_hooks[n] = {init, exit};
  g_hookCount.store(n + 1, std::memory_order_release);
}

void InitThisThread(bool database_thread) {
  SetThreadCompno(-1);
  make_cell(item_slot, BlankSlotId());
  make_cell(item_ExportFile, -1);
  make_cell(item_ImportFile, -1);
  SetThreadRepCancel(false);
  SetThreadExec(nullptr);
  put(item_CompanyName, cleared_block(256));
  // The main thread works on the global tables; every other thread gets
  // its own copy of them.
  if (!ThisIsMainThread()) (void)ThreadLangTables();
  if (database_thread) {
    put(item_BlockHash, cleared_block(int(sizeof(void*)) * kThreadBlockHashSize));
    put(item_CYBlockFound, cleared_block(kThreadCompanyFlags));
  }
  auto* state = static_cast<m4LangState*>(m4malloc(int(sizeof(m4LangState))));
  ClearLangState(state);
  put(item_Langstate, state);
  auto* scr = static_cast<handle_dummy_struct**>(m4malloc(int(sizeof(handle_dummy_struct*))));
  *scr = nullptr;
  put(item_ScrTxtH, scr);
  put(item_GlDoc, cleared_block(kThreadGlDocBytes));
  make_cell(item_HTTPSocket, -1);
  for (item_key key : {item_WebArgs, item_WebHeaders, item_WebPostDataCt, item_HTTPCtType,
                            item_HTTPCtDisp, item_WebHost, item_HTTPRedirect}) {
    make_string(key);
  }
  SetThreadCurrentWebSession(nullptr);
  SetThreadSendLevel(0);
  SetThreadCurrentTask(nullptr);
  SetThreadTagExportedFlagHash(nullptr);
  set_value(item_BackupVerbosity, 1);
  make_string(item_WebAgent);
  make_string(item_WebReferer);
  SetThreadWebSecureMode(false);
  SetThreadExportingHistory(false);
  SetThreadFileOnServer(false);
  for (item_key key : {item_Typs, item_PrevTyps, item_BKAddr, item_WebMethod}) make_string(key);
  put(item_WebLangs, cleared_block(int(sizeof(ThreadWebLangs))));
  set_value(item_HTTPRedirectStatus, 0);
  set_value(item_HTTPResponseStatus, 0);
  make_cell(item_WebDebugFile, -1);
  t_compileType = 0;
  const int hooks = g_hookCount.load(std::memory_order_acquire);
  for (int i = 0; i < hooks; i++) {
    if (g_hooks[i].init) g_hooks[i].init(database_thread);
  }
}

void UnInitThisThread() {
  const int hooks = g_hookCount.load(std::memory_order_acquire);
  for (int i = 0; i < hooks; i++) {
    if (g_hooks[i].exit) g_hooks[i].exit();
  }
  DisposeThreadScrTxtH();
  free_item(item_ScrTxtH);
  free_item(item_CompanyName);
  // The block cache's entries are emptied by the record layer's
  // ClearBlockCache before the thread ends; here the table goes.
  free_item(item_BlockHash);
  free_item(item_slot);
}


// Linux gives normal threads one scheduling priority; the nice value of
// the thread stands in for it. Raising it back needs a privilege the
// program usually lacks, which leaves the thread where it was.
void set_thread_prio_high() { (void)setpriority(PRIO_PROCESS, id_t(gettid()), 0); }

void set_thread_prio_low() { (void)setpriority(PRIO_PROCESS, id_t(gettid()), 19); }

void set_thread_io_prio_low() {}

void set_thread_io_prio_dbcopy() {}

// ---- Thread identity and role ----

namespace {
// Set by the allocator before the keys are of use to it; -1 until then.
thread_local int t_thread_id = -1;
}  // namespace

void SetThreadID(int id) { t_thread_id = id; }
int GetThreadID() { return t_thread_id; }
bool IsMainThread() { return t_thread_id == 0; }
void SetThreadIsMain(int is_main) { set_value(item_ismain, is_main); }
bool ThisIsMainThread() { return flag_of(item_ismain); }
void SetThreadCurrentTask(idle_task* task) { put(item_CurrentTask, task); }
idle_task* GetThreadCurrentTask() { return pointer_of<idle_task>(item_CurrentTask); }
void SetThreadSendLevel(int level) { set_value(item_SendLevel, level); }
unsigned char GetThreadSendLevel() { return uint8_t(value_of(item_SendLevel)); }
void SetThreadACLevel(int level) { set_value(item_ACLevel, level); }
int16_t GetThreadACLevel() { return short_of(item_ACLevel); }
void SetThreadMessageWn(int wn) { set_value(item_MessageWn, wn); }
int16_t GetThreadMessageWn() { return short_of(item_MessageWn); }
void SetThreadgWn(int wn) { set_value(item_gWn, wn); }
int16_t GetThreadgWn() { return short_of(item_gWn); }
void SetThreadgTn(int tn) { set_value(item_gTn, tn); }
int16_t GetThreadgTn() { return short_of(item_gTn); }

// ---- Company, session, script and database ----

void SetThreadCompno(int compno) { t_compno = compno; }
int GetThreadCompno() { return int(t_compno); }
unsigned char* GetThreadCompanyName() { return pointer_of<unsigned char>(item_CompanyName); }
void SetThreadCompanyName(const unsigned char* name) {
  auto* buffer = record<unsigned char>(item_CompanyName, 256);
  std::memmove(buffer, name, size_t(name[0]) + 1);
}
void SetThreadCompanyName(const char* name) {
  auto* buffer = record<unsigned char>(item_CompanyName, 256);
  size_t n = name ? strnlen(name, 255) : 0;
  if (n) std::memmove(buffer + 1, name, n);
  buffer[0] = uint8_t(n);
}
void SetThreadSlotno(m4_slot_id slot) { *cell(item_slot) = slot; }
m4_slot_id GetThreadSlotno() { return cell_of(item_slot); }
namespace {
thread_local m4_slot_id t_rightsSlot = BlankSlotId();
}  // namespace
void SetThreadRightsSlot(m4_slot_id slot) { t_rightsSlot = slot; }
m4_slot_id GetThreadRightsSlot() { return t_rightsSlot; }
namespace {
thread_local int32_t t_rightsRefusals = 0;
thread_local bool t_rightsStopReport = false;
}  // namespace
void NoteThreadRightsRefusal() {
  t_rightsRefusals++;
  if (t_rightsStopReport) SetThreadRepCancel(1);
}
int32_t ThreadRightsRefusals() { return t_rightsRefusals; }
bool ThreadReportStoppedForRights() { return t_rightsStopReport && t_rightsRefusals > 0; }
ThreadRightsScope::ThreadRightsScope(m4_slot_id slot, bool stopReport)
    : saved_(t_rightsSlot), savedRefusals_(t_rightsRefusals), savedStop_(t_rightsStopReport) {
  t_rightsSlot = slot;
  t_rightsRefusals = 0;
  t_rightsStopReport = stopReport;
}
ThreadRightsScope::~ThreadRightsScope() {
  t_rightsSlot = saved_;
  t_rightsRefusals += savedRefusals_;
  t_rightsStopReport = savedStop_;
}
int32_t ThreadRightsScope::refusals() const { return t_rightsRefusals; }
void SetThreadExec(glExecType* exec) { t_exec = exec; }
void** GetThreadBlockHash() { return pointer_of<void*>(item_BlockHash); }
unsigned char* GetThreadCYBlockFound() { return pointer_of<unsigned char>(item_CYBlockFound); }
void SetThreadRepCancel(int cancel) { set_value(item_RepCancel, cancel); }
bool GetThreadRepCancel() { return flag_of(item_RepCancel); }
void SetThreadCompileType(ctDefs type) { t_compileType = type; }
ctDefs GetThreadCompileType() { return ctDefs(int32_t(t_compileType)); }
void SetThreadBackupVerbosity(kBackupVerbosity verbosity) { set_value(item_BackupVerbosity, verbosity); }
kBackupVerbosity GetThreadBackupVerbosity() { return kBackupVerbosity(int32_t(value_of(item_BackupVerbosity))); }
void SetThreadScrTxtHp(handle_dummy_struct** cell) { put(item_ScrTxtH, cell); }
void SetThreadScrTxtH(handle_dummy_struct* h) {
  auto* cell = pointer_of<handle_dummy_struct*>(item_ScrTxtH);
  if (!cell) {
    cell = static_cast<handle_dummy_struct**>(m4malloc(int(sizeof(handle_dummy_struct*))));
    put(item_ScrTxtH, cell);
  }
  *cell = h;
}
handle_dummy_struct** GetThreadScrTxtHp() { return pointer_of<handle_dummy_struct*>(item_ScrTxtH); }
handle_dummy_struct* GetThreadScrTxtH() {
  auto* cell = pointer_of<handle_dummy_struct*>(item_ScrTxtH);
  return cell ? *cell : nullptr;
}
void DisposeThreadScrTxtH() {
  auto* cell = pointer_of<handle_dummy_struct*>(item_ScrTxtH);
  if (!cell) return;
  if (is_handle(*cell)) m4free(*cell);
  *cell = nullptr;
}
glDoc2Type* GetThreadGlDoc() { return pointer_of<glDoc2Type>(item_GlDoc); }
void SetThreadWaterMark(int mark) { set_value(item_WaterMark, mark); }
int GetThreadWaterMark() { return int(value_of(item_WaterMark)); }
void SetThreadWaterMarkPgMode(int mode) { set_value(item_WaterMarkPgMode, mode); }
int GetThreadWaterMarkPgMode() { return int(value_of(item_WaterMarkPgMode)); }
void SetThreadXMLParserCodepage(const void* map) { put(item_XMLParserCodepage, map); }
const void* GetThreadXMLParserCodepage() { return raw(item_XMLParserCodepage); }

// ---- Language ----

void SetThreadLangStruct(LangStructType* lang) { put(item_LangStruct, lang); }
LangStructType* GetThreadLangStruct() { return pointer_of<LangStructType>(item_LangStruct); }
void SetThreadCurLangStruct(LangStructType* lang) { put(item_CurLangStruct, lang); }
LangStructType* GetThreadCurLangStruct() { return pointer_of<LangStructType>(item_CurLangStruct); }
m4LangState* GetThreadLangstate() { return pointer_of<m4LangState>(item_Langstate); }
void SetThreadNoLangStateRestore(int flag) { t_noLangStateRestore = flag; }
bool GetThreadNoLangStateRestore() { return uint8_t(t_noLangStateRestore) != 0; }
// The language tables are kept by the case-folding layer (m4lang.h): the
// global record's on the main thread, a copy of them on every other one.
void InitThreadLangTables(langtables_t* tables) {
  langtables_t* own = ThreadLangTables();
  if (own && tables && own != tables) *own = *tables;
}
langtables_t* GetThreadLangTables() { return ThreadLangTables(); }

// ---- Export, import and archives ----

void SetThreadExportFile(int file) { *cell(item_ExportFile) = file; }
int GetThreadExportFile() { return cell_of(item_ExportFile); }
void SetThreadImportFile(int file) { *cell(item_ImportFile) = file; }
int GetThreadImportFile() { return cell_of(item_ImportFile); }
int* GetThreadImportFilep() { return cell(item_ImportFile); }
void SetThreadSystemExport(int flag) { set_value(item_SystemExport, flag); }
bool GetThreadSystemExport() { return flag_of(item_SystemExport); }
void SetThreadIsExporting(int flag) { set_value(item_IsExporting, flag); }
bool GetThreadIsExporting() { return flag_of(item_IsExporting); }
void SetThreadExportingHistory(int flag) { set_value(item_ExportingHistory, flag); }
bool GetThreadExportingHistory() { return flag_of(item_ExportingHistory); }
void SetThreadTagExportedFlagHash(void* table) { put(item_TagExportedFlagHash, table); }
void* GetThreadTagExportedFlagHash() { return raw(item_TagExportedFlagHash); }
void SetThreadFileOnServer(int flag) { set_value(item_FileOnServer, flag); }
bool GetThreadFileOnServer() { return flag_of(item_FileOnServer); }
void SetThreadPlainArchiveFlag(int flag) { set_value(item_PlainArchiveFlag, flag); }
bool GetThreadPlainArchiveFlag() { return flag_of(item_PlainArchiveFlag); }
hstring& GetThreadTypsRef() { return string_item(item_Typs); }
hstring& GetThreadPrevTypsRef() { return string_item(item_PrevTyps); }
hstring& GetThreadBKAddrRef() { return string_item(item_BKAddr); }

// ---- Web request being served ----

void SetThreadCurrentWebSession(m4session* session) { put(item_CurrentWebSession, session); }
m4session* GetThreadCurrentWebSession() { return pointer_of<m4session>(item_CurrentWebSession); }
void SetThreadTreatingWebMessage(int flag) { set_value(item_TreatingWebMessage, flag); }
bool GetThreadTreatingWebMessage() { return flag_of(item_TreatingWebMessage); }
void SetThreadHTTPSocket(socket_ref socket) { *cell(item_HTTPSocket) = socket; }
socket_ref GetThreadHTTPSocket() { return cell_of(item_HTTPSocket); }
void SetThreadHTTPTransEncChunkf(int flag) { set_value(item_HTTPTransEncChunkf, flag); }
bool GetThreadHTTPTransEncChunkf() { return flag_of(item_HTTPTransEncChunkf); }
void SetThreadHTTPOutputFormatf(int flag) { set_value(item_HTTPOutputFormatf, flag); }
bool GetThreadHTTPOutputFormatf() { return flag_of(item_HTTPOutputFormatf); }
void SetThreadWebParamArea(char* text) { put(item_WebParamArea, text); }
char* GetThreadWebParamArea() { return pointer_of<char>(item_WebParamArea); }
void SetThreadCurAreaSize(int size) { set_value(item_CurAreaSize, size); }
int GetThreadCurAreaSize() { return int(value_of(item_CurAreaSize)); }
void SetThreadWebCookiesp(stringhash* cookies) { put(item_WebCookiesp, cookies); }
stringhash* GetThreadWebCookiesp() { return pointer_of<stringhash>(item_WebCookiesp); }
void SetThreadCookiesToSet(cookie* cookies) { put(item_CookiesToSet, cookies); }
cookie* GetThreadCookiesToSet() { return pointer_of<cookie>(item_CookiesToSet); }
void SetThreadContentAlreadySent(int flag) { set_value(item_ContentAlreadySent, flag); }
bool GetThreadContentAlreadySent() { return flag_of(item_ContentAlreadySent); }
void SetThreadHTTPVersion(int version) { set_value(item_HTTPVersion, version); }
int16_t GetThreadHTTPVersion() { return short_of(item_HTTPVersion); }
void SetThreadHTTPMode(int mode) { set_value(item_HTTPMode, mode); }
int16_t GetThreadHTTPMode() { return short_of(item_HTTPMode); }
void SetThreadWebFormatLevel(int level) { set_value(item_WebFormatLevel, level); }
int GetThreadWebFormatLevel() { return int(value_of(item_WebFormatLevel)); }
void SetThreadWebFormatLine(int flag) { set_value(item_WebFormatLine, flag); }
bool GetThreadWebFormatLine() { return flag_of(item_WebFormatLine); }
void SetThreadWebFormatLastWasTag(int flag) { set_value(item_WebFormatLastWasTag, flag); }
bool GetThreadWebFormatLastWasTag() { return flag_of(item_WebFormatLastWasTag); }
void SetThreadEncodeAsJSON(int flag) { set_value(item_EncodeAsJSON, flag); }
bool GetThreadEncodeAsJSON() { return flag_of(item_EncodeAsJSON); }
void SetThreadWebArgs(const hstring& args) { set_string(item_WebArgs, args); }
void SetThreadWebArgs(const char* args) { set_string(item_WebArgs, args); }
hstring& GetThreadWebArgsRef() { return string_item(item_WebArgs); }
void SetThreadWebHeaders(const hstring& headers) { set_string(item_WebHeaders, headers); }
void SetThreadWebHeaders(const char* headers) { set_string(item_WebHeaders, headers); }
void GetThreadWebHeaders(hstring& out) { get_string(item_WebHeaders, out); }
hstring& GetThreadWebHeadersRef() { return string_item(item_WebHeaders); }
void SetThreadWebPostData(handle_dummy_struct* data) { set_handle(item_WebPostData, data); }
handle_dummy_struct* GetThreadWebPostData() { return pointer_of<handle_dummy_struct>(item_WebPostData); }
void SetThreadWebPostDataCt(const hstring& type) { set_string(item_WebPostDataCt, type); }
void SetThreadWebPostDataCt(const char* type) { set_string(item_WebPostDataCt, type); }
void GetThreadWebPostDataCt(hstring& out) { get_string(item_WebPostDataCt, out); }
void SetThreadWebRawPostData(handle_dummy_struct* data) { set_handle(item_WebRawPostData, data); }
handle_dummy_struct* GetThreadWebRawPostData() { return pointer_of<handle_dummy_struct>(item_WebRawPostData); }
void SetThreadWebHeaderData(handle_dummy_struct* data) { set_handle(item_WebHeaderData, data); }
handle_dummy_struct* GetThreadWebHeaderData() { return pointer_of<handle_dummy_struct>(item_WebHeaderData); }
void SetThreadHTTPCtType(const hstring& type) { set_string(item_HTTPCtType, type); }
void SetThreadHTTPCtType(const char* type) { set_string(item_HTTPCtType, type); }
void GetThreadHTTPCtType(hstring& out) { get_string(item_HTTPCtType, out); }
hstring& GetThreadHTTPCtTypeRef() { return string_item(item_HTTPCtType); }
void SetThreadHTTPCtDisp(const hstring& disposition) { set_string(item_HTTPCtDisp, disposition); }
void SetThreadHTTPCtDisp(const char* disposition) { set_string(item_HTTPCtDisp, disposition); }
void GetThreadHTTPCtDisp(hstring& out) { get_string(item_HTTPCtDisp, out); }
void SetThreadHTTPRedirect(const hstring& target) { set_string(item_HTTPRedirect, target); }
void SetThreadHTTPRedirect(const char* target) { set_string(item_HTTPRedirect, target); }
hstring& GetThreadHTTPRedirectRef() { return string_item(item_HTTPRedirect); }
hstring& GetThreadWebHostRef() { return string_item(item_WebHost); }
void GetThreadWebAgent(hstring& out) { get_string(item_WebAgent, out); }
hstring& GetThreadWebAgentRef() { return string_item(item_WebAgent); }
hstring& GetThreadWebRefererRef() { return string_item(item_WebReferer); }
void SetThreadWebMethod(const hstring& method) { set_string(item_WebMethod, method); }
void SetThreadWebMethod(const char* method) { set_string(item_WebMethod, method); }
hstring& GetThreadWebMethodRef() { return string_item(item_WebMethod); }
void SetThreadWebSecureMode(int flag) { set_value(item_WebSecureMode, flag); }
bool GetThreadWebSecureMode() { return flag_of(item_WebSecureMode); }
ThreadWebLangs* GetThreadWebLangs() { return pointer_of<ThreadWebLangs>(item_WebLangs); }
void SetThreadWebEncoding(kWebEncoding encoding) { set_value(item_WebEncoding, encoding); }
kWebEncoding GetThreadWebEncoding() { return kWebEncoding(int32_t(value_of(item_WebEncoding))); }
void SetThreadHTTPRedirectStatus(kHttpStatus status) { set_value(item_HTTPRedirectStatus, status); }
kHttpStatus GetThreadHTTPRedirectStatus() { return kHttpStatus(int32_t(value_of(item_HTTPRedirectStatus))); }
void SetThreadHTTPResponseStatus(kHttpStatus status) { set_value(item_HTTPResponseStatus, status); }
kHttpStatus GetThreadHTTPResponseStatus() { return kHttpStatus(int32_t(value_of(item_HTTPResponseStatus))); }
int* GetThreadWebDebugFilep() { return cell(item_WebDebugFile); }
