#include "compiler/q4flow.h"

#include <string>
#include <vector>

#include "compiler/q4comp.h"
#include "compiler/q4decl.h"
#include "compiler/q4diag.h"
#include "compiler/q4expr.h"
#include "compiler/q4keyw.h"
#include "compiler/q4label.h"
#include "compiler/q4lex.h"
#include "compiler/q4scope.h"
#include "compiler/q4stmt.h"
#include "values/m4val.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4opcodes.h"

namespace {

constexpr int kBlockLabel = 0, kIfLabel = 1, kWhileLabel = 2, kForLabel = 4;
constexpr int kGoto = kOpGoto, kGotoIfFalse = kOpGotoIfFalse;

void push_label(int label, glCompType* comp) { Co_label_push(label, comp); }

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

// body-start: BEGIN declarations
void open_block(int kind, bool force, glExecType* exec, glCompType* comp) {
  if (!Co_at_keyword(BEGIN, comp)) {
    Co_err("Expected BEGIN", comp);
    return;
  }
  Pre_token(nullptr, exec, comp);
  push_label(Co_new_label(kBlockLabel, comp), comp);
  comp->scopeStack.push_back(int32_t(comp->scopeSyms.size()));
  // A SWITCH block's frame would lie above the switch value that every
  // CASE test duplicates: its variables go in the case bodies' blocks.
  if (kind == SWITCH && Co_starts_declaration(comp)) Co_err("Declarations not allowed in a SWITCH block", comp);
  bool frame = Co_begin(force, -1, exec, comp);
  comp->blockKinds.push_back(kind | (frame ? kBlockFrame : 0));
}

// Opens the body of an IF or an ELSE (a block of kind IF).
void Co_ifbegin(glExecType* exec, glCompType* comp) { open_block(IF, false, exec, comp); }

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
  if (Co_at_keyword(THEN, comp)) Pre_token(nullptr, exec, comp);
  Co_ifbegin(exec, comp);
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
  open_block(WHILE, false, exec, comp);
}

// wquit-statement: WQUIT ";"
// Leaves the innermost WHILE, also from inside a SWITCH (whose case bodies
// run after the switch value was dropped). Every block opened by a
// statement has one block label on the label stack, with the statement's
// own labels directly below it: a WHILE's exit label lies under its block
// label. The frame of every block left, the loop's own included, is
// closed before the jump, which is made from the frame block that
// encloses the loop.
void wquit_statement(glExecType* exec, glCompType* comp) {
  int frames = 0;
  size_t blocksAbove = 0;
  bool inLoop = false;
  for (size_t i = comp->blockKinds.size(); i-- > 0;) {
    if (comp->blockKinds[i] & kBlockFrame) frames++;
    if ((comp->blockKinds[i] & 0xFFFF) == WHILE) {
      inLoop = true;
      break;
    }
    blocksAbove++;
  }
  int target = -1;
  if (inLoop) {
    size_t seen = 0;
    for (size_t i = comp->labelStack.size(); i-- > 1;) {
      if (comp->labels[size_t(comp->labelStack[i])].kind != kBlockLabel) continue;
      if (seen++ < blocksAbove) continue;
      int exit = comp->labelStack[i - 1];
      if (comp->labels[size_t(exit)].kind == kWhileLabel) target = exit;
      break;
    }
  }
  if (target < 0) {
    Co_err("Previous WHILE missing", comp);
  } else {
    for (int i = 0; i < frames; i++) {
      Co_emit(kOpKeyword, exec, comp);
      Co_emit(kKwLeaveBlock, exec, comp);
    }
    int16_t level = comp->blockLevel;
    std::vector<int32_t> ids = comp->frameIds;
    comp->blockLevel = int16_t(level - frames);
    comp->frameIds.resize(ids.size() - size_t(frames));
    Co_label_jump(target, kGoto, exec, comp);
    comp->blockLevel = level;
    comp->frameIds = ids;
  }
  expect_semicolon(comp);
}

// Reads past the token, or reports message when it is missing.
void expect_token(int32_t token, const char* message, glExecType* exec, glCompType* comp) {
  if (comp->token != token) {
    Co_err(message, comp);
  } else {
    Pre_token(nullptr, exec, comp);
  }
}

// for-statement: FOR "(" assignment ";" condition ";" assignment ")" BEGIN ...
// Emitted: init, condition, 171 exit, 165 body, step, 165 condition, body,
// (at END) 165 step, exit.
void for_statement(glExecType* exec, glCompType* comp) {
  expect_token(TOK_LPAREN, "Missing (", exec, comp);
  Co_forlet(exec, comp);
  expect_token(TOK_SEMI, "Missing ;", exec, comp);
  int cond = Co_new_label(kForLabel, comp);
  push_label(cond, comp);
  Co_label_def(cond, exec, comp);
  condition(exec, comp);
  int exit = Co_new_label(kForLabel, comp);
  push_label(exit, comp);
  Co_label_jump(exit, kGotoIfFalse, exec, comp);
  int body = Co_new_label(kForLabel, comp);
  push_label(body, comp);
  Co_label_jump(body, kGoto, exec, comp);
  expect_token(TOK_SEMI, "Missing ;", exec, comp);
  int step = Co_new_label(kForLabel, comp);
  push_label(step, comp);
  Co_label_def(step, exec, comp);
  Co_forlet(exec, comp);
  Co_label_jump(cond, kGoto, exec, comp);
  Co_label_def(body, exec, comp);
  expect_token(TOK_RPAREN, "Missing )", exec, comp);
  open_block(FOR, false, exec, comp);
}

