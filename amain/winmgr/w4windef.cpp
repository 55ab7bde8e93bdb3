#include "winmgr/w4windef.h"

#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "defs/d8windef.h"
#include "defs/d8winitems.h"
#include "defs/d8winoptions.h"
#include "lists/u4errors.h"
#include "winmgr/w4wait.h"

namespace {

struct ThreadDefs {
  std::optional<W4WindowDef> open;
  std::vector<W4DefItem> loose;
};

ThreadDefs& Thread() {
  thread_local ThreadDefs defs;
  return defs;
}

std::mutex g_mutex;
std::map<std::string, std::string> g_greyFields;  // guarded by g_mutex
std::map<std::string, W4WindowDef> g_windows;  // by upper-cased name; guarded by g_mutex

// Window names compare without regard to case.
std::string Key(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

void WindowBegin(const std::string& name, int kind, const std::string& title, const std::string& registerName) {
  ThreadDefs& t = Thread();
  if (t.open) {
    ErrorC(("EndWindow missing: " + name).c_str());
    EndWindow();
  }
  W4WindowDef def;
  def.name = name;
  def.kind = kind;
  def.title = title;
  def.registerName = registerName;
  t.open = std::move(def);
  WindowBeginDef(name.c_str(), kind, title.c_str(), registerName.c_str());
}

void EndWindow() {
  ThreadDefs& t = Thread();
  if (!t.open) return;
  EndWindowDef();
  W4WindowDef def = std::move(*t.open);
  t.open.reset();
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string key = Key(def.name);
  g_windows[key] = std::move(def);
}

void AddWindowDefItem(W4DefItem item) {
  ThreadDefs& t = Thread();
  ApplyWindowDefItem(item);
  if (t.open) t.open->items.push_back(std::move(item));
  else t.loose.push_back(std::move(item));
}

void SetWindowDefFlags(uint8_t bits) {
  ThreadDefs& t = Thread();
  ApplyWindowDefFlags(bits);
  if (t.open) t.open->flags |= bits;
}

W4WindowDef* OpenWindowDef() {
  ThreadDefs& t = Thread();
  return t.open ? &*t.open : nullptr;
}

bool FindWindowDefinition(const std::string& name, W4WindowDef* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_windows.find(Key(name));
  if (it == g_windows.end()) return false;
  *out = it->second;
  return true;
}

int WindowDefinitionCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return int(g_windows.size());
}

std::vector<W4DefItem> LooseDefinition() { return Thread().loose; }

void GreyField(const std::string& windowClass, const std::string& field, const std::string& condition) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_greyFields[windowClass + ":" + field] = condition;
}

bool GreyFieldCondition(const std::string& windowClass, const std::string& field, std::string* condition) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_greyFields.find(windowClass + ":" + field);
  if (it == g_greyFields.end()) return false;
  *condition = it->second;
  return true;
}

void ClearWindowDefinitions() {
  Thread().open.reset();
  Thread().loose.clear();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_windows.clear();
  g_greyFields.clear();
}

int ScrollBarWidthForType(int compileType) {
  switch (compileType) {
    case 1: return 10;
    case 4: case 5: case 6: case 11: return 9;
    case 7: case 10: return 0;
    default: return 16;
  }
}

int ScrollBarWidthWn(int) { return ScrollBarWidthForType(CurCompileType()); }
