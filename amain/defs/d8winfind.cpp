#include "defs/d8winfind.h"

#include <strings.h>

#include <atomic>
#include <string>

#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"
#include "defs/d8windef.h"
#include "defs/d8winhooks.h"

namespace {

std::atomic<bool> g_objectsOff{false};
std::atomic<bool> g_rebuildInUse{false};

constexpr const char* kPrefixes[] = {"",   "SY", "CE", "S9", "S6", "SS", "E9", "IP",
                                     "BP", "CL", "ID", "S3", "AP", "AT", "MT"};

std::string ThreadCode() {
  LangStructType* lang = GetThreadCurLangStruct();
  if (!lang) lang = GetThreadLangStruct();
  const char* code = lang ? LangCodeOf(lang) : nullptr;
  return code ? code : "";
}

std::string MainCode() {
  const char* code = gbasep && gdefsp->mainLangStruct ? LangCodeOf(gdefsp->mainLangStruct) : nullptr;
  return code ? code : "";
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// Whether the entry must be built again before use.
bool NeedsRebuild(r3desc* e) {
  const uint8_t* block = R3Block(e);
  if (e->stale || !block) return true;
  if (WindowWcdp(block)->options & kWoDynamic) return true;
  int32_t level = 0;
  if (WindowDefHooksNow().windowRoutine(e->key, e->codeLevel + 1, &level)) return true;
  return false;
}

}  // namespace

const char* CompileTypePrefix(int32_t compileType) {
  return compileType >= 1 && compileType <= 14 ? kPrefixes[compileType] : "";
}

void SetWindowDefsFromObjectsOff(bool off) { g_objectsOff = off; }
void SetRebuildWindowsInUse(bool on) { g_rebuildInUse = on; }

r3desc* WNameR3desc2(const char* key, int mode, const char* text, int32_t compileType) {
  (void)text;  // the definition routines read no text yet
  SetThreadCompileType(ctDefs(compileType));
  r3desc* e = FindR3descByKey(key, compileType, false);
  if (e) {
    if (mode != 1) return e;
    if (NeedsRebuild(e)) MarkR3descStale(e);
    if (!e->stale) return e;
    if (e->refCount != 0 && !g_rebuildInUse) return e;
    // A record of the window-definition register first, then the
    // definition code.
    r3desc* again = nullptr;
    if (WindowDefHooksNow().windowFromRecord(key, compileType)) again = FindR3descByKey(key, compileType, false);
    if (!again) {
      if (!WindowDefHooksNow().callDefWindow(key)) return e;
      again = FindR3descByKey(key, compileType, false);
    }
    if (again) {
      ClearR3descStale(again);
      return again;
    }
  } else if (mode != 1) {
    return nullptr;
  }
  if (WindowDefHooksNow().callDefWindow(key))
    if (r3desc* again = FindR3descByKey(key, compileType, false)) return again;
  std::string k = key;
  if (EndsWithNoCase(k, "ForceQuitClass") || EndsWithNoCase(k, "ErrorClass") || EndsWithNoCase(k, "CheckmarkClass"))
    return nullptr;
  if (WindowDefHooksNow().windowFromRecord(key, compileType))
    if (r3desc* again = FindR3descByKey(key, compileType, false)) return again;
  if (WindowDefHooksNow().windowFromRecord(key, 0)) return FindR3descByKey(key, 0, false);
  return FindR3descByKey(key, 0, false);
}

r3desc* WNameR3desc1(const char* prefix, const char* className, int mode, const char* text, int32_t compileType) {
  std::string p = prefix ? prefix : "";
  std::string thread = ThreadCode();
  std::string main = MainCode();
  std::string tail = std::string(":") + className;
  if (!thread.empty())
    if (r3desc* e = WNameR3desc2((p + thread + tail).c_str(), mode, text, compileType)) return e;
  if (main != thread && !main.empty())
    if (r3desc* e = WNameR3desc2((p + main + tail).c_str(), mode, text, compileType)) return e;
  if (thread != "ENG" && main != "ENG")
    if (r3desc* e = WNameR3desc2((p + "ENG" + tail).c_str(), mode, text, compileType)) return e;
  for (const std::string& code : LazyLanguageCodes())
    if (code.size() == 3 && WindowDefHooksNow().languageObjectExists(code.c_str()))
      if (r3desc* e = WNameR3desc2((p + code + tail).c_str(), mode, text, compileType)) return e;
  std::string bare = p.empty() ? std::string(className) : p + ":" + className;
  return WNameR3desc2(bare.c_str(), mode, text, compileType);
}

r3desc* WNameR3desc(const char* className, int mode, const char* text, int32_t compileType, bool optionA,
                    bool optionB) {
  ctDefs saved = GetThreadCompileType();
  r3desc* found = nullptr;
  if (!g_objectsOff) {
    SetThreadCompileType(ctDefs(compileType));
    std::string code = std::string(CompileTypePrefix(compileType)) + ThreadCode();
    found = static_cast<r3desc*>(
        WindowDefHooksNow().findWindowDef(className, text, compileType, code.c_str(), optionA, optionB));
  }
  if (!found) {
    // The device's own prefix, then the lender's, then none.
    int lender = -1;
    switch (compileType) {
      case 4: lender = 6; break;
      case 5: case 6: case 11: lender = 4; break;
      case 8: case 9: lender = 2; break;
      case 10: lender = 7; break;
      case 13: lender = 12; break;
      default: break;
    }
    if (compileType >= 1 && compileType <= 14)
      found = WNameR3desc1(CompileTypePrefix(compileType), className, mode, text, compileType);
    if (!found && lender >= 0) {
      if (r3desc* lent = WNameR3desc1(CompileTypePrefix(lender), className, mode, text, lender))
        found = BorrowR3desc(lent, compileType);
    }
    if (!found) found = WNameR3desc1("", className, mode, text, compileType);
  }
  SetThreadCompileType(saved);
  return found;
}
