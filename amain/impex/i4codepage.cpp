#include "impex/i4codepage.h"

#include <atomic>
#include <map>
#include <mutex>

#include "vm/m4exechooks.h"

namespace {

std::mutex mutex;
std::atomic<bool> utf8Import{false};

void Forget(glExecType* exec);

std::map<const glExecType*, const uint8_t*>& Maps() {
  static std::map<const glExecType*, const uint8_t*> maps = [] {
    AddExecEndHook(Forget);
    return std::map<const glExecType*, const uint8_t*>();
  }();
  return maps;
}

void Forget(glExecType* exec) {
  std::lock_guard<std::mutex> lock(mutex);
  Maps().erase(exec);
}

}  // namespace

void SetImportCodePage(const glExecType* exec, const uint8_t* map) {
  std::lock_guard<std::mutex> lock(mutex);
  if (map) Maps()[exec] = map;
  else Maps().erase(exec);
}

const uint8_t* ImportCodePage(const glExecType* exec) {
  std::lock_guard<std::mutex> lock(mutex);
  auto& maps = Maps();
  auto found = maps.find(exec);
  return found == maps.end() ? nullptr : found->second;
}

void SetImportUtf8(bool utf8) { utf8Import = utf8; }

bool ImportReadsUtf8() { return utf8Import; }
