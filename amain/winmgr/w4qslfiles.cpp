#include "winmgr/w4qslfiles.h"

#include <filesystem>
#include <system_error>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4companies.h"
#include "compiler/q4hash.h"
#include "files/f4log.h"
#include "startup/m4global.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "winmgr/w4wait.h"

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

// A name that stays inside the folder it is taken from.
bool StaysInside(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const fs::path path(name);
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  for (const fs::path& part : path)
    if (part == "..") return false;
  return true;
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
      Log("Script file rule skipped: the name leaves the program's folder");
      continue;
    }
    if (request(name, needed == 1, i, count)) {
      changed = true;
      if (reloadValue != 0 && reload) *reload = 1;
    }
  }
  return changed;
}

bool RequestForQSLFile(const std::string& name, bool needed, int index, int count) {
  std::error_code ec;
  const bool present = fs::exists(name, ec);
  if (present == needed) return false;
  const std::string progress =
      "Installing QSL file:  " + std::to_string(index) + "/" + std::to_string(count) + " " + name;
  DisplayMovWait(progress.c_str());
  if (!needed) return fs::remove(name, ec) && !ec;
  const fs::path folder = fs::path(name).parent_path();
  if (!folder.empty()) fs::create_directories(folder, ec);
  return DoGetServerFile(name) && fs::exists(name, ec);
}

bool GetQSLFiles(uint8_t* reload) {
  const int company = GetThreadCompno();
  const int saved = CompanyProgModeNoOvr(company);
  const bool switched = company >= 1 && company <= 199 && ggp && ggp->localDBOpen && !ggp->importRunning;
  if (switched) SetCompanyProgMode(company, 3);
  std::string rules;
  bool changed = false;
  if (GetQslFileRules(rules)) changed = ApplyQslFileRules(rules, reload, RequestForQSLFile);
  EndWait();
  if (switched) SetCompanyProgMode(company, saved);
  return changed;
}
