#include "client/m4regsearch.h"

#include <map>
#include <string>
#include <utility>

namespace {

std::map<std::pair<int, std::string>, int> g_modes;

}  // namespace

int RegSearchMode(int company, const char* registerName) {
  auto it = g_modes.find({company, registerName ? registerName : ""});
  return it == g_modes.end() ? 0 : it->second;
}

void SetRegSearchMode(int company, const char* registerName, int mode) {
  if (company == 0) {
    g_modes.clear();
    return;
  }
  const std::pair<int, std::string> key{company, registerName ? registerName : ""};
  if (mode == 0)
    g_modes.erase(key);
  else
    g_modes[key] = mode;
}
