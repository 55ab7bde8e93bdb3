#include "output/r4stylecache.h"

#include <map>
#include <mutex>

#include "accounting/a4fieldact.h"
#include "forms/g4style.h"

namespace {

std::mutex g_stylesMutex;
std::map<std::string, std::shared_ptr<const m4style>> g_styles;

}  // namespace

std::shared_ptr<const m4style> RegisterStyleCode(const std::string& given) {
  // A changed style record empties the cache.
  static const bool registered = [] {
    SetStyleCacheClearer(ClearStyleCodes);
    return true;
  }();
  (void)registered;
  const std::string code = given.substr(0, 20);
  {
    std::lock_guard<std::mutex> lock(g_stylesMutex);
    const auto it = g_styles.find(code);
    if (it != g_styles.end()) return it->second;
  }
  auto style = std::make_shared<m4style>();
  GetStyle(style.get(), code.c_str());
  style->OwnBlock = nullptr;
  std::lock_guard<std::mutex> lock(g_stylesMutex);
  return g_styles.emplace(code, std::move(style)).first->second;
}

void ClearStyleCodes() {
  std::lock_guard<std::mutex> lock(g_stylesMutex);
  g_styles.clear();
}
