#include "winmgr/w4windef.h"

#include <atomic>
#include <map>
#include <mutex>

#include "defs/d8windef.h"
#include "defs/d8winitems.h"
#include "defs/d8winoptions.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"

namespace {

std::mutex g_mutex;
std::map<std::string, std::string> g_greyFields;  // guarded by g_mutex
std::atomic<WindowDefStepObserver> g_observer{nullptr};

void Observe(const W4DefItem& item) {
  if (WindowDefStepObserver observer = g_observer.load()) observer(item);
}

}  // namespace

void WindowBegin(const std::string& name, int kind, const std::string& title, const std::string& registerName) {
  Observe(W4DefItem{"WindowBegin", -1,
                    {W4DefArg{true, 0, name}, W4DefArg{false, kind, {}}, W4DefArg{true, 0, title},
                     W4DefArg{true, 0, registerName}}});
  WindowBeginDef(name.c_str(), kind, title.c_str(), registerName.c_str());
}

void EndWindow() {
  Observe(W4DefItem{"EndWindow", -1, {}});
  EndWindowDef();
}

void AddWindowDefItem(const W4DefItem& item) {
  Observe(item);
  ApplyWindowDefItem(item);
}

void SetWindowDefFlags(uint8_t bits) {
  Observe(W4DefItem{"Flags", -1, {W4DefArg{false, bits, {}}}});
  ApplyWindowDefFlags(bits);
}

void SetWindowDefStepObserver(WindowDefStepObserver observer) { g_observer = observer; }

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
  ClearAllWindowDefs();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_greyFields.clear();
}

