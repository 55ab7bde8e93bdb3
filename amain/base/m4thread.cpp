// Threads, their set-up and the per-thread items; the patterns of the
// accessors are described in m4thread.h.
#include "base/m4thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "accounting/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4dynlib.h"
#include "base/m4hand.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "engine/d4cache.h"
#include "engine/d4file.h"
#include "engine/d4format.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "vm/m4exec.h"
#include "amac/osthread.h"

// One thread-specific key per item, named after the item.
#define M4_THREAD_ITEMS(X)                                                                     \
  X(Init) X(ismain) X(CurrentTask) X(SendLevel) X(ACLevel) X(MessageWn) X(gWn) X(gTn)           \
  X(compno) X(CompanyName) X(slot) X(exec) X(BlockHash) X(CYBlockFound) X(RepCancel)            \
  X(CompileType) X(BackupVerbosity) X(ScrTxtH) X(GlDoc) X(WaterMark) X(WaterMarkPgMode)         \
  X(XMLParserCodepage) X(LangStruct) X(CurLangStruct) X(Langstate) X(NoLangStateRestore)        \
  X(ExportFile) X(ImportFile) X(SystemExport) X(IsExporting) X(ExportingHistory)                \
  X(TagExportedFlagHash) X(FileOnServer) X(PlainArchiveFlag) X(Typs) X(PrevTyps) X(BKAddr)      \
  X(CurrentWebSession) X(TreatingWebMessage) X(HTTPSocket) X(HTTPTransEncChunkf)                \
  X(HTTPOutputFormatf) X(WebParamArea) X(CurAreaSize) X(WebCookiesp) X(CookiesToSet)            \
  X(ContentAlreadySent) X(HTTPVersion) X(HTTPMode) X(WebFormatLevel) X(WebFormatLine)           \
  X(WebFormatLastWasTag) X(EncodeAsJSON) X(WebArgs) X(WebHeaders) X(WebPostData)                \
  X(WebPostDataCt) X(WebRawPostData) X(WebHeaderData) X(HTTPCtType) X(HTTPCtDisp)               \
  X(HTTPRedirect) X(WebHost) X(WebAgent) X(WebReferer) X(WebMethod) X(WebSecureMode)            \
  X(WebLangs) X(WebEncoding) X(HTTPRedirectStatus) X(HTTPResponseStatus) X(WebDebugFile)

#define M4_DEFINE_KEY(name) pthread_key_t g_##name##_key;
M4_THREAD_ITEMS(M4_DEFINE_KEY)
#undef M4_DEFINE_KEY

