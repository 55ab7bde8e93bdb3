#include "winmgr/w4windef.h"

#include <atomic>

#include "defs/d8windef.h"
#include "defs/d8winitems.h"
#include "defs/d8winoptions.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"

namespace {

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

void ClearWindowDefinitions() {
  ClearAllWindowDefs();
  ClearGreyFields();
}

