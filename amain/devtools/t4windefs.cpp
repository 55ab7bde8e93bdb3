#include "devtools/t4windefs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/m4baseenv.h"
#include "compiler/q4comp.h"
#include "compiler/q4windefs.h"
#include "defs/d8typenames.h"
#include "files/f4filesenv.h"

namespace {

// The four source-conversion switches of the file the thread compiles
// (bits 0 to 3), set by the compile driver; all off unless it sets them.
thread_local unsigned t_switches = 0;

bool window_tools_on() { return (t_switches & 15u) != 0; }

}  // namespace

void SetWindowToolSwitches(unsigned mask) { t_switches = mask & 15u; }

unsigned WindowToolSwitches() { return t_switches; }

void StartCompilingOneWindow(glCompType* comp) {
  if (!window_tools_on()) return;
  // The variables of the innermost open scope, down to its mark.
  const size_t mark = comp->scopeStack.empty() ? 0 : size_t(comp->scopeStack.back());
  for (size_t i = comp->scopeSyms.size(); i > mark; i--) {
    CoScopeSym& s = comp->scopeSyms[i - 1];
    if (s.kind == ')') s.useCount = 0;
  }
}

void AddWindowDefData(glCompType*, glExecType*) {}

bool WindowDefDataWanted() { return window_tools_on(); }

bool WindowToolSwitchOn() { return window_tools_on(); }

bool WinTaggedForCt(int deviceType, const WindowDefDesc* desc) {
  if (!desc) return false;
  const std::string device = DeviceTypeName(deviceType);
  const std::vector<unsigned char>& t = desc->tags;
  size_t pos = 0;
  for (int32_t i = 0; i < desc->tagCount && pos < t.size(); ++i) {
    // Pairs of length-byte strings: name, value.
    std::string name(reinterpret_cast<const char*>(t.data() + pos + 1), std::min<size_t>(t[pos], t.size() - pos - 1));
    pos += 1 + t[pos];
    if (pos >= t.size()) break;
    std::string value(reinterpret_cast<const char*>(t.data() + pos + 1), std::min<size_t>(t[pos], t.size() - pos - 1));
    pos += 1 + t[pos];
    if (name != "device") continue;
    for (size_t start = 0;;) {
      size_t comma = value.find(',', start);
      if (value.compare(start, comma == std::string::npos ? std::string::npos : comma - start, device) == 0)
        return true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return false;
}

bool LanguageQobExists(const char* code) {
  if (!code || !*code || !gbasep) return false;
  std::string name(gfilesp->qobFolder.data() ? gfilesp->qobFolder.data() : "", size_t(gfilesp->qobFolder.length()));
  name += "su";
  for (const char* c = code; *c; ++c) name += char(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  name += ".qob";
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}
