#include "compiler/q4stmt.h"

#include <string>

#include "client/m4langstate.h"
#include "compiler/q4calls.h"
#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4expr.h"
#include "compiler/q4flow.h"
#include "compiler/q4keyw.h"
#include "compiler/q4label.h"
#include "compiler/q4lex.h"
#include "compiler/q4routine.h"
#include "compiler/q4unit.h"
#include "compiler/q4window.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"

namespace {

void error_with_word(const char* message, glCompType* comp) {
  std::string text = std::string(message) + comp->tokText;
  Co_err(text.c_str(), comp);
}

// keyword-statement: KEYWORD ...
// Keywords without a statement of their own here are refused.
void Co_keyw(m4envtype* env, int keyword, glExecType* exec, glCompType* comp) {
  Pre_token(env, exec, comp);
  if (keyword == END && Co_event_end(exec, comp)) return;
  if (keyword == ENDWEBOUT || Co_flow(env, keyword, exec, comp) || Co_window_keyw(keyword, exec, comp)) return;
  switch (keyword) {
    case GLOBAL:
    case UPDATING:
    case WEBPUBLIC:
    case PROCEDURE:
    case FUNCTION:
      Co_routine_def(keyword, exec, comp);
      return;
    case FORWARD: Co_prototype('*', FORWARD, exec, comp); return;
    case EXTERNAL: Co_prototype(',', EXTERNAL, exec, comp); return;
    case REMOTE: Co_prototype('1', REMOTE, exec, comp); return;
    default: break;
  }
  Co_err("Keyword in illegal context", comp);
}

// assignment: variable "=" expression
// Stores with 80 (Put Var), type, scope, slot.
void let_value(int type, int scope, int slot, glExecType* exec, glCompType* comp) {
  if (comp->token != TOK_OP || comp->tokOp != 7) {
    Co_err("Missing = in let statement", comp);
    return;
  }
  Pre_token(nullptr, exec, comp);
  int16_t base = comp->typeTop;
  Co_expr(exec, comp, 1);
  if (comp->typeTop == base + 1)
    Co_typ_match(co_full_type{int16_t(type), 0, 0}, Co_full(comp->typeStack[comp->typeTop]), 1, exec, comp);
  Co_emit(80, exec, comp);
  Co_emit(type, exec, comp);
  Co_emit(scope, exec, comp);
  Co_emit(slot, exec, comp);
  comp->typeTop = comp->typeBase;
  comp->opTop = 0;
}

// A plain local variable.
void Co_let(int entry, glExecType* exec, glCompType* comp) {
  CoScopeSym& target = comp->scopeSyms[size_t(entry)];
  if (target.number < 0 || size_t(target.number) >= comp->vars.size()) return;
  const CoVarDesc v = comp->vars[size_t(target.number)];
  int scope = target.level;
  target.useCount++;
  Pre_token(nullptr, exec, comp);
  if (v.array || v.vector || v.trans || v.type == STYP_RECORD || v.type == STYP_ROW) {
    Co_err("Illegal syntax", comp);
    return;
  }
  let_value(v.type, scope, v.slot, exec, comp);
}

// The result of the function being compiled: the cell just below its
// first argument.
bool result_let(int entry, glExecType* exec, glCompType* comp) {
  const CoScopeSym& target = comp->scopeSyms[size_t(entry)];
  if (target.kind != '*' || target.number != comp->currentRoutine || target.number < 0) return false;
  const CoRoutine& r = comp->routines[size_t(target.number)];
  if (r.result == 0) return false;
  int type = r.result, scope = target.level, slot = -1 - r.argCount;
  Pre_token(nullptr, exec, comp);
  let_value(type, scope, slot, exec, comp);
  if (comp->token != TOK_SEMI) Co_err("; expected", comp);
  return true;
}

// statement: word-statement | ";"
void statement(m4envtype* env, glExecType* exec, glCompType* comp) {
  if (comp->token == TOK_SEMI) {
    comp->opTop = 0;
    comp->typeTop = comp->typeBase;
    Pre_token(env, exec, comp);
    return;
  }
  if (comp->token != TOK_IDENT || comp->tokSym < 0 || size_t(comp->tokSym) >= comp->symbols.size()) {
    Co_err("Illegal syntax", comp);
    Pre_token(env, exec, comp);
    return;
  }
  const SymbolEntry& sym = comp->symbols[size_t(comp->tokSym)];
  switch (sym.cls) {
    case SY_FUN:
      Co_sysfuncall(env, sym.value, 0, exec, comp);
      return;
    case SY_KEYW:
      Co_keyw(env, sym.value, exec, comp);
      return;
    case SY_USER: {
      if (sym.value < 0 || size_t(sym.value) >= comp->scopeSyms.size()) break;
      char kind = comp->scopeSyms[size_t(sym.value)].kind;
      if (kind == '*' || kind == ',' || kind == '1') {
        if (result_let(sym.value, exec, comp)) return;
        if (Co_userfuncall(kind, KW_NONE, KW_NONE, exec, comp) != 0) Co_emit(102, exec, comp);
        return;
      }
      if (kind == ')') {
        Co_let(sym.value, exec, comp);
        if (comp->token != TOK_SEMI) Co_err("; expected", comp);
        return;
      }
      if (kind == '.') {
        Co_err("Argument in illegal context", comp);
        Pre_token(env, exec, comp);
        return;
      }
      if (kind == '-') {
        std::string name = comp->tokText;
        if (!Co_userlabeldef(exec, comp)) Co_err(("Symbol in illegal context :" + name).c_str(), comp);
        return;
      }
      if (kind == '+' || kind == '0') {
        Co_err("Unknown symbol 3", comp);
        Pre_token(env, exec, comp);
        return;
      }
      break;
    }
    case SY_UNKNOWN: {
      std::string name = comp->tokText;
      if (!Co_userlabeldef(exec, comp)) Co_err(("Symbol in illegal context :" + name).c_str(), comp);
      return;
    }
    case SY_ENUM:
      // A constant alone would leave a value that nothing pops.
      Co_err("Illegal syntax", comp);
      Pre_token(env, exec, comp);
      return;
    default:
      break;
  }
  error_with_word("Symbol in illegal context :", comp);
  Pre_token(env, exec, comp);
}

}  // namespace

