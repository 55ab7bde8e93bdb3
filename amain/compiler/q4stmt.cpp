#include "compiler/q4stmt.h"

#include <string>

#include "base/m4langstate.h"
#include "compiler/q4calls.h"
#include "compiler/q4comp.h"
#include "compiler/q4decl.h"
#include "compiler/q4diag.h"
#include "compiler/q4expr.h"
#include "compiler/q4flow.h"
#include "compiler/q4keyw.h"
#include "compiler/q4label.h"
#include "compiler/q4lex.h"
#include "compiler/q4routine.h"
#include "compiler/q4vars.h"
#include "compiler/q4unit.h"
#include "compiler/q4window.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4opcodes.h"

namespace {

void error_with_word(const char* message, glCompType* comp) {
  std::string text = std::string(message) + comp->tokText;
  Co_err(text.c_str(), comp);
}

// The call kind a call-prefix keyword gives: '1' remote and thread calls,
// '2' queued calls, '3' service calls; 0 for other keywords.
char prefix_call_kind(int keyword) {
  switch (keyword) {
    case ASYNCREMOTE: case CLIENTREMOTEASYNC: case THREADREMOTE: case ALLCLIENTSREMOTEASYNC: case ASYNCREMOTE2:
    case CLIENTREMOTEASYNC2: case THREADREMOTEASYNC: case THREADASYNC:
      return '1';
    case QUEUED: case QUPDATING:
      return '2';
    case CALLSERVICE: case CALLSERVICEASYNC: case CALLCLOUD: case CALLCLOUDPARTNER: case CALLCLOUDASYNC:
    case CALLSERVICE2: case CALLSERVICEASYNC2: case CALLCLOUDURL:
      return '3';
    default:
      return 0;
  }
}

// The result type of the routine named by the current token; 0 for a
// procedure or a name that is no routine (the call reports it).
int routine_result(const glCompType* comp) {
  if (comp->token != TOK_IDENT || comp->tokSym < 0) return 0;
  const SymbolEntry& s = comp->symbols[size_t(comp->tokSym)];
  if (s.cls != SY_USER || s.value < 0 || size_t(s.value) >= comp->scopeSyms.size()) return 0;
  const CoScopeSym& e = comp->scopeSyms[size_t(s.value)];
  if (e.kind != '*' && e.kind != ',' && e.kind != '1') return 0;
  if (e.number < 0 || size_t(e.number) >= comp->routines.size()) return 0;
  return comp->routines[size_t(e.number)].result;
}

// call-statement: prefix ["(" service ")"] "." procedure-call
//               | (INNER | OUTER) "." procedure-call
// The token after the keyword is current. A function's result would have
// nowhere to go: it must be received in an expression.
void prefixed_call(int keyword, glExecType* exec, glCompType* comp) {
  char kind = prefix_call_kind(keyword);
  if (kind == '3' && !Co_callservice(comp, exec, KEYW(keyword))) return;
  if (comp->token != TOK_DOT) {
    Co_err(kind ? "Keywords \"queued\", \"qupdating\", \"asyncremote\", \"asyncremote2\", \"clientremoteasync\", "
                  "\"clientremoteasync2\", or \"callservice\", or \"callserviceasync\", or \"callserviceasync2\", "
                  "or \"callcloudasync\" are not allowed here"
                : "Keyword \"inner\" or \"outer\" is not allowed here",
           comp);
    return;
  }
  Pre_token(nullptr, exec, comp);
  if (routine_result(comp) != 0) {
    Co_err("You must receive return value", comp);
    Pre_token(nullptr, exec, comp);
    return;
  }
  if (kind) {
    Co_userfuncall(kind, KW_NONE, KEYW(keyword), exec, comp);
  } else {
    Co_userfuncall(',', KEYW(keyword), KW_NONE, exec, comp);
  }
}

// One piece of web-output text, [from, to), handed to WEBOUTSTRING.
void webout_text(const unsigned char* from, const unsigned char* to, int call, glExecType* exec,
                 glCompType* comp) {
  if (to <= from) return;
  Co_string(reinterpret_cast<const char*>(from), int(to - from), exec, comp, 1);
  Co_type_push(STYP_STR, 0, comp);
  Co_emit(call >> 8, exec, comp);
  Co_emit(call & 255, exec, comp);
  comp->typeTop = comp->typeBase;
}

// web-output-block: WEBOUTBEGIN ";" text { "<?var(" expression ")?>" text }
//   ENDWEBOUT ";"
// The text is copied as it stands into string constants; the token after
// WEBOUTBEGIN is current.
void webout_block(glExecType* exec, glCompType* comp) {
  int call = 0;
  int sym = Symbol_2find(comp, "WEBOUTSTRING", 12, false);
  if (sym >= 0 && comp->symbols[size_t(sym)].cls == SY_FUN) {
    const BuiltinDecl& d = comp->builtins[size_t(comp->symbols[size_t(sym)].value)];
    call = (d.family << 8) | d.index;
  }
  if (comp->token != TOK_SEMI) Co_err("; expected", comp);
  if (comp->token == TOK_EOS) {
    Co_err("EndWebOut missing", comp);
    return;
  }
  const unsigned char* chunk = comp->src;
  for (;;) {
    const unsigned char* p = comp->src;
    Pre_token(nullptr, exec, comp);
    comp->line = comp->lineCount;
    if (comp->token == TOK_EOS) {
      Co_err("EndWebOut missing", comp);
      return;
    }
    if (Co_at_keyword(ENDWEBOUT, comp)) {
      webout_text(chunk, p, call, exec, comp);
      Pre_token(nullptr, exec, comp);
      if (comp->token != TOK_SEMI) Co_err("; expected", comp);
      return;
    }
    if (comp->token != TOK_WEBOUT) continue;
    // The blank before "<?" stays in the text, "<?" itself does not.
    const unsigned char* end = p + 1 < comp->src - 2 ? p + 1 : comp->src - 2;
    Pre_token(nullptr, exec, comp);
    if (!Co_at_keyword(VAR, comp)) {
      Co_err("unknown processing instruction, did you mean '<?var()?>'", comp);
      continue;
    }
    Pre_token(nullptr, exec, comp);
    if (comp->token != TOK_LPAREN) Co_err("processing instruction missing (", comp);
    webout_text(chunk, end, call, exec, comp);
    Co_expr(exec, comp, 0);
    comp->typeTop = comp->typeBase;
    comp->opTop = 0;
    Pre_token(nullptr, exec, comp);
    Co_emit(call >> 8, exec, comp);
    Co_emit(call & 255, exec, comp);
    chunk = comp->src;
  }
}

// keyword-statement: KEYWORD ...
// Keywords without a statement of their own here are refused.
void Co_keyw(m4envtype* env, int keyword, glExecType* exec, glCompType* comp) {
  Pre_token(env, exec, comp);
  if (keyword == END && Co_event_end(exec, comp)) return;
  if (keyword == ENDWEBOUT || Co_flow(env, keyword, exec, comp) || Co_window_keyw(keyword, exec, comp)) return;
  if (prefix_call_kind(keyword) || keyword == INNER || keyword == OUTER) {
    prefixed_call(keyword, exec, comp);
    return;
  }
  switch (keyword) {
    case WEBOUTBEGIN:
      webout_block(exec, comp);
      return;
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

// The value of an assignment: "=" expression, converted to type.
bool let_value(int type, glExecType* exec, glCompType* comp) {
  if (comp->token != TOK_OP || comp->tokOp != 7) {
    Co_err("Missing = in let statement", comp);
    return false;
  }
  Pre_token(nullptr, exec, comp);
  int16_t base = comp->typeTop;
  Co_expr(exec, comp, 1);
  if (comp->typeTop == base + 1)
    Co_typ_match(co_full_type{int16_t(type), 0, 0}, Co_full(comp->typeStack[comp->typeTop]), 1, exec, comp);
  return true;
}

void emit_store(int op, int type, int scope, int slot, glExecType* exec, glCompType* comp) {
  for (int b : {op, type, scope, slot}) Co_emit(b, exec, comp);
}

bool part_type(int type) {
  return type == STYP_DATE || type == STYP_TIME || type == STYP_RECT || type == STYP_DURATION ||
         type == STYP_ROUNDOFF;
}

// assignment: variable ["." field | "." part | "[" index "]"] "=" expression
// The target is a local variable or an argument passed by reference; the
// current token is its name. Stores:
//   80 Put Var          type, scope, slot
//   83 Put Arr. Var     element type, scope, slot (index before the value)
//   74 Put Vec. Var     element type, scope, slot (key before the value)
//   82 Put Field        field type, scope, slot, field number (16-bit)
//   71 Put Part         variable type, scope, slot, part number
//   84 Put Trans. Var   type, name (length byte, bytes)
// Assigning a local variable counts as a use of it; assigning a
// transaction variable or an argument does not.
void Co_let(int entry, glExecType* exec, glCompType* comp) {
  CoScopeSym& target = comp->scopeSyms[size_t(entry)];
  if (target.number < 0 || size_t(target.number) >= comp->vars.size()) return;
  const CoVarDesc v = comp->vars[size_t(target.number)];
  const int scope = target.level, varNo = target.number;
  if (target.kind == ')' && !v.trans) target.useCount++;
  std::string name = comp->tokText;
  Pre_token(nullptr, exec, comp);
  comp->typeTop = comp->typeBase;
  comp->opTop = 0;
  if (v.trans) {
    if (!let_value(v.type, exec, comp)) return;
    Co_emit(kOpPutTransVar, exec, comp);
    Co_emit(v.type, exec, comp);
    Co_emit_name(name, exec, comp);
  } else if (v.array || v.vector) {
    // Only elements are assigned; the whole collection is left to the
    // statement loop, which finds no ";".
    if (comp->token != TOK_LBRACKET) return;
    bool closed = Co_nest_enter(comp) && Co_subscript(v.vector ? STYP_STR : STYP_LONGINT, exec, comp);
    Co_nest_leave(comp);
    if (!closed || !let_value(v.type, exec, comp)) return;
    emit_store(v.vector ? kOpPutVecVar : kOpPutArrVar, v.type, scope, v.slot, exec, comp);
  } else if ((v.type == STYP_RECORD || v.type == STYP_ROW) && comp->token == TOK_DOT) {
    Tok_fldnam(comp);
    std::string field = comp->tokText;
    Pre_token(nullptr, exec, comp);
    int16_t type = Co_GetFieldType(v.reg, v.block, uint8_t(v.type), field.c_str(), comp);
    if (!let_value(type, exec, comp)) return;
    emit_store(kOpPutField, type, scope, v.slot, exec, comp);
    Co_PutFieldNumber(v.type, field.c_str(), int16_t(varNo), exec, comp);
  } else if (part_type(v.type) && comp->token == TOK_DOT) {
    Tok_fldnam(comp);
    std::string part = comp->tokText;
    Pre_token(nullptr, exec, comp);
    int number = GetSubscriptFieldType(uint8_t(v.type), part.c_str(), comp);
    if (!let_value(v.type == STYP_RECT ? STYP_VAL : STYP_INT, exec, comp)) return;
    emit_store(kOpPutPart, v.type, scope, v.slot, exec, comp);
    Co_emit(number, exec, comp);
  } else {
    if (!let_value(v.type, exec, comp)) return;
    emit_store(kOpPutVar, v.type, scope, v.slot, exec, comp);
  }
  comp->typeTop = comp->typeBase;
  comp->opTop = 0;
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
  comp->typeTop = comp->typeBase;
  comp->opTop = 0;
  if (let_value(type, exec, comp)) emit_store(kOpPutVar, type, scope, slot, exec, comp);
  comp->typeTop = comp->typeBase;
  comp->opTop = 0;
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
        if (Co_userfuncall(kind, KW_NONE, KW_NONE, exec, comp) != 0) Co_emit(kOpPopNull, exec, comp);
        return;
      }
      if (kind == ')' || kind == '/') {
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
        if (!Co_userlabeldef(exec, comp)) Co_err(("Symbol in illegal context 2 :" + name).c_str(), comp);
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
  Co_emit(kOpInline, exec, comp);
  Co_emit(kInEndOfCode, exec, comp);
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
