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
#include "amac/osthread.h"

// One thread-specific key per item, named after the item.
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
// a call where these cost one load.
namespace {
thread_local intptr_t t_compno = 0;
thread_local glExecType* t_exec = nullptr;
thread_local intptr_t t_compileType = 0;
thread_local intptr_t t_noLangStateRestore = 0;
}  // namespace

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
  make_cell(g_slot_key, BlankSlotId());
  make_cell(g_ExportFile_key, -1);
  make_cell(g_ImportFile_key, -1);
  SetThreadRepCancel(false);
  SetThreadExec(nullptr);
  put(g_CompanyName_key, cleared_block(256));
  // The main thread works on the global tables; every other thread gets
  // its own copy of them.
  if (!ThisIsMainThread()) (void)ThreadLangTables();
  if (database_thread) {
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
  free_item(g_ScrTxtH_key);
  free_item(g_CompanyName_key);
  // The block cache's entries are emptied by the record layer's
  // ClearBlockCache before the thread ends; here the table goes.
  free_item(g_BlockHash_key);
  free_item(g_slot_key);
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

void SetThreadCompno(int compno) { t_compno = compno; }
int GetThreadCompno() { return int(t_compno); }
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
void SetThreadExec(glExecType* exec) { t_exec = exec; }
glExecType* GetThreadExec() { return t_exec; }
void** GetThreadBlockHash() { return pointer_of<void*>(g_BlockHash_key); }
unsigned char* GetThreadCYBlockFound() { return pointer_of<unsigned char>(g_CYBlockFound_key); }
void SetThreadRepCancel(int cancel) { set_value(g_RepCancel_key, cancel); }
bool GetThreadRepCancel() { return flag_of(g_RepCancel_key); }
void SetThreadCompileType(ctDefs type) { t_compileType = type; }
ctDefs GetThreadCompileType() { return ctDefs(int32_t(t_compileType)); }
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
void SetThreadNoLangStateRestore(int flag) { t_noLangStateRestore = flag; }
bool GetThreadNoLangStateRestore() { return uint8_t(t_noLangStateRestore) != 0; }
void GetThreadRunItems(ThreadRunItems* items) {
  items->compno = int(t_compno);
  items->compileType = ctDefs(int32_t(t_compileType));
  items->noLangStateRestore = uint8_t(t_noLangStateRestore) != 0;
}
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
