// Family 0x82: what definition scripts ask of the running program (device,
// program type, developer mode, product), files and shell scripts, the call
// stack, archives and the address book.
//
// Archives: each execution context keeps its own archive output between a
// begin and ENDARCHIVE, so two threads writing archives do not share one.
// A begin over an open archive ends that archive first; the members
// between begin and end do nothing when no archive is open. Each of these
// cases is logged. An archive into an area ends when that area is freed
// (its variable's block is left), so it never writes into a freed area.
#include <atomic>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/osaddrbook.h"
#include "platform/osdraw.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4process.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4builtinsenv.h"
#include "builtins/b4pops_int.h"
#include "vm/q4callstack.h"
#include "vm/q4hash.h"
#include "compiler/q4windefs.h"
#include "defs/d8defsenv.h"
#include "devtools/t4devmode.h"
#include "files/f4archive.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "links/l4recordcheck.h"
#include "records/m4progtype.h"
#include "base/m4productcode.h"
#include "vm/m4exechooks.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4windef.h"

namespace {

bool IsPocketType(int type) { return type == 2 || type == 8 || type == 9; }

// PocketVersion: either compile type (the front window's, the thread's)
// is a pocket device.
int pocket_version(glExecType* exec, unsigned char*) {
  Push_bool(IsPocketType(CurCompileType()) || IsPocketType(int(GetThreadCompileType())) ? 1 : 0, exec);
  return 1;
}

int compile_type(glExecType* exec, unsigned char*) {
  Push_long(CurCompileType(), exec);
  return 1;
}

// Korvelheim: true for the program types of the server editions.
int korvelheim(glExecType* exec, unsigned char*) {
  const int type = ProgramType();
  Push_bool(type == 14 || type == 69 || type == 70 || type == 72 ? 1 : 0, exec);
  return 1;
}

int program_type(glExecType* exec, unsigned char*) {
  Push_int(short(ProgramType()), exec);
  return 1;
}

int developer_mode(glExecType* exec, unsigned char*) {
  Push_bool(DeveloperMode() ? 1 : 0, exec);
  return 1;
}

// SYSTEMSUPPORTSHTMLMAIL and SYSTEMSUPPORTSHTMLLETTERS: false until the
// record links and mail views are built.
int push_false(glExecType* exec, unsigned char*) {
  Push_bool(0, exec);
  return 1;
}

// Build identity and look switches of the global record (m4global.h).
int windows_mode(glExecType* exec, unsigned char*) {
  Push_int(short(gdefsp->windowMode.load()), exec);
  return 1;
}

int has_calendar(glExecType* exec, unsigned char*) {
  Push_bool(gbuiltinsp->calendarSwitch.load() ? 1 : 0, exec);
  return 1;
}

int white_label(glExecType* exec, unsigned char*) {
  Push_bool(gbuiltinsp->whiteLabel.load() ? 1 : 0, exec);
  return 1;
}

// SETBUILDPROGRAMTYPE(type 2).
int set_build_program_type(glExecType* exec, unsigned char*) {
  const int type = Pop_cvtint(exec);
  if (exec->runError) return 0;
  gbuiltinsp->buildProgramType.store(type);
  return 1;
}

// SETBUILDPRODUCTCODE(code whole).
int set_build_product_code(glExecType* exec, unsigned char*) {
  hstring code;
  Pop_m4str(code, exec);
  if (exec->runError) return 0;
  SetBuildProductCode(code);
  return 1;
}

// SETRECORDCHECKVC(register name): the register the record check walks.
int set_record_check_vc(glExecType* exec, unsigned char*) {
  const std::string name = PopText255(exec);
  if (exec->runError) return 0;
  SetRecordCheckVc(name);
  return 1;
}

// SCROLLBARWIDTH: the scroll-bar width of the current window.
// ---- Drawing on the current port with the shared pen ----

int set_pen_pattern(glExecType* exec, unsigned char*) {
  const int pattern = Pop_int(exec);
  if (exec->runError) return 0;
  PenM4Pat(pattern);
  return 1;
}

template <bool kLine>
int pen_to(glExecType* exec, unsigned char*) {
  const int v = Pop_int(exec);
  const int h = Pop_int(exec);
  if (exec->runError) return 0;
  if (kLine) LineM4To(h, v);
  else MoveM4To(h, v);
  return 1;
}

int fill_rect(glExecType* exec, unsigned char*) {
  const int pattern = Pop_int(exec);
  ValRect rect;
  Pop_rect(&rect, exec);
  if (exec->runError) return 0;
  M4Rect r{};
  ValRectToRect(&rect, &r);
  FillM4Rect(r, pattern);
  return 1;
}

int scroll_bar_width(glExecType* exec, unsigned char*) {
  Push_long(ScrollBarWidthWn(gbuiltinsp->activeWindow), exec);
  return 1;
}

// CURRENTCOMPILINGWINDOWFILENAME: the source file of the window definition
// being built on this thread; empty when none is.
int current_compiling_window_file_name(glExecType* exec, unsigned char*) {
  hstring text;
  const WindowDefDesc* current = ThreadWindowBuildState().current;
  unsigned char path[256] = {0};
  if (current && QobPartPath(current->routine.codeBase, path)) text.copy_data(path + 1, path[0]);
  Push_hstr(text, exec);
  return 1;
}

int product_name(glExecType* exec, unsigned char*) {
  Push_hstr(gdefsp->productName, exec);
  return 1;
}

// Delete_File(path): the file; an object (".qob") takes its debug
// information file (".qdi") with it.
int delete_file(glExecType* exec, unsigned char*) {
  std::string path;
  const bool ok = PopPath(exec, "Delete_File", &path);
  if (exec->runError) return 0;
  if (!ok) return 1;
  F4DeleteC(path.c_str());
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".qob") == 0)
    F4DeleteC((path.substr(0, path.size() - 3) + "qdi").c_str());
  return 1;
}

