#include "defs/d8keyver.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_mutex;
std::map<const KeyDesc*, int32_t>& versions() {
  static std::map<const KeyDesc*, int32_t>* table = new std::map<const KeyDesc*, int32_t>;
  return *table;
}

}  // namespace

int32_t KeyVersion(const KeyDesc* kd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = versions().find(kd);
  return it == versions().end() ? 0 : it->second;
}

void SetKeyVersion(const KeyDesc* kd, int32_t version) {
  std::lock_guard<std::mutex> lock(g_mutex);
  versions()[kd] = version;
}
