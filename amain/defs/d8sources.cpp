#include "defs/d8sources.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Registration {
  std::string path;
  int level;
};

// Definition runs and the builder may sit on different threads.
std::mutex g_mutex;
std::vector<Registration> g_list;

}  // namespace

void SourceFile(const char* name, int level) {
  if (!name) return;
  std::string path(name, strnlen(name, 255));
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Registration& r : g_list)
    if (r.path == path) return;
  g_list.push_back({path, level});
}

int SourceFileCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return int(g_list.size());
}

bool SourceFileAt(int i, std::string* path, int* level) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (i < 0 || size_t(i) >= g_list.size()) return false;
  *path = g_list[size_t(i)].path;
  *level = g_list[size_t(i)].level;
  return true;
}

void ClearSourceFiles() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_list.clear();
}
