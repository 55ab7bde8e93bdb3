// Program state for the scripts, families 0x83 to 0x88: idle tasks,
// companies, the product and the machine, the flags and texts that
// scripts keep for the run, and the database of a whole company.
//
// Texts that scripts set on one thread and other threads read (the fax
// fields, the document file name, the program version, the master window
// class) live under one mutex; readers take a copy.
#include <sys/utsname.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/osdebug.h"
#include "platform/osfiles.h"
#include "accounting/a4printgroup.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4crash.h"
#include "base/m4machine.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "records/m4rebuild.h"
#include "engine/d4version.h"
#include "files/f4filesenv.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "net/s4os.h"
#include "records/m4blockcache.h"
#include "records/m4counts.h"
#include "records/m4progtype.h"
#include "startup/m4backup.h"
#include "startup/m4idle.h"
#include "startup/m4product.h"
#include "values/m4date.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "users/u4access.h"
#include "forms/g4pdf.h"

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

std::string S(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// ---- Texts kept for the run, under one mutex ----

std::mutex g_textMutex;
std::string g_texts[kScriptTextCount];

void SetText(ScriptText which, std::string text) {
  std::lock_guard<std::mutex> lock(g_textMutex);
  g_texts[which] = std::move(text);
}

// SETFAXNUMBER, SETFAXADDRESS, SETFAXCONTACT, SETFAXDOCNAME,
// SETDOCUMENTFILENAME, SETPROGRAMVERSION, SetMasterWindow (text).
template <ScriptText kWhich>
int set_text(glExecType* exec, unsigned char*) {
  std::string text = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  // The document file name is a file name: at most 255 bytes.
  if (kWhich == kDocumentFileName && text.size() > 255) text.resize(255);
  // The name of the next PDF file (checked when the job opens it).
  if (kWhich == kDocumentFileName) SetPdfPresetName(text);
  SetText(kWhich, std::move(text));
  return 1;
}

// SETPRINTER(print group code): the group's printer, escape sequence and
// connection for the thread's printer output.
int set_printer(glExecType* exec, unsigned char*) {
  const std::string code = PopText255(exec);
  if (!Ok(exec)) return 0;
  NewTestPG(code);
  return 1;
}

// SetMasterWindow (window class): the program-wide master-window class,
// the same one the access groups' "MasterWindow" sets.
int set_master_window(glExecType* exec, unsigned char*) {
  const std::string text = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  SetMasterWindowClass(text);
  SetText(kMasterWindow, text);
  return 1;
}

// PROGRAMVERSION: the text the definition scripts set; a trace line while
// none was set.
int program_version(glExecType* exec, unsigned char*) {
  const std::string version = ScriptTextCopy(kProgramVersion);
  if (version.empty())
    LogCText("program version is blank, missing Version.qsl or VersionLatest.qsl", kVerbSilent, nullptr);
  PushText(version, exec);
  return 1;
}

// ---- Flags and counts that scripts keep for the run ----

enum ScriptFlag { kPresenceOk, kOpenToDoOk, kUserExpired, kAutomatedSales, kScriptFlagCount };
std::atomic<bool> g_flags[kScriptFlagCount];
std::atomic<int32_t> g_dueTasks{0};
std::atomic<int32_t> g_overdueTasks{0};

template <ScriptFlag kFlag>
int set_flag(glExecType* exec, unsigned char*) {
  const bool flag = Pop_bool(exec) != 0;
  if (!Ok(exec)) return 0;
  g_flags[kFlag] = flag;
  return 1;
}

template <ScriptFlag kFlag>
int get_flag(glExecType* exec, unsigned char*) {
  Push_bool(g_flags[kFlag].load(), exec);
  return 1;
}

// SetDueTaskCnt and SetOverdueTaskCnt (count).
template <bool kOverdue>
int set_task_count(glExecType* exec, unsigned char*) {
  const int count = Pop_long(exec);
  if (!Ok(exec)) return 0;
  (kOverdue ? g_overdueTasks : g_dueTasks) = count;
  return 1;
}

// ---- Idle tasks ----

// NEWPERIODICTASK and NEWPERIODICTASK2 (key, description, routine,
// argument, seconds, user): a script routine run every so many seconds,
// on the idle round or on a thread of its own.
template <bool kThreaded>
int new_periodic_task(glExecType* exec, unsigned char*) {
  const std::string user = PopTextWhole(exec);
  const int seconds = Pop_long(exec);
  const std::string argument = PopTextWhole(exec);
  const std::string routine = PopTextWhole(exec);
  const std::string description = PopTextWhole(exec);
  const std::string key = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  AddPeriodicQslTask(HstrOf(key), HstrOf(description), HstrOf(routine), HstrOf(argument), seconds, kThreaded, HstrOf(user));
  return 1;
}

// NEWTIMEDTASK and NEWTIMEDTASK2 (key, description, routine, argument,
// date, time, routine after, user): a script routine run once at a time.
template <bool kThreaded>
int new_timed_task(glExecType* exec, unsigned char*) {
  const std::string user = PopTextWhole(exec);
  const std::string after = PopTextWhole(exec);
  M4TimeRec time{};
  Pop_time(&time, exec);
  m4date date{};
  Pop_date(&date, exec);
  const std::string argument = PopTextWhole(exec);
  const std::string routine = PopTextWhole(exec);
  const std::string description = PopTextWhole(exec);
  const std::string key = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  AddTimedQslTask(HstrOf(key), HstrOf(description), HstrOf(routine), HstrOf(argument), &date, &time, HstrOf(after), kThreaded, HstrOf(user));
  return 1;
}

int remove_task(glExecType* exec, unsigned char*) {
  const std::string key = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  Push_bool(RemoveTask(HstrOf(key)), exec);
  return 1;
}

int task_exists(glExecType* exec, unsigned char*) {
  const std::string key = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  Push_bool(TaskExists(HstrOf(key)), exec);
  return 1;
}

// ChangeTaskTiming (key, seconds).
int change_task_timing(glExecType* exec, unsigned char*) {
  const int seconds = Pop_long(exec);
  const std::string key = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  ChangeTaskTiming(HstrOf(key), seconds);
  return 1;
}

// ---- Companies ----

int get_company_number(glExecType* exec, unsigned char*) {
  const std::string code = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  Push_long(GetLocalCompanyNr(code, false), exec);
  return 1;
}

int set_server_company(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  if (!Ok(exec)) return 0;
  SetServCompany(company);
  return 1;
}

int get_first_company(glExecType* exec, unsigned char*) {
  Push_int(int16_t(GetFirstCompany()), exec);
  return 1;
}

int company_program_mode(glExecType* exec, unsigned char*) {
  Push_int(int16_t(CompanyProgMode(GetThreadCompno(), 1)), exec);
  return 1;
}

int number_of_logged_in_companies(glExecType* exec, unsigned char*) {
  Push_long(NumberOfLoggedInCompanies(), exec);
  return 1;
}

// SetFindingServer (flag): clearing a set switch empties the thread's block
// cache (blocks read while a server was sought are not the company's).
int set_finding_server(glExecType* exec, unsigned char*) {
  const bool flag = Pop_bool(exec) != 0;
  if (!Ok(exec)) return 0;
  ProgramModeState& state = ModeState();
  const bool was = state.findingServer;
  state.findingServer = flag;
  if (was && !flag) ClearBlockCache();
  return 1;
}

// NumberOfEInvoices: the queue's records here; a client company's queue is
// on its server, whose count this program does not hold.
int number_of_einvoices(glExecType* exec, unsigned char*) {
  int32_t count = 0;
  if (CompanyProgMode(GetThreadCompno(), 0) != 3)
    if (FileDesc2* queue = NameToVc(gdefsp, "EInvoiceQueVc")) count = ViewSize(queue);
  Push_long(count, exec);
  return 1;
}

// DropAllRecordsInCompany (company): every record of every register of the
// company. Engine-level: nothing in a client company.
int drop_all_records_in_company(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  if (!Ok(exec)) return 0;
  if (EngineLevelRefused("DropAllRecordsInCompany")) return 1;
  D4DiskHold();
  DropAllRecordsInCompany(company);
  D4DiskFlush();
  return 1;
}

// ---- The product, the program and the machine ----

int program_name(glExecType* exec, unsigned char*) {
  char name[64] = {};
  CurrentProgramName(name);
  Push_cstr(name, exec);
  return 1;
}

int build_product_code(glExecType* exec, unsigned char*) {
  hstring code;
  GetBuildProductCode(code);
  PushText(S(code), exec);
  return 1;
}

int is_quilo(glExecType* exec, unsigned char*) {
  Push_bool(IsQuilo(), exec);
  return 1;
}

int is_vantorel_product(glExecType* exec, unsigned char*) {
  Push_bool(IsVantorelProduct(gdefsp->productName), exec);
  return 1;
}

int init_product(glExecType*, unsigned char*) {
  InitProduct();
  return 1;
}

int test_release_allowed(glExecType* exec, unsigned char*) {
  Push_bool(gbasep->sw.scriptTestFlag != 0, exec);
  return 1;
}

int qob_folder(glExecType* exec, unsigned char*) {
  PushText(S(gfilesp->qobFolder), exec);
  return 1;
}

// CUREXENAME: the last component of the program's path.
int cur_exe_name(glExecType* exec, unsigned char*) {
  const std::string path = S(gfilesp->bundlePath);
  const size_t slash = path.find_last_of('/');
  PushText(slash == std::string::npos ? path : path.substr(slash + 1), exec);
  return 1;
}

int resource_folder(glExecType* exec, unsigned char*) {
  hstring folder;
  OSGetResourceFolder(folder);
  PushText(S(folder), exec);
  return 1;
}

int current_path(glExecType* exec, unsigned char*) {
  unsigned char path[256] = {};
  GetM4CurPath(path);
  Push_strp(reinterpret_cast<const char*>(path), exec);
  return 1;
}

int local_host_name(glExecType* exec, unsigned char*) {
  hstring name;
  LocalHostName(name);
  PushText(S(name), exec);
  return 1;
}

int device_unique_id(glExecType* exec, unsigned char*) {
  hstring id;
  OSGetSystemUniqueID(id);
  PushText(S(id), exec);
  return 1;
}

// DEVICEOPERATINGSYSTEM: the distribution's name (/etc/os-release), then
// the kernel's name and release.
int device_operating_system(glExecType* exec, unsigned char*) {
  std::string text;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    text = line.substr(12);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'')) text = text.substr(1, text.size() - 2);
    break;
  }
  struct utsname names {};
  if (uname(&names) == 0) {
    if (!text.empty()) text += ", ";
    text += std::string(names.sysname) + " " + names.release;
  }
  PushText(text, exec);
  return 1;
}