// switch-statement: SWITCH expression BEGIN {CASE constant ":" statements}
//   [OTHERWISE statements] END
// The value stays on the data stack while the cases test it: each test
// duplicates it (103), compares (4 18 strings, 7 18 otherwise) and jumps to
// the next test when false; a matching case and OTHERWISE drop it (102),
// and so does the END when no case matched. Labels on the stack: exit X,
// next test N, block label.
void switch_statement(glExecType* exec, glCompType* comp) {
  int16_t base = comp->typeTop;
  Co_expr(exec, comp, 1);
  int16_t type = STYP_LONGINT;
  if (comp->typeTop != base + 1) {
    Co_err("missing operand(s) in expression", comp);
  } else {
    co_full_type got = Co_full(comp->typeStack[comp->typeTop]);
    if (got.array) {
      Co_err("Can't switch on an array", comp);
    } else if (got.vector) {
      Co_err("Can't switch on a vector", comp);
    } else {
      if (got.type == STYP_STR) type = STYP_STR;
      Co_typ_match(co_full_type{type, 0, 0}, got, 1, exec, comp);
    }
  }
  comp->typeTop = comp->typeBase;
  comp->opTop = 0;
  comp->switchTypes.push_back(type);
  int exit = Co_new_label(kWhileLabel, comp);
  int next = Co_new_label(kWhileLabel, comp);
  push_label(exit, comp);
  push_label(next, comp);
  open_block(SWITCH, false, exec, comp);
  Co_label_jump(next, kGoto, exec, comp);
}

// The switch labels under the block label: *exit and *next are -1 when
// missing; the block label is returned.
int pop_switch_labels(int* exit, int* next, glCompType* comp) {
  int block = pop_label(kBlockLabel, comp);
  *next = pop_label(kWhileLabel, comp);
  *exit = pop_label(kWhileLabel, comp);
  return block;
}

// A case constant: ["-"] named constant | string | number | integer or
// character literal, pushed with its type on the value-type stack.
bool case_constant(glExecType* exec, glCompType* comp) {
  bool minus = comp->token == TOK_OP && comp->tokOp == 4;
  if (minus) Pre_token(nullptr, exec, comp);
  int16_t type;
  if (comp->token == TOK_IDENT && comp->tokSym >= 0 && comp->symbols[size_t(comp->tokSym)].cls == SY_ENUM) {
    int value = comp->symbols[size_t(comp->tokSym)].value;
    Co_integer(short(minus ? -value : value), exec, comp);
    type = STYP_INT;
  } else if (comp->token == TOK_STRING) {
    Co_string(comp->tokText.data(), int(comp->tokText.size()), exec, comp, 1);
    type = STYP_STR;
  } else if (comp->token == TOK_NUMBER) {
    m4val v = comp->tokVal;
    if (minus) SetNegVal(&v);
    Co_val(&v, exec, comp);
    type = STYP_VAL;
  } else if (comp->token == TOK_INT) {
    Co_integer(short(minus ? -comp->tokInt : comp->tokInt), exec, comp);
    type = STYP_INT;
  } else {
    Co_err("Constant expected", comp);
    return false;
  }
  Co_type_push(type, 0, comp);
  Pre_token(nullptr, exec, comp);
  return true;
}

// case-statement: CASE constant ":"
void case_statement(glExecType* exec, glCompType* comp) {
  int exit, next;
  int block = pop_switch_labels(&exit, &next, comp);
  int16_t type = comp->switchTypes.empty() ? int16_t(STYP_LONGINT) : comp->switchTypes.back();
  Co_label_jump(exit, kGoto, exec, comp);
  Co_label_def(next, exec, comp);
  Co_emit(kOpDupTos, exec, comp);
  int16_t base = comp->typeTop;
  if (case_constant(exec, comp)) {
    Co_typ_match(co_full_type{type, 0, 0}, co_full_type{comp->typeStack[base + 1].type, 0, 0}, 1, exec, comp);
    Co_emit(type == STYP_STR ? kOpStrOp : kOpLongOp, exec, comp);
    Co_emit(kOpEq, exec, comp);
  }
  comp->typeTop = comp->typeBase;
  comp->opTop = 0;
  int next2 = Co_new_label(kWhileLabel, comp);
  Co_label_jump(next2, kGotoIfFalse, exec, comp);
  Co_emit(kOpPopNull, exec, comp);
  expect_token(TOK_COLON, ": expected", exec, comp);
  push_label(exit, comp);
  push_label(next2, comp);
  push_label(block, comp);
}

