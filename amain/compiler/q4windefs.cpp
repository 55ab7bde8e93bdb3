#include "compiler/q4windefs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "compiler/q4comp.h"
#include "compiler/q4keyw.h"
#include "vm/q4qob.h"
#include "compiler/q4run.h"
#include "defs/d8defsenv.h"
#include "defs/d8windef.h"
#include "defs/d8typenames.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"

namespace {

// Descriptors by upper-cased window name, oldest first.
std::mutex g_wdd_mutex;
std::map<std::string, std::vector<WindowDefDesc*>>* g_wdd = nullptr;  // guarded by g_wdd_mutex
// Private copies built for the fallback names: what they built may refer
// to them, so they live until their object is unloaded.
std::vector<WindowDefDesc*>* g_copies = nullptr;  // guarded by g_wdd_mutex

constexpr int kStartingBest = -130;

std::string upper(const char* name) {
  hstring s;
  s.copyc(name ? name : "");
  UppercaseStr(s);
  return std::string(s.data(), size_t(s.length()));
}

// The value list of a tag: the values of every pair of that name joined
// with commas; false when the definition has no such tag.
bool tag_list(const WindowDefDesc* desc, const char* tag, std::string* list) {
  bool found = false;
  list->clear();
  size_t pos = 0, n = desc->tags.size();
  const unsigned char* t = desc->tags.data();
  for (int32_t i = 0; i < desc->tagCount && pos < n; i++) {
    size_t nameLen = t[pos];
    if (pos + 1 + nameLen >= n) break;
    std::string name(reinterpret_cast<const char*>(t + pos + 1), nameLen);
    pos += 1 + nameLen;
    size_t valueLen = t[pos];
    if (pos + 1 + valueLen > n) break;
    std::string value(reinterpret_cast<const char*>(t + pos + 1), valueLen);
    pos += 1 + valueLen;
    if (name != tag) continue;
    if (found) list->push_back(',');
    list->append(value);
    found = true;
  }
  return found;
}

std::vector<std::string> items(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// "product" and "productcode": +1 for the name, else 0 with a "*" item,
// else -10.
int product_score(const std::string& list, const std::string& wanted) {
  bool wildcard = false;
  for (const std::string& item : items(list)) {
    if (item == wanted) return 1;
    if (item == "*") wildcard = true;
  }
  return wildcard ? 0 : -10;
}

bool lists_english(const WindowDefDesc* desc) {
  std::string list;
  if (!tag_list(desc, "language", &list)) return false;
  for (const std::string& item : items(list))
    if (item == "ENG") return true;
  return false;
}

WindowDefDesc* copy_desc(const WindowDefDesc* from) {
  auto* d = new WindowDefDesc(*from);
  d->built = nullptr;
  return d;
}

std::atomic<bool> g_rerunning{false};
std::atomic<int32_t> g_rerunWindow{-1};

// Builds the definition: runs its code with the build state set. Without
// the re-run switch no open window is re-run while it builds. The built
// entry, or null when it has no block.
void* build(WindowDefDesc* desc, bool rerun) {
  WindowBuildState& state = ThreadWindowBuildState();
  WindowBuildState saved = state;
  int32_t savedRerunWindow = g_rerunWindow;
  if (!rerun) g_rerunWindow = -1;
  glCompType* comp = GetThreadComp();
  std::string savedFile = comp->sourceFile;
  glExecType* exec = GetThreadExec();
  int32_t savedLevel = exec ? exec->codeLevel : 0;
  state.current = desc;
  state.level = desc->level;
  state.definingWindow = true;
  comp->sourceFile.clear();
  if (exec) exec->codeLevel = desc->level;
  VmRoutine routine = desc->routine;
  ExecQsl(&routine, kQslCallBudget);
  if (exec) exec->codeLevel = savedLevel;
  comp->sourceFile = savedFile;
  state = saved;
  g_rerunWindow = savedRerunWindow;
  auto* built = static_cast<const r3desc*>(desc->built);
  return built && R3Block(built) ? desc->built : nullptr;
}

// A fallback definition built from a private copy of another name's
// descriptor, with the flag the window layer reads while it builds.
void* build_fallback(const std::string& other, bool WindowBuildState::*flag, int deviceType,
                     const char* languageCode, bool rerun) {
  WindowDefDesc* found = DoFindWDD(other.c_str(), deviceType, languageCode);
  if (!found) return nullptr;
  WindowDefDesc* copy = copy_desc(found);
  {
    std::lock_guard<std::mutex> lock(g_wdd_mutex);
    if (!g_copies) g_copies = new std::vector<WindowDefDesc*>();
    g_copies->push_back(copy);
  }
  WindowBuildState& state = ThreadWindowBuildState();
  bool saved = state.*flag;
  state.*flag = true;
  void* built = build(copy, rerun);
  state.*flag = saved;
  return built;
}

struct WindowSearch {
  unsigned char name[256];
  VmRoutine* routine;
  unsigned char* sourcePath;
  int lowest;
  int best;
  int32_t size;
  bool found;
};

// The position the window table of body gives for the Pascal name; -1
// when it does not list it. Bounded by the body's size.
int64_t window_table_value(const unsigned char* body, int32_t size, const unsigned char* name) {
  int64_t pos = QobTablesOffset(body);
  while (pos + 4 <= size) {
    uint32_t value = QobBE32(body + pos);
    if (value == 0xFFFFFFFFu) return -1;
    pos += 4;
    if (pos >= size || pos + 1 + body[pos] > size) return -1;
    if (std::memcmp(body + pos, name, size_t(name[0]) + 1) == 0) return value;
    pos += 1 + body[pos];
  }
  return -1;
}

bool visit_part(void* ctx, const unsigned char* body, int32_t size, const char* path, int32_t level) {
  auto* s = static_cast<WindowSearch*>(ctx);
  int64_t value = window_table_value(body, size, s->name);
  if (value < 0) return false;
  if (s->sourcePath) {
    size_t n = strnlen(path, kQobPathField);
    s->sourcePath[0] = uint8_t(n);
    std::memcpy(s->sourcePath + 1, path, n);
  }
  if (level >= s->lowest && level > s->best) {
    s->best = level;
    s->routine->codeBase = body;
    s->routine->start = int32_t(value);
    s->routine->entry = 0;
    s->routine->flags = (s->routine->flags & ~0xFu) | uint32_t(level);
    s->size = size;
    s->found = true;
  }
  return true;
}

// The unit whose window table lists name (see QslWindowRoutine); size
// receives its body's size.
bool find_window_unit(const char* name, VmRoutine* routine, unsigned char* sourcePath, int lowest, int32_t* size) {
  WindowSearch s{};
  hstring u;
  u.copyc(name ? name : "");
  UppercaseStr(u);
  u.topstr(reinterpret_cast<char*>(s.name), 256);
  routine->codeBase = nullptr;
  routine->start = 0;
  routine->entry = 0;
  routine->flags &= ~0xFu;
  s.routine = routine;
  s.sourcePath = sourcePath;
  s.lowest = lowest;
  s.best = -1;
  QobForEachPart(visit_part, &s);
  *size = s.size;
  return s.found;
}

}  // namespace

void AddWindowDefs(const unsigned char* body, int32_t level, const void* objectBase) {
  int32_t tables = QobTablesOffset(body);
  std::lock_guard<std::mutex> lock(g_wdd_mutex);
  if (!g_wdd) g_wdd = new std::map<std::string, std::vector<WindowDefDesc*>>();
  for (int32_t entry = int32_t(QobBE32(body + 4)); entry != 0;) {
    VmRoutineHeader h;
    if (!ReadRoutineEntry(body, tables, entry, &h)) break;
    if (h.info[1] == kEntryWindow && h.argsOffset + 4 <= tables) {
      // The body was checked on loading: the tag pairs lie inside it.
      auto* d = new WindowDefDesc();
      d->tagCount = int32_t(QobBE32(body + h.argsOffset));
      int32_t pos = h.argsOffset + 4;
      for (int32_t i = 0; i < 2 * d->tagCount && pos < tables; i++) pos += 1 + body[pos];
      d->tags.assign(body + h.argsOffset + 4, body + pos);
      d->routine = VmRoutine{body, pos, entry, uint32_t(level)};
      d->objectBase = objectBase;
      d->built = nullptr;
      d->level = level;
      std::string name(reinterpret_cast<const char*>(h.name + 1), h.name[0]);
      (*g_wdd)[name].push_back(d);
    }
    entry = h.next;
  }
}

void RemoveWindowDefs(const void* objectBase) {
  char key[32];
  std::snprintf(key, sizeof key, "%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(objectBase)));
  // Keeps the descriptors of other objects, frees the object's own.
  auto drop = [key](std::vector<WindowDefDesc*>& list) {
    std::vector<WindowDefDesc*> kept;
    for (WindowDefDesc* d : list) {
      if (wdd_is_not_from_qob(d, key, nullptr)) {
        kept.push_back(d);
      } else {
        DisposeWindowDefDesc(d);
      }
    }
    list.swap(kept);
  };
  std::lock_guard<std::mutex> lock(g_wdd_mutex);
  if (g_wdd) {
    for (auto it = g_wdd->begin(); it != g_wdd->end();) {
      drop(it->second);
      it = it->second.empty() ? g_wdd->erase(it) : std::next(it);
    }
  }
  if (g_copies) drop(*g_copies);
}

void DisposeWindowDefDesc(WindowDefDesc* desc) { delete desc; }

bool wdd_is_not_from_qob(const WindowDefDesc* desc, const char* key, const char*) {
  char own[32];
  std::snprintf(own, sizeof own, "%llu",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(desc->objectBase)));
  return std::strcmp(own, key ? key : "") != 0;
}

const char* BaseLanguage(const char* code) {
  static const struct {
    const char* base;
    const char* codes[12];
  } kBases[] = {
      {"ENG", {"AUS", "NZE", "CAN", "IND", "KEE", "SNG", "SAF", "USA", "ZWE"}},
      {"ESP", {"BOL", "CHL", "COL", "CRI", "SLV", "GTM", "HND", "MEX", "NIC", "PAN", "USS", "ARG"}},
      {"POR", {"AGO", "BRA"}},
      {"PRT", {"MOZ"}},
      {"ARB", {"BHR", "DZA", "EGY", "JOR", "KWT", "LBN", "OMN", "QAT", "SAU", "YEM"}},
      {"FRA", {"FRC"}},
  };
  if (!code) return "";
  for (const auto& row : kBases)
    for (const char* c : row.codes)
      if (c && std::strcmp(c, code) == 0) return row.base;
  return "";
}

int ScoreWindowDef(const WindowDefDesc* desc, int deviceType, const char* languageCode, bool englishExists) {
  int score = 0;
  std::string list;
  if (tag_list(desc, "device", &list)) {
    const std::string computer = DeviceTypeName(0), wanted = DeviceTypeName(deviceType);
    bool computerSeen = false, matched = false;
    for (const std::string& item : items(list)) {
      if (item == computer) {
        score += 1;
        computerSeen = true;
      }
      if (item == wanted) {
        score += computerSeen ? 1 : 2;
        matched = true;
        break;
      }
    }
    if (!matched) score -= 10;
  }
  bool exact = false;
  if (tag_list(desc, "language", &list)) {
    const std::string wanted = languageCode ? languageCode : "", base = BaseLanguage(languageCode);
    bool baseSeen = false, engSeen = false;
    for (const std::string& item : items(list)) {
      if (item == wanted) {
        exact = true;
        break;
      }
      if (!base.empty() && item == base) {
        baseSeen = true;
      } else if (item == "ENG") {
        engSeen = true;
      }
    }
    score += exact ? 1 : engSeen ? -1 : baseSeen ? 0 : -200;
  }
  if (tag_list(desc, "product", &list)) score += product_score(list, ProgramTypeName(gbasep ? gbasep->programType : -1));
  if (tag_list(desc, "productcode", &list)) {
    std::string code = gbasep ? std::string(gdefsp->productName.data(), size_t(gdefsp->productName.length())) : "";
    score += product_score(list, code);
  }
  if (!exact && !englishExists) score += 100;
  return score + 2 * desc->level;
}

bool WindowDefNameExists(const char* name) {
  std::string key = upper(name);
  std::lock_guard<std::mutex> lock(g_wdd_mutex);
  if (!g_wdd) return false;
  auto it = g_wdd->find(key);
  return it != g_wdd->end() && !it->second.empty();
}

WindowDefDesc* DoFindWDD(const char* name, int deviceType, const char* languageCode) {
  std::string key = upper(name);
  std::lock_guard<std::mutex> lock(g_wdd_mutex);
  if (!g_wdd) return nullptr;
  auto it = g_wdd->find(key);
  if (it == g_wdd->end()) return nullptr;
  bool english = false;
  for (const WindowDefDesc* d : it->second) english = english || lists_english(d);
  // The newest definition is met first: on equal scores it stays chosen.
  WindowDefDesc* best = nullptr;
  int bestScore = kStartingBest;
  for (auto d = it->second.rbegin(); d != it->second.rend(); ++d) {
    int score = ScoreWindowDef(*d, deviceType, languageCode, english);
    if (score > bestScore) {
      bestScore = score;
      best = *d;
    }
  }
  return best;
}

void* FindWindowDef(const char* name, const char*, int deviceType, const char* languageCode, bool rerun,
                    bool refresh) {
  WindowDefDesc* desc = DoFindWDD(name, deviceType, languageCode);
  if (desc) {
    if (!desc->built) return build(desc, rerun);
    auto* entry = static_cast<r3desc*>(desc->built);
    R3Facts facts = R3FactsOf(entry);
    // A description without a block, or a dynamic one asked to refresh,
    // is stale; a stale one is rebuilt unless a window holds it, which
    // only a refresh during a re-run of the definitions overrides.
    if (!facts.hasBlock || (refresh && facts.dynamic)) {
      MarkR3descStale(entry);
    } else if (!facts.stale) {
      return entry;
    }
    if (facts.refCount == 0 || (refresh && g_rerunning)) return build(desc, rerun);
    return facts.hasBlock ? entry : nullptr;
  }
  std::string n = name ? name : "";
  if (n.size() >= 6 && n.compare(n.size() - 6, 6, "QClass") == 0) {
    std::string other = n;
    other[other.size() - 6] = 'R';
    return build_fallback(other, &WindowBuildState::qVariant, deviceType, languageCode, rerun);
  }
  if (n == "Master2WClass")
    return build_fallback("MasterWClass", &WindowBuildState::secondMaster, deviceType, languageCode, rerun);
  return nullptr;
}

bool QslWindowRoutine(const char* name, VmRoutine* routine, unsigned char* sourcePath, int lowestLevel,
                      glExecType*) {
  int32_t size = 0;
  return find_window_unit(name, routine, sourcePath, lowestLevel, &size);
}

bool CallDefWindow(const char* name) {
  glExecType* exec = GetThreadExec();
  if (!exec) return false;
  unsigned char path[256] = {0};
  VmRoutine routine{};
  int32_t size = 0;
  bool found = find_window_unit(name, &routine, path, -1, &size);
  // The compiler context names the source while the definitions run; the
  // search alone needs none (a thread's context is made at its first use).
  if (found) {
    glCompType* comp = GetThreadComp();
    std::string savedFile = comp->sourceFile;
    comp->sourceFile.assign(reinterpret_cast<const char*>(path + 1), path[0]);
    WindowBuildState& state = ThreadWindowBuildState();
    WindowBuildState saved = state;
    int level = int(routine.flags & 0xF);
    state.level = level;
    state.definingWindows = true;
    CallEvents(routine.codeBase, size, DEFINEWINDOWS, level, exec, routine.start);
    state = saved;
    comp->sourceFile = savedFile;
  }
  return found;
}

void SetWindowDefsRerunning(bool on) { g_rerunning = on; }
bool WindowDefsRerunning() { return g_rerunning; }
void SetRerunWindowNumber(int32_t window) { g_rerunWindow = window; }
int32_t RerunWindowNumber() { return g_rerunWindow; }