int qsl_call_stack(glExecType* exec, unsigned char*) {
  QslCallStack(exec, "Program requested a call stack printout", false, false);
  return 1;
}

int run_shell_script(glExecType* exec, unsigned char*) {
  hstring script;
  Pop_m4str(script, exec);
  if (exec->runError) return 0;
  RunShellScript(script);
  return 1;
}

// ---- Archives ----

std::mutex g_archiveMutex;
std::unordered_map<const glExecType*, ArchiveOutput> g_archives;  // guarded by g_archiveMutex
// Area archives open now; the free hook looks only while there is one.
std::atomic<int> g_areaArchives{0};

void LogArchive(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// The context's open archive; false (logged) when none is open.
bool OpenArchive(const glExecType* exec, const char* member, ArchiveOutput* out) {
  std::lock_guard<std::mutex> lock(g_archiveMutex);
  auto it = g_archives.find(exec);
  if (it == g_archives.end()) {
    LogArchive((std::string(member) + " without an open archive, nothing done").c_str());
    return false;
  }
  *out = it->second;
  return true;
}

// Ends the context's open archive, if any.
bool EndOpenArchive(const glExecType* exec) {
  ArchiveOutput out{};
  {
    std::lock_guard<std::mutex> lock(g_archiveMutex);
    auto it = g_archives.find(exec);
    if (it == g_archives.end()) return false;
    out = it->second;
    g_archives.erase(it);
    if (out.area) g_areaArchives.fetch_sub(1);
  }
  M4EndArchive(out);
  return true;
}

// A context that ends with its archive open ends the archive: the file
// gets its end mark and is closed, and the entry goes, so a context made
// later at the same address starts without one.
void end_archive_of_ending_context(glExecType* exec) {
  if (EndOpenArchive(exec)) LogArchive("An execution context ended with its archive open: the archive was ended");
}

void HookArchiveContextEnd() {
  static std::once_flag hooked;
  std::call_once(hooked, [] { AddExecEndHook(end_archive_of_ending_context); });
}

int begin_archive_to_file(glExecType* exec, unsigned char*) {
  HookArchiveContextEnd();
  std::string path;
  const bool ok = PopPath(exec, "BEGINARCHIVETOFILE", &path);
  if (exec->runError) return 0;
  if (EndOpenArchive(exec)) LogArchive("BEGINARCHIVETOFILE over an open archive: the open archive was ended");
  if (!ok) return 1;
  const ArchiveOutput out = M4BeginArchiveToFile(path.c_str());
  std::lock_guard<std::mutex> lock(g_archiveMutex);
  g_archives[exec] = out;
  return 1;
}

// An archive into an area ends when the area is freed: when the block of
// its variable is left, the variable is given another area or the context
// goes. The area is still whole here, so the archive gets its end mark.
void end_archive_of_freed_area(m4area* area) {
  if (g_areaArchives.load(std::memory_order_acquire) == 0) return;
  ArchiveOutput out{};
  {
    std::lock_guard<std::mutex> lock(g_archiveMutex);
    auto it = g_archives.begin();
    while (it != g_archives.end() && it->second.area != area) ++it;
    if (it == g_archives.end()) return;
    out = it->second;
    g_archives.erase(it);
    g_areaArchives.fetch_sub(1);
  }
  M4EndArchive(out);
  LogArchive("BEGINARCHIVETOAREA: the area's variable went away, the archive was ended");
}

// BEGINARCHIVETOAREA(area variable).
int begin_archive_to_area(glExecType* exec, unsigned char*) {
  static std::once_flag hooked;
  std::call_once(hooked, [] { SetM4AreaFreeHook(end_archive_of_freed_area); });
  HookArchiveContextEnd();
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  if (EndOpenArchive(exec)) LogArchive("BEGINARCHIVETOAREA over an open archive: the open archive was ended");
  if (!area) return 1;
  const ArchiveOutput out = M4BeginArchiveToArea(area);
  std::lock_guard<std::mutex> lock(g_archiveMutex);
  g_archives[exec] = out;
  g_areaArchives.fetch_add(1);
  return 1;
}

int end_archive(glExecType* exec, unsigned char*) {
  if (!EndOpenArchive(exec)) LogArchive("ENDARCHIVE without an open archive, nothing done");
  return 1;
}

int begin_archive_dir(glExecType* exec, unsigned char*) {
  hstring name;
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  ArchiveOutput out{};
  if (OpenArchive(exec, "BEGINARCHIVEDIR", &out)) M4BeginArchiveDir(out, name);
  return 1;
}

int end_archive_dir(glExecType* exec, unsigned char*) {
  ArchiveOutput out{};
  if (OpenArchive(exec, "ENDARCHIVEDIR", &out)) M4EndArchiveDir(out);
  return 1;
}

// ADDARCHIVEFILE / ADDARCHIVEDIR(entry name whole, path whole).
template <bool kDir>
int add_archive(glExecType* exec, unsigned char*) {
  hstring path, name;
  Pop_m4str(path, exec);
  Pop_m4str(name, exec);
  if (exec->runError) return 0;
  ArchiveOutput out{};
  if (!OpenArchive(exec, kDir ? "ADDARCHIVEDIR" : "ADDARCHIVEFILE", &out)) return 1;
  if (kDir) M4AddArchiveDir(out, name, path);
  else M4AddArchiveFile(out, name, path);
  return 1;
}

// COPYTOLOCALADDRESSBOOK: the front window's contact to the desktop's
// address book; IMPORTADDRESSBOOK: its persons to contacts.
int copy_to_address_book(glExecType*, unsigned char*) {
  AddWnContactToAddressBook();
  return 1;
}

int import_address_book(glExecType*, unsigned char*) {
  ImportAddressBook();
  return 1;
}

// SystemDefaultEmail: the address of the address book's own card.
int system_default_email(glExecType* exec, unsigned char*) {
  std::string mail;
  OSSystemDefaultEmail(mail);
  hstring text;
  text.copy_data(mail.data(), int(mail.size()));
  Push_hstr(text, exec);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x82, 20, windows_mode},
    {0x82, 87, delete_file},
    {0x82, 105, pocket_version},
    {0x82, 111, korvelheim},
    {0x82, 117, begin_archive_to_file},
    {0x82, 118, end_archive},
    {0x82, 119, begin_archive_dir},
    {0x82, 120, end_archive_dir},
    {0x82, 121, add_archive<false>},
    {0x82, 122, add_archive<true>},
    {0x82, 125, qsl_call_stack},
    {0x82, 136, compile_type},
    {0x82, 143, copy_to_address_book},
    {0x82, 158, import_address_book},
    {0x82, 192, push_false},
    {0x82, 197, developer_mode},
    {0x82, 203, has_calendar},
    {0x82, 210, push_false},
    {0x82, 211, product_name},
    {0x82, 214, white_label},
    {0x82, 220, run_shell_script},
    {0x82, 223, program_type},
    {0x82, 224, set_build_program_type},
    {0x82, 226, set_build_product_code},
    {0x82, 240, begin_archive_to_area},
    {0x84, 114, set_record_check_vc},
    {0x84, 87, set_pen_pattern},
    {0x84, 88, pen_to<false>},
    {0x84, 89, pen_to<true>},
    {0x84, 90, fill_rect},
    {0x84, 148, scroll_bar_width},
    {0x85, 129, current_compiling_window_file_name},
    {0x86, 195, system_default_email},
};

}  // namespace

BuiltinCases DefProgramCases() { return {kCases, int(std::size(kCases))}; }
