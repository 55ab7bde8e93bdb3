#include "links/l4recordcheck.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_register;   // GUARDED_BY(g_mutex)
int64_t g_position = 0;   // GUARDED_BY(g_mutex)

}  // namespace

void Do_SetRecordCheckVc(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_register = name;
  g_position = 0;
}

void SetRecordCheckVc(const std::string& name) { Do_SetRecordCheckVc(name); }

std::string RecordCheckVc() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_register;
}

int64_t RecordCheckPosition() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_position;
}