int g_test_lookup_server(glExecType* exec, unsigned char*) {
  PushText(S(gbasep->cmd.lookupServer), exec);
  return 1;
}

int quitting_application(glExecType* exec, unsigned char*) {
  Push_bool(gbasep->quitting != 0, exec);
  return 1;
}

int message_window(glExecType* exec, unsigned char*) {
  Push_int(GetThreadMessageWn(), exec);
  return 1;
}

int set_message_window(glExecType* exec, unsigned char*) {
  const int window = Pop_int(exec);
  if (!Ok(exec)) return 0;
  SetThreadMessageWn(window);
  return 1;
}

int set_file_on_server(glExecType* exec, unsigned char*) {
  const bool flag = Pop_bool(exec) != 0;
  if (!Ok(exec)) return 0;
  SetThreadFileOnServer(flag);
  return 1;
}

// Debugger: a break when a debugger is attached; the script goes on.
int debugger(glExecType*, unsigned char*) {
  M4Debugger();
  return 1;
}

// UNINSTALL (integer): this platform installs no application bundle to
// remove; the request is logged.
int uninstall(glExecType* exec, unsigned char*) {
  Pop_int(exec);
  if (!Ok(exec)) return 0;
  LogCText("UNINSTALL: nothing to remove on this platform", kVerbSilent, nullptr);
  return 1;
}