bool Co_forlet(glExecType* exec, glCompType* comp) {
  if (comp->token == TOK_IDENT && comp->tokSym >= 0) {
    const SymbolEntry& sym = comp->symbols[size_t(comp->tokSym)];
    if (sym.cls == SY_USER && sym.value >= 0 && size_t(sym.value) < comp->scopeSyms.size() &&
        comp->scopeSyms[size_t(sym.value)].kind == ')') {
      Co_let(sym.value, exec, comp);
      return true;
    }
  }
  Co_err("Missing symbol in for", comp);
  return false;
}

void Co_comp2(m4envtype* env, glExecType* exec, glCompType* comp) {
  while (comp->token != TOK_EOS) {
    comp->line = comp->lineCount;
    const unsigned char* before = comp->src;
    int32_t token = comp->token;
    statement(env, exec, comp);
    // Every statement consumes at least one token.
    if (comp->src == before && comp->token == token && comp->token != TOK_EOS) Pre_token(env, exec, comp);
  }
}

void Co_comp(m4envtype* env, glExecType* exec, glCompType* comp) {
  comp->cpSlot = comp->cpVariant = 0;
  comp->currentRoutine = -1;
  comp->opTop = comp->typeTop = comp->typeBase = 0;
  Pre_token(env, exec, comp);
  Co_comp2(env, exec, comp);
  if (!comp->blockKinds.empty()) Co_err("END missing", comp);
  Co_emit(128, exec, comp);
  Co_emit(39, exec, comp);
}

bool Compile_it(const char* text, int length, std::vector<unsigned char>* code, glExecType* exec,
                glCompType* comp) {
  code->clear();
  int32_t savedPc = 0;
  StartCompiler(&savedPc, text, length, exec, comp);
  m4LangState savedState{};
  char savedCode[16];
  SetCompilerLangState(&savedState, savedCode);
  for (int i = 0; i < 8; i++) Co_emit(0, exec, comp);
  Co_comp(nullptr, exec, comp);
  int32_t end = exec->pc;
  Co_unit_tables(exec, comp);
  Co_backpatch(exec, comp);
  int32_t size = exec->pc;
  RestoreCompilerLangState(&savedState, savedCode);
  exec->pc = savedPc;
  if (comp->errCount > 0 || comp->warnCount > 0 || comp->halted) {
    if (!comp->evalMode) EndCompErrs();
    return false;
  }
  code->assign(comp->code.begin(), comp->code.begin() + size);
  uint32_t head = uint32_t(end - 4);
  for (int i = 0; i < 4; i++) (*code)[size_t(i)] = uint8_t(head >> (24 - 8 * i));
  return true;
}