// otherwise-statement: OTHERWISE
void otherwise_statement(glExecType* exec, glCompType* comp) {
  int exit, next;
  int block = pop_switch_labels(&exit, &next, comp);
  Co_label_jump(exit, kGoto, exec, comp);
  Co_label_def(next, exec, comp);
  int next2 = Co_new_label(kWhileLabel, comp);
  Co_emit(kOpPopNull, exec, comp);
  push_label(exit, comp);
  push_label(next2, comp);
  push_label(block, comp);
}

// goto-statement: GOTO name ";"
void goto_statement(glExecType* exec, glCompType* comp) {
  int cls = comp->token == TOK_IDENT && comp->tokSym >= 0 ? comp->symbols[size_t(comp->tokSym)].cls : -1;
  if (cls != SY_USER && cls != SY_UNKNOWN) {
    Co_err("Label name expected", comp);
    return;
  }
  int label = Co_user_label(comp->tokSym, comp);
  if (label < 0) {
    if (!comp->halted) Co_err("Illegal label name", comp);
  } else {
    Co_label_jump(label, kGoto, exec, comp);
  }
  Pre_token(nullptr, exec, comp);
  expect_semicolon(comp);
}

// end-statement: END ";" | END ELSE BEGIN ...
void end_statement(glExecType* exec, glCompType* comp) {
  if (comp->blockKinds.empty()) {
    Co_err("Spurious end", comp);
    return;
  }
  int kind = comp->blockKinds.back() & 0xFFFF;
  bool frame = (comp->blockKinds.back() & kBlockFrame) != 0;
  comp->blockKinds.pop_back();
  // Only a routine body returns; every other block, a top-level BEGIN
  // block among them, closes its own frame and the code after it runs.
  bool returns = frame && kind == PROCEDURE && comp->blockLevel == 1;
  if (returns) {
    Co_user_pop(comp);
  } else {
    Co_scope_close_block(comp);
  }
  if (frame) {
    if (returns) comp->currentRoutine = -1;
    Co_emit(returns ? kOpInline : kOpKeyword, exec, comp);
    Co_emit(returns ? int(kInReturn) : int(kKwLeaveBlock), exec, comp);
    comp->blockLevel--;
    if (!comp->frameIds.empty()) comp->frameIds.pop_back();
  }
  Co_label_def(pop_label(kBlockLabel, comp), exec, comp);
  if (kind == IF) {
    if (Co_at_keyword(ELSE, comp)) {
      else_part(exec, comp);
      Pre_token(nullptr, exec, comp);
      Co_ifbegin(exec, comp);
      return;
    }
    Co_label_def(pop_label(kIfLabel, comp), exec, comp);
    Co_label_def(pop_label(kIfLabel, comp), exec, comp);
  } else if (kind == FOR) {
    int step = pop_label(kForLabel, comp);
    pop_label(kForLabel, comp);
    int exit = pop_label(kForLabel, comp);
    pop_label(kForLabel, comp);
    Co_label_jump(step, kGoto, exec, comp);
    Co_label_def(exit, exec, comp);
  } else if (kind == WHILE) {
    int exit = pop_label(kWhileLabel, comp);
    int start = pop_label(kWhileLabel, comp);
    Co_label_jump(start, kGoto, exec, comp);
    Co_label_def(exit, exec, comp);
  } else if (kind == SWITCH) {
    int next = pop_label(kWhileLabel, comp);
    int exit = pop_label(kWhileLabel, comp);
    Co_label_jump(exit, kGoto, exec, comp);
    Co_label_def(next, exec, comp);
    Co_emit(kOpPopNull, exec, comp);
    Co_label_def(exit, exec, comp);
    if (!comp->switchTypes.empty()) comp->switchTypes.pop_back();
  }
  expect_semicolon(comp);
}

}  // namespace

void Co_open_body(int args, glExecType* exec, glCompType* comp) {
  Co_begin(true, args, exec, comp);
  comp->blockKinds.push_back(PROCEDURE | kBlockFrame);
}

bool Co_flow(m4envtype*, int keyword, glExecType* exec, glCompType* comp) {
  switch (keyword) {
    case BEGIN: {
      // A top-level block always has a frame: its END leaves it.
      push_label(Co_new_label(kBlockLabel, comp), comp);
      comp->scopeStack.push_back(int32_t(comp->scopeSyms.size()));
      bool frame = Co_begin(comp->blockLevel == 0, -1, exec, comp);
      comp->blockKinds.push_back(frame ? kBlockFrame : 0);
      return true;
    }
    case END: end_statement(exec, comp); return true;
    case IF: if_statement(exec, comp); return true;
    case ELSE:
      else_part(exec, comp);
      return true;
    case WHILE: while_statement(exec, comp); return true;
    case WQUIT: wquit_statement(exec, comp); return true;
    case GOTO: goto_statement(exec, comp); return true;
    case FOR: for_statement(exec, comp); return true;
    case SWITCH: switch_statement(exec, comp); return true;
    case CASE: case_statement(exec, comp); return true;
    case OTHERWISE: otherwise_statement(exec, comp); return true;
    default: return false;
  }
}
