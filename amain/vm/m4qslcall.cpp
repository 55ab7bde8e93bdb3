#include "vm/m4qslcall.h"

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex routines_mutex;
std::map<std::string, QslRoutineFn>& Routines() {
  static auto* routines = new std::map<std::string, QslRoutineFn>();
  return *routines;
}

QslRoutineFn Find(const char* name) {
  std::lock_guard<std::mutex> hold(routines_mutex);
  auto at = Routines().find(name);
  return at == Routines().end() ? nullptr : at->second;
}

}  // namespace

bool QslRoutineDefined(const char* name) { return Find(name) != nullptr; }

bool QslCallByName(const char* name, const std::vector<QslArg>& args, bool* result) {
  QslRoutineFn routine = Find(name);
  if (!routine) return false;
  bool left = routine(args);
  if (result) *result = left;
  return true;
}

void QslRegisterRoutine(const char* name, QslRoutineFn routine) {
  std::lock_guard<std::mutex> hold(routines_mutex);
  if (routine) {
    Routines()[name] = routine;
  } else {
    Routines().erase(name);
  }
}