namespace {

// ---- Keys ----

void create_keys() {
#define M4_CREATE_KEY(name) pthread_key_create(&g_##name##_key, nullptr);
  M4_THREAD_ITEMS(M4_CREATE_KEY)
#undef M4_CREATE_KEY
}

pthread_once_t g_keys_once = PTHREAD_ONCE_INIT;

void ensure_keys() { pthread_once(&g_keys_once, create_keys); }

// The keys exist from the moment the program is loaded, so that an
// accessor called before InitThreads reads a never-set item, not another
// key's value.
const bool g_keys_at_load = (ensure_keys(), true);

// ---- The five patterns ----

inline void* raw(pthread_key_t key) { return pthread_getspecific(key); }
inline void put(pthread_key_t key, const void* value) { pthread_setspecific(key, value); }

inline intptr_t value_of(pthread_key_t key) { return reinterpret_cast<intptr_t>(raw(key)); }
inline void set_value(pthread_key_t key, intptr_t value) { put(key, reinterpret_cast<void*>(value)); }
inline bool flag_of(pthread_key_t key) { return uint8_t(value_of(key)) != 0; }
inline int16_t short_of(pthread_key_t key) { return int16_t(value_of(key)); }
template <class T>
inline T* pointer_of(pthread_key_t key) {
  return static_cast<T*>(raw(key));
}

void* cleared_block(int bytes) {
  void* p = m4malloc(bytes);
  std::memset(p, 0, size_t(bytes));
  return p;
}

// A 4-byte cell holding a value whose blank is -1.
int32_t* make_cell(pthread_key_t key, int32_t value) {
  auto* cell = static_cast<int32_t*>(m4malloc(4));
  *cell = value;
  put(key, cell);
  return cell;
}
inline int32_t cell_of(pthread_key_t key) {
  auto* cell = pointer_of<int32_t>(key);
  return cell ? *cell : -1;
}
inline int32_t* cell(pthread_key_t key) {
  auto* existing = pointer_of<int32_t>(key);
  return existing ? existing : make_cell(key, -1);
}

hstring* make_string(pthread_key_t key) {
  auto* s = new (m4malloc(int(sizeof(hstring)))) hstring();
  put(key, s);
  return s;
}
inline hstring& string_item(pthread_key_t key) {
  auto* s = pointer_of<hstring>(key);
  return s ? *s : *make_string(key);
}
// Assignment keeps the item as it is when the source is the item's own
// buffer, and resizes the item's block in place where it can.
void set_string(pthread_key_t key, const hstring& value) { string_item(key) = value; }
void set_string(pthread_key_t key, const char* value) { string_item(key).copyc(value); }
void get_string(pthread_key_t key, hstring& out) {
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
void set_handle(pthread_key_t key, handle_dummy_struct* h) {
  // The copy is made before the old handle goes, so that setting the
  // item's own handle again keeps its bytes.
  handle_dummy_struct* copy = is_handle(h) ? DupM4Handle(h) : nullptr;
  auto* old = pointer_of<handle_dummy_struct>(key);
  put(key, copy);
  if (is_handle(old)) m4free(old);
}

template <class T>
T* record(pthread_key_t key, int bytes) {
  auto* existing = pointer_of<T>(key);
  if (existing) return existing;
  auto* made = static_cast<T*>(cleared_block(bytes));
  put(key, made);
  return made;
}

void free_item(pthread_key_t key) {
  m4free(raw(key));
  put(key, nullptr);
}

// ---- Database part ----
//
// What a database thread gets from the storage engine beyond its
// descriptor: a sector cache of its own, 200,000 bytes, and per job a
// database version kept current with the main one.
constexpr int64_t kThreadCacheBytes = 200000;

// The header field that changes with every committed write: when the
// thread's version and the main one agree on it, the thread's copy is
// still current.
bool version_is_current(const DataBaseVersionType* dv, const DataBaseVersionType* main) {
  return std::memcmp(dv->header + kHdrSequence, main->header + kHdrSequence, 8) == 0;
}

// The version OpenThreadDatabaseView made for the thread, and whether it
// opened the thread's descriptor.
thread_local DataBaseVersionType* t_ownView = nullptr;
thread_local bool t_ownDescriptor = false;
// Whether the thread's cache has its memory (SetupDBThread or the view).
thread_local bool t_cacheSized = false;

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
  ensure_keys();
  InitThreadTLS();
  SetThreadIsMain(true);
  InitThisThread(true);
}

void InitThreadTLS() { set_value(g_Init_key, 1); }

bool InitThreadIfNeeded() {
  if (flag_of(g_Init_key)) return false;
  InitThreadTLS();
  init_thread_mm();
  SetThreadIsMain(false);
  return true;
}

void InitThisThread(bool database_thread) {
  SetThreadDBFD(M4InvalidDBFD());
  SetThreadCompno(-1);
  make_cell(g_slot_key, BlankSlotId());
  make_cell(g_ExportFile_key, -1);
  make_cell(g_ImportFile_key, -1);
  SetThreadRepCancel(false);
  SetThreadExec(nullptr);
  SetThreadDV(nullptr);
  put(g_CompanyName_key, cleared_block(256));
  // The main thread works on the global tables; every other thread gets
  // its own copy of them.
  if (!ThisIsMainThread()) (void)ThreadLangTables();
  if (database_thread) {
    D4Thread().cache = new (m4malloc(int(sizeof(DiskCache)))) DiskCache();
    put(g_BlockHash_key, cleared_block(int(sizeof(void*)) * kThreadBlockHashSize));
    put(g_CYBlockFound_key, cleared_block(kThreadCompanyFlags));
  }
  auto* state = static_cast<m4LangState*>(m4malloc(int(sizeof(m4LangState))));
  ClearLangState(state);
  put(g_Langstate_key, state);
  auto* scr = static_cast<handle_dummy_struct**>(m4malloc(int(sizeof(handle_dummy_struct*))));
  *scr = nullptr;
  put(g_ScrTxtH_key, scr);
  put(g_GlDoc_key, cleared_block(kThreadGlDocBytes));
  make_cell(g_HTTPSocket_key, -1);
  for (pthread_key_t key : {g_WebArgs_key, g_WebHeaders_key, g_WebPostDataCt_key, g_HTTPCtType_key,
                            g_HTTPCtDisp_key, g_WebHost_key, g_HTTPRedirect_key}) {
    make_string(key);
  }
  SetThreadCurrentWebSession(nullptr);
  SetThreadSendLevel(0);
  SetThreadCurrentTask(nullptr);
  SetThreadTagExportedFlagHash(nullptr);
  set_value(g_BackupVerbosity_key, 1);
  make_string(g_WebAgent_key);
  make_string(g_WebReferer_key);
  SetThreadWebSecureMode(false);
  SetThreadExportingHistory(false);
  SetThreadFileOnServer(false);
  for (pthread_key_t key : {g_Typs_key, g_PrevTyps_key, g_BKAddr_key, g_WebMethod_key}) make_string(key);
  put(g_WebLangs_key, cleared_block(int(sizeof(ThreadWebLangs))));
  set_value(g_HTTPRedirectStatus_key, 0);
  set_value(g_HTTPResponseStatus_key, 0);
  make_cell(g_WebDebugFile_key, -1);
  set_value(g_CompileType_key, 0);
}

void UnInitThisThread() {
  if (t_ownView) {
    if (GetThreadDV() == t_ownView) SetThreadDV(nullptr);
    DisposeDVP(t_ownView, true);
    t_ownView = nullptr;
  }
  if (t_ownDescriptor) {
    D4FileCloseInThread();
    D4Thread().dbfd = -1;
    t_ownDescriptor = false;
  }
  DisposeThreadScrTxtH();
  free_item(g_ScrTxtH_key);
  free_item(g_CompanyName_key);
  DisposeCache(D4Thread().cache);
  D4Thread().cache = nullptr;
  t_cacheSized = false;
  // The block cache's entries are emptied by the record layer's
  // ClearBlockCache before the thread ends; here the table goes.
  free_item(g_BlockHash_key);
  free_item(g_slot_key);
}

void SetupDBThread() {
  // A file that cannot be opened is dealt with by the engine: the thread
  // keeps the invalid descriptor and its reads fail.
  (void)D4FileOpenInThread();
  // Only the main thread's cache holds written sectors; a thread's cache
  // is read-only by use, which is what marks it as a thread cache.
  DiskCache* cache = D4Thread().cache;
  if (!cache || t_cacheSized) return;
  AddMemToCache(kThreadCacheBytes, cache, false);
  SetupCacheHash(kThreadCacheBytes, cache, false, false);
  t_cacheSized = true;
}

bool OpenThreadDatabaseView() {
  if (IsMainThread() || ThisIsMainThread()) return true;
  D4Engine& e = D4E();
  DataBaseVersionType* main = e.MasterDVp;
  if (!main || !main->header || e.dbPath[0] == 0 || e.ramDB) return false;
  D4ThreadItems& t = D4Thread();
  if (!t_cacheSized) {
    // A thread started without database items has no cache yet; one
    // started with them has one without memory until SetupDBThread.
    if (!t.cache) t.cache = new (m4malloc(int(sizeof(DiskCache)))) DiskCache();
    AddMemToCache(kThreadCacheBytes, t.cache, false);
    SetupCacheHash(kThreadCacheBytes, t.cache, false, false);
    t_cacheSized = true;
  }
  if (t.dbfd < 0) {
    if (D4FileOpenInThread() != 0) return false;
    t_ownDescriptor = true;
  }
  // A job's version is the job's to keep current.
  if (t.dv && t.dv != t_ownView) return true;
  if (!t_ownView || !version_is_current(t_ownView, main)) {
    LockExecArea();
    if (!t_ownView) t_ownView = SetupDVP();
    CopyDVP(t_ownView, main);
    t_ownView->cache = t.cache;
    UnlockExecArea();
    VoidCache(t_ownView, t.cache);
  }
  t.dv = t_ownView;
  return true;
}

glExecType* PrepareThreadQslForNewJob(glExecAreasType** areas, m4_slot_id slot) {
  LockExecArea();
  hstring no_routine;
  glExecType* exec = NewExecForThread(no_routine, areas, k4IdleQsl, slot, false, true);
  DataBaseVersionType* dv = exec->dvp;
  DataBaseVersionType* main = D4E().MasterDVp;
  if (dv && main && !version_is_current(dv, main)) CopyDVP(dv, main);
  if (dv) dv->cache = D4Thread().cache;
  SetThreadDV(dv);
  UnlockExecArea();
  if (D4Thread().cache) VoidCache(dv, D4Thread().cache);
  return exec;
}

glExecType* PrepareThreadQslForNewJob(glExecAreasType** areas) {
  return PrepareThreadQslForNewJob(areas, gbasep->defaultSlot);
}

void FinishThreadQslJob(glExecAreasType** areas) {
  glExecType* exec = GetThreadExec();
  if (exec) {
    if (GetThreadDV() == exec->dvp) SetThreadDV(nullptr);
    if (exec->dvp) DisposeDVP(exec->dvp, true);
    exec->dvp = nullptr;
    exec->dvpBuffer = nullptr;
    FreeVarPool(&exec->varPool);
  }
  DisposeExecArea(*areas, false);
  SetThreadExec(nullptr);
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
void SetThreadIsMain(int is_main) { set_value(g_ismain_key, is_main); }
bool ThisIsMainThread() { return flag_of(g_ismain_key); }
void SetThreadCurrentTask(idle_task* task) { put(g_CurrentTask_key, task); }
idle_task* GetThreadCurrentTask() { return pointer_of<idle_task>(g_CurrentTask_key); }
void SetThreadSendLevel(int level) { set_value(g_SendLevel_key, level); }
unsigned char GetThreadSendLevel() { return uint8_t(value_of(g_SendLevel_key)); }
void SetThreadACLevel(int level) { set_value(g_ACLevel_key, level); }
int16_t GetThreadACLevel() { return short_of(g_ACLevel_key); }
void SetThreadMessageWn(int wn) { set_value(g_MessageWn_key, wn); }
int16_t GetThreadMessageWn() { return short_of(g_MessageWn_key); }
void SetThreadgWn(int wn) { set_value(g_gWn_key, wn); }
int16_t GetThreadgWn() { return short_of(g_gWn_key); }
void SetThreadgTn(int tn) { set_value(g_gTn_key, tn); }
int16_t GetThreadgTn() { return short_of(g_gTn_key); }

// ---- Company, session, script and database ----

void SetThreadCompno(int compno) { set_value(g_compno_key, compno); }
int GetThreadCompno() { return int(value_of(g_compno_key)); }
unsigned char* GetThreadCompanyName() { return pointer_of<unsigned char>(g_CompanyName_key); }
void SetThreadCompanyName(const unsigned char* name) {
  auto* buffer = record<unsigned char>(g_CompanyName_key, 256);
  std::memmove(buffer, name, size_t(name[0]) + 1);
}
void SetThreadCompanyName(const char* name) {
  auto* buffer = record<unsigned char>(g_CompanyName_key, 256);
  size_t n = name ? strnlen(name, 255) : 0;
  if (n) std::memmove(buffer + 1, name, n);
  buffer[0] = uint8_t(n);
}
void SetThreadSlotno(m4_slot_id slot) { *cell(g_slot_key) = slot; }
m4_slot_id GetThreadSlotno() { return cell_of(g_slot_key); }
void SetThreadExec(glExecType* exec) { put(g_exec_key, exec); }
glExecType* GetThreadExec() { return pointer_of<glExecType>(g_exec_key); }
void SetThreadDV(DataBaseVersionType* dv) { D4Thread().dv = dv; }
DataBaseVersionType* GetThreadDV() { return D4Thread().dv; }
void SetThreadDBFD(int fd) { D4Thread().dbfd = fd; }
int GetThreadDBFD() { return D4Thread().dbfd; }
DiskCache* GetThreadDiskCache() { return D4Thread().cache; }
void** GetThreadBlockHash() { return pointer_of<void*>(g_BlockHash_key); }
unsigned char* GetThreadCYBlockFound() { return pointer_of<unsigned char>(g_CYBlockFound_key); }
void SetThreadRepCancel(int cancel) { set_value(g_RepCancel_key, cancel); }
bool GetThreadRepCancel() { return flag_of(g_RepCancel_key); }
void SetThreadCompileType(ctDefs type) { set_value(g_CompileType_key, type); }
ctDefs GetThreadCompileType() { return ctDefs(int32_t(value_of(g_CompileType_key))); }
void SetThreadBackupVerbosity(kBackupVerbosity verbosity) { set_value(g_BackupVerbosity_key, verbosity); }
kBackupVerbosity GetThreadBackupVerbosity() { return kBackupVerbosity(int32_t(value_of(g_BackupVerbosity_key))); }
void SetThreadScrTxtHp(handle_dummy_struct** cell) { put(g_ScrTxtH_key, cell); }
void SetThreadScrTxtH(handle_dummy_struct* h) {
  auto* cell = pointer_of<handle_dummy_struct*>(g_ScrTxtH_key);
  if (!cell) {
    cell = static_cast<handle_dummy_struct**>(m4malloc(int(sizeof(handle_dummy_struct*))));
    put(g_ScrTxtH_key, cell);
  }
  *cell = h;
}
handle_dummy_struct** GetThreadScrTxtHp() { return pointer_of<handle_dummy_struct*>(g_ScrTxtH_key); }
handle_dummy_struct* GetThreadScrTxtH() {
  auto* cell = pointer_of<handle_dummy_struct*>(g_ScrTxtH_key);
  return cell ? *cell : nullptr;
}
void DisposeThreadScrTxtH() {
  auto* cell = pointer_of<handle_dummy_struct*>(g_ScrTxtH_key);
  if (!cell) return;
  if (is_handle(*cell)) m4free(*cell);
  *cell = nullptr;
}
glDoc2Type* GetThreadGlDoc() { return pointer_of<glDoc2Type>(g_GlDoc_key); }
void SetThreadWaterMark(int mark) { set_value(g_WaterMark_key, mark); }
int GetThreadWaterMark() { return int(value_of(g_WaterMark_key)); }
void SetThreadWaterMarkPgMode(int mode) { set_value(g_WaterMarkPgMode_key, mode); }
int GetThreadWaterMarkPgMode() { return int(value_of(g_WaterMarkPgMode_key)); }
void SetThreadXMLParserCodepage(const void* map) { put(g_XMLParserCodepage_key, map); }
const void* GetThreadXMLParserCodepage() { return raw(g_XMLParserCodepage_key); }

// ---- Language ----

void SetThreadLangStruct(LangStructType* lang) { put(g_LangStruct_key, lang); }
LangStructType* GetThreadLangStruct() { return pointer_of<LangStructType>(g_LangStruct_key); }
void SetThreadCurLangStruct(LangStructType* lang) { put(g_CurLangStruct_key, lang); }
LangStructType* GetThreadCurLangStruct() { return pointer_of<LangStructType>(g_CurLangStruct_key); }
m4LangState* GetThreadLangstate() { return pointer_of<m4LangState>(g_Langstate_key); }
void SetThreadNoLangStateRestore(int flag) { set_value(g_NoLangStateRestore_key, flag); }
bool GetThreadNoLangStateRestore() { return flag_of(g_NoLangStateRestore_key); }
// The language tables are kept by the case-folding layer (m4lang.h): the
// global record's on the main thread, a copy of them on every other one.
void InitThreadLangTables(langtables_t* tables) {
  langtables_t* own = ThreadLangTables();
  if (own && tables && own != tables) *own = *tables;
}
langtables_t* GetThreadLangTables() { return ThreadLangTables(); }

// ---- Export, import and archives ----

void SetThreadExportFile(int file) { *cell(g_ExportFile_key) = file; }
int GetThreadExportFile() { return cell_of(g_ExportFile_key); }
void SetThreadImportFile(int file) { *cell(g_ImportFile_key) = file; }
int GetThreadImportFile() { return cell_of(g_ImportFile_key); }
int* GetThreadImportFilep() { return cell(g_ImportFile_key); }
void SetThreadSystemExport(int flag) { set_value(g_SystemExport_key, flag); }
bool GetThreadSystemExport() { return flag_of(g_SystemExport_key); }
void SetThreadIsExporting(int flag) { set_value(g_IsExporting_key, flag); }
bool GetThreadIsExporting() { return flag_of(g_IsExporting_key); }
void SetThreadExportingHistory(int flag) { set_value(g_ExportingHistory_key, flag); }
bool GetThreadExportingHistory() { return flag_of(g_ExportingHistory_key); }
void SetThreadTagExportedFlagHash(void* table) { put(g_TagExportedFlagHash_key, table); }
void* GetThreadTagExportedFlagHash() { return raw(g_TagExportedFlagHash_key); }
void SetThreadFileOnServer(int flag) { set_value(g_FileOnServer_key, flag); }
bool GetThreadFileOnServer() { return flag_of(g_FileOnServer_key); }
void SetThreadPlainArchiveFlag(int flag) { set_value(g_PlainArchiveFlag_key, flag); }
bool GetThreadPlainArchiveFlag() { return flag_of(g_PlainArchiveFlag_key); }
hstring& GetThreadTypsRef() { return string_item(g_Typs_key); }
hstring& GetThreadPrevTypsRef() { return string_item(g_PrevTyps_key); }
hstring& GetThreadBKAddrRef() { return string_item(g_BKAddr_key); }

// ---- Web request being served ----

void SetThreadCurrentWebSession(m4session* session) { put(g_CurrentWebSession_key, session); }
m4session* GetThreadCurrentWebSession() { return pointer_of<m4session>(g_CurrentWebSession_key); }
void SetThreadTreatingWebMessage(int flag) { set_value(g_TreatingWebMessage_key, flag); }
bool GetThreadTreatingWebMessage() { return flag_of(g_TreatingWebMessage_key); }
void SetThreadHTTPSocket(socket_ref socket) { *cell(g_HTTPSocket_key) = socket; }
socket_ref GetThreadHTTPSocket() { return cell_of(g_HTTPSocket_key); }
void SetThreadHTTPTransEncChunkf(int flag) { set_value(g_HTTPTransEncChunkf_key, flag); }
bool GetThreadHTTPTransEncChunkf() { return flag_of(g_HTTPTransEncChunkf_key); }
void SetThreadHTTPOutputFormatf(int flag) { set_value(g_HTTPOutputFormatf_key, flag); }
bool GetThreadHTTPOutputFormatf() { return flag_of(g_HTTPOutputFormatf_key); }
void SetThreadWebParamArea(char* text) { put(g_WebParamArea_key, text); }
char* GetThreadWebParamArea() { return pointer_of<char>(g_WebParamArea_key); }
void SetThreadCurAreaSize(int size) { set_value(g_CurAreaSize_key, size); }
int GetThreadCurAreaSize() { return int(value_of(g_CurAreaSize_key)); }
void SetThreadWebCookiesp(stringhash* cookies) { put(g_WebCookiesp_key, cookies); }
stringhash* GetThreadWebCookiesp() { return pointer_of<stringhash>(g_WebCookiesp_key); }
void SetThreadCookiesToSet(cookie* cookies) { put(g_CookiesToSet_key, cookies); }
cookie* GetThreadCookiesToSet() { return pointer_of<cookie>(g_CookiesToSet_key); }
void SetThreadContentAlreadySent(int flag) { set_value(g_ContentAlreadySent_key, flag); }
bool GetThreadContentAlreadySent() { return flag_of(g_ContentAlreadySent_key); }
void SetThreadHTTPVersion(int version) { set_value(g_HTTPVersion_key, version); }
int16_t GetThreadHTTPVersion() { return short_of(g_HTTPVersion_key); }
void SetThreadHTTPMode(int mode) { set_value(g_HTTPMode_key, mode); }
int16_t GetThreadHTTPMode() { return short_of(g_HTTPMode_key); }
void SetThreadWebFormatLevel(int level) { set_value(g_WebFormatLevel_key, level); }
int GetThreadWebFormatLevel() { return int(value_of(g_WebFormatLevel_key)); }
void SetThreadWebFormatLine(int flag) { set_value(g_WebFormatLine_key, flag); }
bool GetThreadWebFormatLine() { return flag_of(g_WebFormatLine_key); }
void SetThreadWebFormatLastWasTag(int flag) { set_value(g_WebFormatLastWasTag_key, flag); }
bool GetThreadWebFormatLastWasTag() { return flag_of(g_WebFormatLastWasTag_key); }
void SetThreadEncodeAsJSON(int flag) { set_value(g_EncodeAsJSON_key, flag); }
bool GetThreadEncodeAsJSON() { return flag_of(g_EncodeAsJSON_key); }
void SetThreadWebArgs(const hstring& args) { set_string(g_WebArgs_key, args); }
void SetThreadWebArgs(const char* args) { set_string(g_WebArgs_key, args); }
hstring& GetThreadWebArgsRef() { return string_item(g_WebArgs_key); }
void SetThreadWebHeaders(const hstring& headers) { set_string(g_WebHeaders_key, headers); }
void SetThreadWebHeaders(const char* headers) { set_string(g_WebHeaders_key, headers); }
void GetThreadWebHeaders(hstring& out) { get_string(g_WebHeaders_key, out); }
hstring& GetThreadWebHeadersRef() { return string_item(g_WebHeaders_key); }
void SetThreadWebPostData(handle_dummy_struct* data) { set_handle(g_WebPostData_key, data); }
handle_dummy_struct* GetThreadWebPostData() { return pointer_of<handle_dummy_struct>(g_WebPostData_key); }
void SetThreadWebPostDataCt(const hstring& type) { set_string(g_WebPostDataCt_key, type); }
void SetThreadWebPostDataCt(const char* type) { set_string(g_WebPostDataCt_key, type); }
void GetThreadWebPostDataCt(hstring& out) { get_string(g_WebPostDataCt_key, out); }
void SetThreadWebRawPostData(handle_dummy_struct* data) { set_handle(g_WebRawPostData_key, data); }
handle_dummy_struct* GetThreadWebRawPostData() { return pointer_of<handle_dummy_struct>(g_WebRawPostData_key); }
void SetThreadWebHeaderData(handle_dummy_struct* data) { set_handle(g_WebHeaderData_key, data); }
handle_dummy_struct* GetThreadWebHeaderData() { return pointer_of<handle_dummy_struct>(g_WebHeaderData_key); }
void SetThreadHTTPCtType(const hstring& type) { set_string(g_HTTPCtType_key, type); }
void SetThreadHTTPCtType(const char* type) { set_string(g_HTTPCtType_key, type); }
void GetThreadHTTPCtType(hstring& out) { get_string(g_HTTPCtType_key, out); }
hstring& GetThreadHTTPCtTypeRef() { return string_item(g_HTTPCtType_key); }
void SetThreadHTTPCtDisp(const hstring& disposition) { set_string(g_HTTPCtDisp_key, disposition); }
void SetThreadHTTPCtDisp(const char* disposition) { set_string(g_HTTPCtDisp_key, disposition); }
void GetThreadHTTPCtDisp(hstring& out) { get_string(g_HTTPCtDisp_key, out); }
void SetThreadHTTPRedirect(const hstring& target) { set_string(g_HTTPRedirect_key, target); }
void SetThreadHTTPRedirect(const char* target) { set_string(g_HTTPRedirect_key, target); }
hstring& GetThreadHTTPRedirectRef() { return string_item(g_HTTPRedirect_key); }
hstring& GetThreadWebHostRef() { return string_item(g_WebHost_key); }
void GetThreadWebAgent(hstring& out) { get_string(g_WebAgent_key, out); }
hstring& GetThreadWebAgentRef() { return string_item(g_WebAgent_key); }
hstring& GetThreadWebRefererRef() { return string_item(g_WebReferer_key); }
void SetThreadWebMethod(const hstring& method) { set_string(g_WebMethod_key, method); }
void SetThreadWebMethod(const char* method) { set_string(g_WebMethod_key, method); }
hstring& GetThreadWebMethodRef() { return string_item(g_WebMethod_key); }
void SetThreadWebSecureMode(int flag) { set_value(g_WebSecureMode_key, flag); }
bool GetThreadWebSecureMode() { return flag_of(g_WebSecureMode_key); }
ThreadWebLangs* GetThreadWebLangs() { return pointer_of<ThreadWebLangs>(g_WebLangs_key); }
void SetThreadWebEncoding(kWebEncoding encoding) { set_value(g_WebEncoding_key, encoding); }
kWebEncoding GetThreadWebEncoding() { return kWebEncoding(int32_t(value_of(g_WebEncoding_key))); }
void SetThreadHTTPRedirectStatus(kHttpStatus status) { set_value(g_HTTPRedirectStatus_key, status); }
kHttpStatus GetThreadHTTPRedirectStatus() { return kHttpStatus(int32_t(value_of(g_HTTPRedirectStatus_key))); }
void SetThreadHTTPResponseStatus(kHttpStatus status) { set_value(g_HTTPResponseStatus_key, status); }
kHttpStatus GetThreadHTTPResponseStatus() { return kHttpStatus(int32_t(value_of(g_HTTPResponseStatus_key))); }
int* GetThreadWebDebugFilep() { return cell(g_WebDebugFile_key); }
