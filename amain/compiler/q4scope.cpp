#include "compiler/q4scope.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/m4baseenv.h"
#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4lex.h"

int Co_user_new(int symbol, char kind, int number, glCompType* comp) {
  if (symbol < 0 || symbol >= comp->symbolCount) return -1;
  if (comp->scopeSyms.size() >= size_t(kMaxSymbols)) {
    Co_err("Too many variables", comp);
    return -1;
  }
  if (symbol < comp->iceSymbols) comp->iceTouched = true;
  int entry = Co_user_push(symbol, comp);
  CoScopeSym& e = comp->scopeSyms[size_t(entry)];
  e.kind = kind;
  e.level = comp->blockLevel;
  e.number = number;
  e.line = comp->lineCount + 1;
  if (kind == ')' && comp->token == TOK_IDENT && comp->tokStart && comp->tokStart >= comp->srcStart &&
      comp->tokStart < comp->src && comp->src <= comp->srcEnd) {
    // The name as written; the symbol table holds it upper-cased.
    size_t n = std::min(size_t(comp->src - comp->tokStart), size_t(kScopeNameChars));
    std::memcpy(e.name, comp->tokStart, n);
    e.name[n] = 0;
  }
  return entry;
}

int Co_user_push(int symbol, glCompType* comp) {
  SymbolEntry& s = comp->symbols[size_t(symbol)];
  CoScopeSym e{};
  e.symbol = int16_t(symbol);
  e.savedClass = s.cls;
  e.savedValue = s.value;
  int entry = int(comp->scopeSyms.size());
  comp->scopeSyms.push_back(e);
  s.cls = SY_USER;
  s.value = int16_t(entry);
  return entry;
}

void Co_user_mark(glCompType* comp) {
  comp->scopeStack.push_back(int32_t(comp->scopeSyms.size()));
  comp->blockLevel++;
}

namespace {

// Closes the innermost scope; with warn, a local variable of the unit that
// was never used is reported when unused-variable warnings are on. With
// keepLabels the statement labels named in the scope move to the enclosing
// one.
void restore(bool warn, bool keepLabels, glCompType* comp) {
  if (comp->scopeStack.empty()) return;
  size_t mark = size_t(comp->scopeStack.back());
  comp->scopeStack.pop_back();
  warn = warn && gbasep && gbasep->sw.qslWarnUnused;
  std::vector<CoScopeSym> labels;
  // Newest first, so a name declared twice ends with its oldest meaning.
  for (size_t i = comp->scopeSyms.size(); i > mark; i--) {
    const CoScopeSym& e = comp->scopeSyms[i - 1];
    if (keepLabels && e.kind == '-') {
      labels.push_back(e);
      continue;
    }
    if (warn && e.kind == ')' && e.useCount == 0) {
      std::string text = std::string("Unused variable: ") + (e.name[0] ? e.name : GetSymCString(e.symbol, comp));
      Co_warn_row(text.c_str(), e.line, comp);
    }
    if (e.symbol >= 0 && e.symbol < comp->symbolCount) {
      SymbolEntry& s = comp->symbols[size_t(e.symbol)];
      s.cls = e.savedClass;
      s.value = e.savedValue;
    }
  }
  comp->scopeSyms.resize(mark);
  for (size_t i = labels.size(); i-- > 0;) {
    int16_t symbol = labels[i].symbol;
    comp->symbols[size_t(symbol)].value = int16_t(comp->scopeSyms.size());
    comp->scopeSyms.push_back(labels[i]);
  }
}

}  // namespace

// The transaction variables that native code declares are not the unit's:
// closing their scope warns of nothing.
void Co_scope_close(glCompType* comp) {
  if (comp->scopeStack.empty()) return;
  restore(false, false, comp);
  if (comp->blockLevel > 0) comp->blockLevel--;
}

void Co_user_pop(glCompType* comp) { restore(true, false, comp); }

void Co_scope_close_block(glCompType* comp) { restore(true, true, comp); }

int Co_new_var(const CoVarDesc& v, glCompType* comp) {
  if (comp->vars.size() >= size_t(kMaxVariables)) {
    Co_err("Too many variables", comp);
    return -1;
  }
  comp->vars.push_back(v);
  return int(comp->vars.size()) - 1;
}

int Co_declare_var(int symbol, int type, bool array, bool vector, bool trans, FileDesc2* reg, BlockDesc* block,
                   glCompType* comp) {
  size_t mark = comp->scopeStack.empty() ? 0 : size_t(comp->scopeStack.back());
  int slot = 1;
  for (size_t i = mark; i < comp->scopeSyms.size(); i++)
    if (comp->scopeSyms[i].kind == ')') slot++;
  CoVarDesc v{};
  v.slot = int16_t(slot);
  v.type = int16_t(type);
  v.array = array;
  v.vector = vector;
  v.trans = trans;
  v.reg = reg;
  v.block = block;
  int number = Co_new_var(v, comp);
  return number < 0 ? -1 : Co_user_new(symbol, ')', number, comp);
}

bool Co_declare_transvar(const char* name, int type, FileDesc2* reg, BlockDesc* block, glCompType* comp) {
  int symbol = Symbol_2find(comp, name, int(std::strlen(name)), true);
  if (symbol < 0) return false;
  int cls = comp->symbols[size_t(symbol)].cls;
  if (cls != SY_UNKNOWN && cls != SY_USER) return false;
  if (comp->transScopeMark < 0) {
    comp->transScopeMark = int32_t(comp->scopeStack.size());
    Co_user_mark(comp);
  }
  return Co_declare_var(symbol, type, false, false, true, reg, block, comp) >= 0;
}

void Co_forget_transvars(glCompType* comp) {
  if (comp->transScopeMark < 0) return;
  while (int32_t(comp->scopeStack.size()) > comp->transScopeMark) Co_scope_close(comp);
  comp->transScopeMark = -1;
}
