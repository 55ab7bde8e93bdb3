#include "vm/m4exechooks.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

using Hook = void (*)(glExecType*);

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Hook>& Hooks() {
  static std::vector<Hook> hooks;
  return hooks;
}

}  // namespace

void AddExecEndHook(Hook hook) {
  if (!hook) return;
  std::lock_guard<std::mutex> lock(HookMutex());
  std::vector<Hook>& hooks = Hooks();
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

void RunExecEndHooks(glExecType* exec) {
  std::vector<Hook> hooks;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hooks = Hooks();
  }
  for (Hook hook : hooks) hook(exec);
}
