#include "output/r4styles.h"

#include <cstring>
#include <vector>

#include "forms/g4style.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"

namespace {

// Newest first; the styles are the cache's own and go with it at the end
// of the run.
struct StyleCache : std::vector<m4style*> {
  StyleCache() = default;
  StyleCache(const StyleCache&) = delete;
  StyleCache& operator=(const StyleCache&) = delete;
  ~StyleCache() {
    for (m4style* s : *this) DisposeStyle(s);
  }
};
StyleCache g_styleCache;

}  // namespace

const m4style* InternStyle(const m4style* style) {
  if (!style) return nullptr;
  for (m4style* s : g_styleCache)
    if (EqStyle(*s, *style)) return s;
  m4style* copy = DupStyle(style);
  if (!copy) return nullptr;
  g_styleCache.insert(g_styleCache.begin(), copy);
  return copy;
}

const m4style* RegisterStyleCode(const hstring& given) {
  hstring code = given;
  if (code.empty()) code.copyc("*FIRST*");
  for (m4style* s : g_styleCache)
    if (s->Code.length() == code.length() &&
        (code.length() == 0 || std::memcmp(s->Code.data(), code.data(), size_t(code.length())) == 0))
      return s;
  m4style* loaded = NewStyle();
  if (!loaded) return nullptr;
  const std::string wanted(code.data(), size_t(code.length()));
  GetStyle(loaded, wanted.c_str());
  const m4style* interned = InternStyle(loaded);
  DisposeStyle(loaded);
  return interned;
}

void ClearStyleCache() {
  // Rows of an open report window point into the cache.
  if (WNameFind("RepWClass", CurCompileType()) > 0) return;
  for (m4style* s : g_styleCache) DisposeStyle(s);
  g_styleCache.clear();
}

int StyleCacheSize() { return int(g_styleCache.size()); }
