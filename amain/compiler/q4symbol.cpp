#include <cstring>
#include <memory>
#include <mutex>

#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4routine.h"
#include "compiler/q4seams.h"
#include "defs/d8lookup.h"

namespace {

// The frozen copy of the symbol tables that every unit starts from.
struct IceArea {
  int16_t heads[kHashBuckets];
  std::vector<SymbolEntry> symbols;
  std::vector<char> namePool;
  int32_t symbolCount;
  std::vector<BuiltinDecl> builtins;
  int32_t builtinCount;
  OperatorRow ops[kOperatorRows];
};

std::mutex g_ice_mutex;
std::shared_ptr<const IceArea> g_ice;  // guarded by g_ice_mutex
// Held while the frozen tables are made, so that threads starting units at
// once make them once.
std::mutex g_make_mutex;

struct ThreadComp {
  glCompType* comp = nullptr;
  ~ThreadComp() { delete comp; }
};
thread_local ThreadComp t_comp;

}  // namespace

unsigned char CoUpper(unsigned char c) {
  langtables_t* t = ThreadLangTables();
  if (t && t->upper) return t->upper[c];
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

int SymbolHash(const char* name, int len) {
  int32_t d = 0;
  for (int i = 0; i < len; i++) d = SymbolHashStep(d, static_cast<unsigned char>(name[i]));
  return SymbolBucket(d);
}

void Comp_init(glCompType* comp) {
  comp->token = 0;
  comp->tokText.clear();
  comp->tokText.reserve(256);
  comp->tokOp = comp->tokInt = 0;
  comp->tokSym = -1;
  std::memset(&comp->tokVal, 0, sizeof comp->tokVal);
  comp->src = comp->srcStart = comp->srcEnd = comp->lineStart = nullptr;
  comp->lineCount = comp->line = comp->prevErrLine = comp->errCount = comp->warnCount = 0;
  comp->halted = false;
  for (int16_t& h : comp->heads) h = -1;
  comp->symbols.clear();
  comp->namePool.clear();
  comp->symbolCount = comp->unitMark1 = comp->unitMark2 = 0;
  comp->builtins.clear();
  comp->builtinCount = -1;
  std::memset(comp->ops, 0, sizeof comp->ops);
  comp->ice.reset();
  comp->iceSymbols = 0;
  comp->iceTouched = comp->pristine = false;
  std::memset(comp->typeStack, 0, sizeof comp->typeStack);
  comp->typeTop = comp->typeBase = 0;
  std::memset(comp->opStack, 0, sizeof comp->opStack);
  comp->opTop = comp->parens = 0;
  comp->lastResult = {};
  comp->depth = 0;
  comp->blockLevel = 0;
  comp->currentRoutine = -1;
  comp->transScopeMark = -1;
  comp->colouring = comp->evalMode = comp->autoProto = comp->langMode = false;
  comp->evalError = nullptr;
  comp->langArg = comp->cpSlot = comp->cpVariant = 0;
  comp->hadLangState = false;
}

glCompType* GetThreadComp() {
  if (!t_comp.comp) {
    t_comp.comp = new glCompType();
    Comp_init(t_comp.comp);
    if (HaveIceArea()) NewIceAreas(t_comp.comp);
  }
  return t_comp.comp;
}

void Symtab_create(glCompType* comp, int entries, int poolBytes) {
  for (int16_t& h : comp->heads) h = -1;
  comp->symbols.clear();
  comp->symbols.reserve(size_t(entries > 0 ? entries : 1));
  comp->namePool.clear();
  comp->namePool.reserve(size_t(poolBytes > 0 ? poolBytes : 1));
  comp->symbolCount = comp->unitMark1 = comp->unitMark2 = 0;
  comp->builtins.assign(size_t(kMaxBuiltins), BuiltinDecl{});
  comp->builtinCount = -1;
  std::memset(comp->ops, 0, sizeof comp->ops);
  comp->tokSym = -1;
  comp->ice.reset();
  comp->iceSymbols = 0;
  comp->iceTouched = comp->pristine = false;
}

int FindSymbol(m4envtype*, const char* name, int len, int hash, glExecType* exec, glCompType* comp,
               unsigned char create) {
  int bucket = hash & 0x7ff;
  int last = -1;
  for (int s = comp->heads[bucket]; s >= 0; s = comp->symbols[size_t(s)].next) {
    const char* n = comp->namePool.data() + comp->symbols[size_t(s)].nameOff;
    if (int(std::strlen(n)) == len && std::memcmp(n, name, size_t(len)) == 0) return s;
    last = s;
  }
  if (!create) return -1;
  // The symbol number is 16-bit: refuse rather than wrap.
  if (comp->symbolCount >= kMaxSymbols) {
    Co_err("Out of symbol numbers", comp);
    return -1;
  }
  SymbolEntry e{};
  e.next = -1;
  e.cls = SY_UNKNOWN;
  e.nameOff = int32_t(comp->namePool.size());
  e.value = 0;
  e.label = 0;
  // Vectors grow by doubling; entries may move, so no entry pointer is
  // kept across a creation.
  comp->namePool.insert(comp->namePool.end(), name, name + len);
  comp->namePool.push_back(0);
  int number = comp->symbolCount;
  if (size_t(number) < comp->symbols.size()) {
    comp->symbols[size_t(number)] = e;
  } else {
    comp->symbols.push_back(e);
  }
  comp->symbolCount++;
  if (last < 0) {
    comp->heads[bucket] = int16_t(number);
  } else {
    comp->symbols[size_t(last)].next = int16_t(number);
  }
  if (comp->autoProto && comp->evalMode) AutoPrototype(number, exec, comp);
  return number;
}

short Symbol_2find(glCompType* comp, const char* name, int len, bool create) {
  char up[kMaxNameLen + 1];
  if (len > kMaxNameLen) len = kMaxNameLen;
  for (int i = 0; i < len; i++) up[i] = char(CoUpper(static_cast<unsigned char>(name[i])));
  up[len] = 0;
  return short(FindSymbol(nullptr, up, len, SymbolHash(up, len), nullptr, comp, create));
}

short Symbol_2find(m4envtype*, const char* name, glExecType*, glCompType* comp, unsigned char create) {
  return Symbol_2find(comp, name, int(std::strlen(name)), create != 0);
}

short Symbol_value(m4envtype*, const char* name, unsigned char create) {
  glCompType* comp = GetThreadComp();
  short s = Symbol_2find(comp, name, int(std::strlen(name)), create != 0);
  return s < 0 ? short(-1) : comp->symbols[size_t(s)].value;
}

short Symbol_p_value(m4envtype*, const unsigned char* name, unsigned char create) {
  glCompType* comp = GetThreadComp();
  short s = Symbol_2find(comp, reinterpret_cast<const char*>(name + 1), name[0], create != 0);
  return s < 0 ? short(-1) : comp->symbols[size_t(s)].value;
}

const char* GetSymCString(short symbol, const glCompType* comp) {
  if (symbol < 0 || symbol >= comp->symbolCount) return "";
  return comp->namePool.data() + comp->symbols[size_t(symbol)].nameOff;
}

namespace {

// Unlinks symbol s from its chain, when it is in it.
void unlink_symbol(glCompType* comp, int s) {
  SymbolEntry& e = comp->symbols[size_t(s)];
  const char* n = comp->namePool.data() + e.nameOff;
  int bucket = SymbolHash(n, int(std::strlen(n)));
  int prev = -1;
  for (int t = comp->heads[bucket]; t >= 0; prev = t, t = comp->symbols[size_t(t)].next) {
    if (t != s) continue;
    if (prev < 0) {
      comp->heads[bucket] = e.next;
    } else {
      comp->symbols[size_t(prev)].next = e.next;
    }
    break;
  }
  e.next = -1;
}

}  // namespace

void Clear_symbols(glCompType* comp) {
  int highestKept = -1;
  for (int s = comp->symbolCount - 1; s >= 0; s--) {
    SymbolEntry& e = comp->symbols[size_t(s)];
    if (e.cls != SY_USER && e.cls != SY_UNKNOWN) {
      if (highestKept < 0) highestKept = s;
      continue;
    }
    e.cls = SY_UNKNOWN;
    e.label = 0;
    unlink_symbol(comp, s);
  }
  int count = highestKept >= 0 ? highestKept + 1 : comp->unitMark1 + 1;
  if (count > comp->symbolCount) count = comp->symbolCount;
  comp->symbolCount = count;
  comp->symbols.resize(size_t(count));
  comp->unitMark1 = comp->unitMark2 = count;
  comp->tokSym = -1;
}

namespace {

// Freezes comp's tables as the ice area; the snapshot taken.
std::shared_ptr<const IceArea> freeze(const glCompType* comp) {
  auto ice = std::make_shared<IceArea>();
  std::memcpy(ice->heads, comp->heads, sizeof ice->heads);
  ice->symbols.assign(comp->symbols.begin(), comp->symbols.begin() + comp->symbolCount);
  ice->namePool = comp->namePool;
  ice->symbolCount = comp->symbolCount;
  ice->builtins = comp->builtins;
  ice->builtinCount = comp->builtinCount;
  std::memcpy(ice->ops, comp->ops, sizeof ice->ops);
  std::shared_ptr<const IceArea> frozen = std::move(ice);
  std::lock_guard<std::mutex> lock(g_ice_mutex);
  g_ice = frozen;
  return frozen;
}

std::shared_ptr<const IceArea> current_ice() {
  std::lock_guard<std::mutex> lock(g_ice_mutex);
  return g_ice;
}

// No frozen tables are taken: they are made now, at the first unit that
// needs them, instead of at every start (a run that compiles nothing never
// pays for them). The built-in layer declares into comp's own fresh tables,
// which are frozen as they stand, so comp holds the snapshot without a copy
// back. Eval and prototype modes are off meanwhile: the declarations are
// not names of the unit being compiled. Null when no declarations are
// registered.
std::shared_ptr<const IceArea> make_ice_area(glCompType* comp) {
  void (*declare)(glCompType*) = CompilerHooksNow().declareBuiltins;
  if (!declare) return nullptr;
  std::lock_guard<std::mutex> making(g_make_mutex);
  if (std::shared_ptr<const IceArea> ice = current_ice()) return ice;
  const bool autoProto = comp->autoProto, evalMode = comp->evalMode;
  comp->autoProto = comp->evalMode = false;
  declare(comp);
  comp->autoProto = autoProto;
  comp->evalMode = evalMode;
  std::shared_ptr<const IceArea> ice = freeze(comp);
  comp->ice = ice;
  comp->iceTouched = false;
  return ice;
}

}  // namespace

void SaveIceArea(glCompType* comp) { freeze(comp); }

void NewIceAreas(glCompType* comp) {
  std::shared_ptr<const IceArea> ice = current_ice();
  if (!ice) ice = make_ice_area(comp);
  if (!ice) {
    Symtab_create(comp, kInitialSymbols, kInitialNamePool);
    comp->ice.reset();
    return;
  }
  if (comp->ice == ice && !comp->iceTouched && comp->symbolCount >= ice->symbolCount &&
      comp->namePool.size() >= ice->namePool.size()) {
    // Same snapshot, and the unit left the frozen symbols alone: dropping
    // the symbols it added (newest first, each the tail of its chain) and
    // their names gives back exactly the snapshot. Units never change the
    // built-in and operator tables.
    for (int s = comp->symbolCount - 1; s >= ice->symbolCount; s--) unlink_symbol(comp, s);
    comp->symbols.resize(size_t(ice->symbolCount));
    comp->namePool.resize(ice->namePool.size());
  } else {
    std::memcpy(comp->heads, ice->heads, sizeof comp->heads);
    comp->symbols = ice->symbols;
    comp->namePool = ice->namePool;
    comp->builtins = ice->builtins;
    comp->builtinCount = ice->builtinCount;
    std::memcpy(comp->ops, ice->ops, sizeof comp->ops);
    comp->ice = ice;
  }
  comp->symbolCount = ice->symbolCount;
  comp->iceSymbols = ice->symbolCount;
  comp->iceTouched = false;
  comp->pristine = true;
  comp->unitMark1 = comp->unitMark2 = 0;
  comp->tokSym = -1;
}

bool HaveIceArea() {
  std::lock_guard<std::mutex> lock(g_ice_mutex);
  return g_ice != nullptr;
}

void ClearIceArea() {
  std::lock_guard<std::mutex> lock(g_ice_mutex);
  g_ice.reset();
}

BlockDesc* VcBlock(const char* name, FileDesc2** reg, BlockDesc** block) {
  if (reg) *reg = nullptr;
  if (block) *block = nullptr;
  size_t n = name ? std::strlen(name) : 0;
  if (n < 2) return nullptr;
  if (name[n - 1] == 'k' || name[n - 1] == 'K') {
    BlockDesc* b = NameToBlock(name);
    if (block) *block = b;
    return b;
  }
  FileDesc2* r = NameToVc(nullptr, name);
  if (reg) *reg = r;
  return nullptr;
}

void SetCompilerLangState(m4LangState* saved, char* savedCode) {
  glCompType* comp = GetThreadComp();
  if (savedCode) {
    std::strncpy(savedCode, comp->langCode.c_str(), 15);
    savedCode[15] = 0;
  }
  comp->hadLangState = CurrentLangState() != nullptr;
  SaveLanguageState(saved);
  m4LangState fixed{};
  ClearLangState(&fixed);
  fixed.langMode = 0;
  fixed.dateOrder = 2;
  fixed.dayLeadingZero = fixed.monthLeadingZero = fixed.centuryShown = 1;
  fixed.dateSep[0] = 1;
  fixed.dateSep[1] = '-';
  fixed.decimalPt[0] = 1;
  fixed.decimalPt[1] = '.';
  fixed.thousSep[0] = 1;
  fixed.thousSep[1] = ' ';
  fixed.thousSepf = 0;
  fixed.reportThousSepf = 0;
  std::strcpy(fixed.langCode, "ENG");
  RestoreLanguageState(&fixed, false);
  comp->langCode = "ENG";
}

void RestoreCompilerLangState(const m4LangState* saved, const char* savedCode) {
  glCompType* comp = GetThreadComp();
  RestoreLanguageState(saved, false);
  // A thread that had no state goes back to having none.
  if (!comp->hadLangState) SetCurrentLangState(nullptr);
  comp->langCode = savedCode ? savedCode : "";
}
