#include "winmgr/w4qslfiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "vm/q4hash.h"
#include "files/f4log.h"
#include "base/m4baseenv.h"
#include "defs/d8defsenv.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "winmgr/w4attach.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"
#include "platform/oslists.h"
#include "controls/w4fields.h"
#include "records/m4blocks.h"

namespace fs = std::filesystem;

namespace {

void Log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

uint32_t BigEndian32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

int16_t BigEndian16(const std::string& s, size_t at) {
  return int16_t(uint16_t(uint8_t(s[at])) << 8 | uint16_t(uint8_t(s[at + 1])));
}

// A rule's name is used only when it names a file inside the script
// folder (the current folder): relative, at most 255 bytes, no NUL,
// control byte or backslash, no empty, "." or ".." segment, and inside
// the folder still once the folders on its way are resolved (a link
// inside the folder that points out of it does not count as inside).
bool StaysInside(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.front() == '/') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(fs::current_path(ec), ec);
  if (ec) return false;
  const fs::path resolved = fs::weakly_canonical(root / name, ec);
  if (ec) return false;
  const fs::path rel = resolved.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// The name as a log line shows it: control bytes as "?".
std::string Printable(const std::string& name) {
  std::string out = name.substr(0, 255);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// A script file is a plain server file: it comes as a binary download
// through the pending download, driven here until it has arrived, into a
// temporary file beside the name, so a transfer that breaks off leaves no
// partial script file behind.
bool FetchScriptFile(const std::string& name) {
  PendingDownloadState& pending = PendingDownload();
  if (!pending.localPath.empty() || pending.guard) {
    Log("Script file " + name + " not fetched: another download is running");
    return false;
  }
  const std::string temporary = name + ".part";
  std::error_code ec;
  fs::remove(temporary, ec);
  RequestDownloadFile(temporary, name);
  // Each step starts the transfer or moves it a segment on; the step after
  // the last one clears the request.
  while (pending.request) IdleFileTransfer(true);
  if (!fs::exists(temporary, ec)) {
    Log("Script file " + name + " not fetched from the server");
    return false;
  }
  fs::rename(temporary, name, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
}

}  // namespace

bool GetQslFileRules(std::string& rules) {
  rules.clear();
  VmRoutine routine{};
  if (!QslRoutine("GETQSLFILERULES", &routine, nullptr)) return false;
  glExecType* exec = GetThreadExec();
  if (!exec) return false;
  const int32_t before = exec->stackSz;
  // The routine fills the area it is given by reference.
  stack_atom* cell = Push_area(exec, nullptr);
  if (!cell) return false;
  Push_stackref(cell, exec);
  ExecQsl(&routine, kQslCallBudget);
  bool ok = false;
  if (!LastExecQslFailed() && !exec->runError && exec->stackSz > before && exec->top == cell) {
    hstring bytes;
    M4AreaToHStr(cell->area, bytes);
    if (bytes.length() > 0) rules.assign(bytes.data(), size_t(bytes.length()));
    ok = !rules.empty();
  }
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  return ok;
}

bool ApplyQslFileRules(const std::string& rules, uint8_t* reload, const QslFileRequest& request) {
  if (rules.size() < 4) return false;
  const int32_t count = int32_t(BigEndian32(rules, 0));
  if (count <= 0) return false;
  bool changed = false;
  size_t at = 4;
  for (int i = 1; i <= count; i++) {
    if (at >= rules.size()) break;
    const size_t length = uint8_t(rules[at]);
    if (at + 1 + length + 4 > rules.size()) {
      Log("Script file rules end inside entry " + std::to_string(i));
      break;
    }
    const std::string name = rules.substr(at + 1, length);
    const int16_t needed = BigEndian16(rules, at + 1 + length);
    const int16_t reloadValue = BigEndian16(rules, at + 3 + length);
    at += 1 + length + 4;
    if (!StaysInside(name)) {
      Log("refused script file rule: " + Printable(name));
      continue;
    }
    if (request(name, needed == 1, i, count)) {
      changed = true;
      if (reloadValue != 0 && reload) *reload = 1;
    }
  }
  return changed;
}

void QSLInstallWait(const std::string& name, int index, int count) {
  const std::string progress =
      "Installing QSL file:  " + std::to_string(index) + "/" + std::to_string(count) + " " + name;
  DisplayMovWait(progress.c_str());
}

bool RequestForQSLFile(const std::string& name, bool needed, int index, int count) {
  std::error_code ec;
  const bool present = fs::exists(name, ec);
  if (present == needed) return false;
  QSLInstallWait(name, index, count);
  if (!needed) return fs::remove(name, ec) && !ec;
  const fs::path folder = fs::path(name).parent_path();
  if (!folder.empty()) fs::create_directories(folder, ec);
  return FetchScriptFile(name) && fs::exists(name, ec);
}

bool GetQSLFiles(uint8_t* reload) {
  const int company = GetThreadCompno();
  const int saved = CompanyProgModeNoOvr(company);
  const bool switched = company >= 1 && company <= 199 && gdefsp && gdefsp->localDBOpen && !gbasep->importRunning;
  if (switched) SetCompanyProgMode(company, 3);
  std::string rules;
  bool changed = false;
  if (GetQslFileRules(rules)) changed = ApplyQslFileRules(rules, reload, RequestForQSLFile);
  EndWait();
  if (switched) SetCompanyProgMode(company, saved);
  return changed;
}

void MarkLastLoginCompany(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  hstring stored;
  (void)M4BlockGetText(kInstallationBlocks, "LocalLoginOptBlock", "LastUsedCompCode", stored);
  const std::string last(stored.data() ? stored.data() : "", size_t(stored.length() > 0 ? stored.length() : 0));
  // The stored text is compared with each active company's code; the
  // first match gives the row, none row 1.
  int rowToSelect = 1;
  const int count = ActiveCompanyCount();
  for (int company = 1; company <= count; company++) {
    if (GetCompanyCode(company) == last) {
      rowToSelect = company;
      break;
    }
  }
  if (d->seltype != 2) DeselectAll(wn);
  SetSelType(wn, 2);
  OSSLSetNoSelected(wn, rowToSelect);
}
