#include "compiler/q4flow.h"

#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4expr.h"
#include "compiler/q4keyw.h"
#include "compiler/q4label.h"
#include "compiler/q4lex.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"

namespace {

constexpr int kBlockLabel = 0, kIfLabel = 1, kWhileLabel = 2;
constexpr int kGoto = 165, kGotoIfFalse = 171;

void push_label(int label, glCompType* comp) { comp->labelStack.push_back(label); }

// Pops the top label, which should be of kind; -1 when the stack is empty.
int pop_label(int kind, glCompType* comp) {
  if (comp->labelStack.empty()) {
    Co_err(kind == kWhileLabel ? "END or WQUIT without preceding WHILE" : "END or ELSE or ELSE without preceding IF",
           comp);
    return -1;
  }
  int label = comp->labelStack.back();
  comp->labelStack.pop_back();
  if (comp->labels[size_t(label)].kind != kind) Co_err("Illegal IF/WHILE construction", comp);
  return label;
}

bool at_keyword(int keyword, const glCompType* comp) {
  if (comp->token != TOK_IDENT || comp->tokSym < 0 || size_t(comp->tokSym) >= comp->symbols.size()) return false;
  const SymbolEntry& s = comp->symbols[size_t(comp->tokSym)];
  return s.cls == SY_KEYW && s.value == keyword;
}

void expect_semicolon(glCompType* comp) {
  if (comp->token != TOK_SEMI) Co_err("; expected", comp);
}

// condition: expression, compared with "=" and converted to a boolean.
void condition(glExecType* exec, glCompType* comp) {
  int16_t base = comp->typeTop;
  Co_expr(exec, comp, 0);
  if (comp->typeTop != base + 1) {
    Co_err("missing operand(s) in expression", comp);
  } else {
    Co_typ_match(co_full_type{STYP_BOOL, 0, 0}, Co_full(comp->typeStack[comp->typeTop]), 1, exec, comp);
  }
  comp->typeTop = comp->typeBase;
  comp->opTop = 0;
}

// body-start: BEGIN
void open_block(int kind, glExecType* exec, glCompType* comp) {
  if (!at_keyword(BEGIN, comp)) {
    Co_err("Expected BEGIN", comp);
    return;
  }
  Pre_token(nullptr, exec, comp);
  push_label(Co_new_label(kBlockLabel, comp), comp);
  comp->blockKinds.push_back(int16_t(kind));
}

// The false branch of an IF chain: pop F and E, jump to E, resolve F and
// push E and a new F.
void else_part(glExecType* exec, glCompType* comp) {
  int f = pop_label(kIfLabel, comp);
  int e = pop_label(kIfLabel, comp);
  push_label(e, comp);
  Co_label_jump(e, kGoto, exec, comp);
  Co_label_def(f, exec, comp);
  push_label(Co_new_label(kIfLabel, comp), comp);
}

// if-statement: IF condition [THEN] BEGIN ...
void if_statement(glExecType* exec, glCompType* comp) {
  condition(exec, comp);
  int e = Co_new_label(kIfLabel, comp);
  int f = Co_new_label(kIfLabel, comp);
  push_label(e, comp);
  push_label(f, comp);
  Co_label_jump(f, kGotoIfFalse, exec, comp);
  if (at_keyword(THEN, comp)) Pre_token(nullptr, exec, comp);
  open_block(IF, exec, comp);
}

// while-statement: WHILE condition BEGIN ...
void while_statement(glExecType* exec, glCompType* comp) {
  int start = Co_new_label(kWhileLabel, comp);
  push_label(start, comp);
  Co_label_def(start, exec, comp);
  condition(exec, comp);
  int exit = Co_new_label(kWhileLabel, comp);
  push_label(exit, comp);
  Co_label_jump(exit, kGotoIfFalse, exec, comp);
  open_block(WHILE, exec, comp);
}

// wquit-statement: WQUIT ";"
void wquit_statement(glExecType* exec, glCompType* comp) {
  int target = -1;
  for (size_t i = comp->labelStack.size(); i-- > 0;) {
    if (comp->labels[size_t(comp->labelStack[i])].kind == kWhileLabel) {
      target = comp->labelStack[i];
      break;
    }
  }
  if (target < 0) {
    Co_err("Previous WHILE missing", comp);
  } else {
    Co_label_jump(target, kGoto, exec, comp);
  }
  expect_semicolon(comp);
}

// end-statement: END ";" | END ELSE BEGIN ...
void end_statement(glExecType* exec, glCompType* comp) {
  if (comp->blockKinds.empty()) {
    Co_err("Spurious end", comp);
    return;
  }
  int kind = comp->blockKinds.back();
  comp->blockKinds.pop_back();
  Co_label_def(pop_label(kBlockLabel, comp), exec, comp);
  if (kind == IF) {
    if (at_keyword(ELSE, comp)) {
      else_part(exec, comp);
      Pre_token(nullptr, exec, comp);
      open_block(IF, exec, comp);
      return;
    }
    Co_label_def(pop_label(kIfLabel, comp), exec, comp);
    Co_label_def(pop_label(kIfLabel, comp), exec, comp);
  } else if (kind == WHILE) {
    int exit = pop_label(kWhileLabel, comp);
    int start = pop_label(kWhileLabel, comp);
    Co_label_jump(start, kGoto, exec, comp);
    Co_label_def(exit, exec, comp);
  }
  expect_semicolon(comp);
}

}  // namespace

bool Co_flow(m4envtype*, int keyword, glExecType* exec, glCompType* comp) {
  switch (keyword) {
    case BEGIN:
      push_label(Co_new_label(kBlockLabel, comp), comp);
      comp->blockKinds.push_back(0);
      return true;
    case END: end_statement(exec, comp); return true;
    case IF: if_statement(exec, comp); return true;
    case ELSE:
      else_part(exec, comp);
      return true;
    case WHILE: while_statement(exec, comp); return true;
    case WQUIT: wquit_statement(exec, comp); return true;
    default: return false;
  }
}