// A backup name from a script names one file inside its folder: no folder
// separators, no "..", no control bytes.
bool IsOneFileName(const std::string& name) {
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// CREATEDBTEXTBACKUP (name): a text backup of the database now, into
// "tmp/" under the name, or into "Backup/" under the day's name when the
// name is empty. A name that would lead out of "tmp/" is refused.
int create_db_text_backup(glExecType* exec, unsigned char*) {
  std::string name = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  short hour = 0, minute = 0, second = 0, ms = 0;
  GetCurTime(&hour, &minute, &second, &ms);
  if (name.size() > 255) name.resize(255);
  hstring folder;
  if (name.empty()) {
    folder.copyc("Backup/");
    DoTimedBackup(hour, minute, folder, nullptr, 2029, 0, 0, 0);
    return 1;
  }
  if (!IsOneFileName(name)) {
    LogCText("CREATEDBTEXTBACKUP: the backup name must be one file name (no folders, \"..\" or control "
             "characters); no backup written",
             kVerbSilent, nullptr);
    return 1;
  }
  folder.copyc("tmp/");
  DoTimedBackup(hour, minute, folder, name.c_str(), 2029, 0, 0, 0);
  return 1;
}

// Crash: ends the process so that a crash report is written.
int crash(glExecType*, unsigned char*) { M4Crash(); }

constexpr BuiltinCase kCases[] = {
    {0x83, 148, new_periodic_task<true>},
    {0x83, 184, new_timed_task<true>},
    {0x83, 243, new_periodic_task<false>},
    {0x83, 244, remove_task},
    {0x83, 247, new_timed_task<false>},
    {0x84, 19, set_printer},
    {0x84, 31, set_file_on_server},
    {0x84, 36, set_text<kFaxNumber>},
    {0x84, 37, set_text<kFaxAddress>},
    {0x84, 38, set_text<kFaxContact>},
    {0x84, 39, set_text<kFaxDocName>},
    {0x84, 84, set_server_company},
    {0x84, 150, get_company_number},
    {0x84, 246, qob_folder},
    {0x85, 8, task_exists},
    {0x85, 27, test_release_allowed},
    {0x85, 32, get_flag<kPresenceOk>},
    {0x85, 33, set_flag<kPresenceOk>},
    {0x85, 72, program_name},
    {0x85, 74, set_text<kDocumentFileName>},
    {0x85, 76, resource_folder},
    {0x85, 78, is_quilo},
    {0x85, 86, debugger},
    {0x85, 121, device_unique_id},
    {0x85, 130, uninstall},
    {0x85, 158, get_first_company},
    {0x85, 176, company_program_mode},
    {0x85, 212, current_path},
    {0x85, 229, device_operating_system},
    {0x85, 230, set_text<kProgramVersion>},
    {0x85, 231, program_version},
    {0x85, 254, build_product_code},
    {0x86, 2, local_host_name},
    {0x86, 18, is_vantorel_product},
    {0x86, 21, create_db_text_backup},
    {0x86, 58, crash},
    {0x86, 75, get_flag<kUserExpired>},
    {0x86, 80, set_flag<kUserExpired>},
    {0x86, 137, init_product},
    {0x86, 140, change_task_timing},
    {0x86, 142, cur_exe_name},
    {0x86, 154, set_task_count<false>},
    {0x86, 155, set_task_count<true>},
    {0x86, 160, get_flag<kOpenToDoOk>},
    {0x86, 161, set_flag<kOpenToDoOk>},
    {0x86, 210, set_finding_server},
    {0x88, 8, number_of_logged_in_companies},
    {0x88, 14, drop_all_records_in_company},
    {0x88, 20, set_flag<kAutomatedSales>},
    {0x88, 21, get_flag<kAutomatedSales>},
    {0x88, 41, number_of_einvoices},
    {0x88, 105, quitting_application},
    {0x88, 108, set_master_window},
    {0x88, 189, message_window},
    {0x88, 190, set_message_window},
    {0x88, 213, g_test_lookup_server},
};

}  // namespace

std::string ScriptTextCopy(ScriptText which) {
  std::lock_guard<std::mutex> lock(g_textMutex);
  return g_texts[which];
}

int DueTaskCount(bool overdue) { return overdue ? g_overdueTasks.load() : g_dueTasks.load(); }

BuiltinCases RecordStateCases() { return {kCases, int(std::size(kCases))}; }
