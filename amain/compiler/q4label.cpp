#include "compiler/q4label.h"

#include "compiler/q4comp.h"
#include "compiler/q4diag.h"
#include "compiler/q4expr.h"
#include "compiler/q4lex.h"
#include "compiler/q4scope.h"
#include "vm/m4exec.h"
#include "vm/m4opcodes.h"

namespace {

int32_t current_block(const glCompType* comp) { return comp->frameIds.empty() ? 0 : comp->frameIds.back(); }

}  // namespace

int Co_user_label(int symbol, glCompType* comp) {
  if (symbol < 0 || symbol >= comp->symbolCount) return -1;
  const SymbolEntry& s = comp->symbols[size_t(symbol)];
  if (s.cls == SY_USER) {
    if (s.value < 0 || size_t(s.value) >= comp->scopeSyms.size()) return -1;
    const CoScopeSym& e = comp->scopeSyms[size_t(s.value)];
    if (e.kind != '-' || e.number < 0 || size_t(e.number) >= comp->userLabels.size()) return -1;
    return comp->userLabels[size_t(e.number)];
  }
  if (s.cls != SY_UNKNOWN) return -1;
  if (comp->userLabels.size() >= size_t(kMaxUserLabels)) {
    Co_fatal("Too many labels", comp);
    return -1;
  }
  int label = Co_new_label(5, comp);
  if (Co_user_new(symbol, '-', int(comp->userLabels.size()), comp) < 0) return -1;
  comp->userLabels.push_back(label);
  return label;
}

bool Co_userlabeldef(glExecType* exec, glCompType* comp) {
  int symbol = comp->tokSym;
  Pre_token(nullptr, exec, comp);
  if (comp->token != TOK_COLON) return false;
  int label = Co_user_label(symbol, comp);
  if (label < 0) {
    if (!comp->halted) Co_err("Illegal label name", comp);
  } else {
    Co_label_def(label, exec, comp);
  }
  Pre_token(nullptr, exec, comp);
  return true;
}

void Co_label_push(int label, glCompType* comp) {
  // A label that was not there to pop (already reported) is not put back.
  if (label < 0) return;
  if (comp->labelStack.size() >= size_t(kLabelStackMax)) {
    Co_fatal("Internal label stack overflow", comp);
    return;
  }
  comp->labelStack.push_back(label);
}

int Co_new_label(int kind, glCompType* comp) {
  comp->labels.push_back(CoLabel{-1, comp->blockLevel, 0, int16_t(kind)});
  return int(comp->labels.size()) - 1;
}

void Co_label_def(int label, glExecType* exec, glCompType* comp) {
  if (label < 0 || size_t(label) >= comp->labels.size()) return;
  comp->labels[size_t(label)].address = exec->pc;
  comp->labels[size_t(label)].level = comp->blockLevel;
  comp->labels[size_t(label)].block = current_block(comp);
}

void Co_label_jump(int label, int opcode, glExecType* exec, glCompType* comp) {
  Co_emit(opcode, exec, comp);
  const CoLabel* l = label >= 0 && size_t(label) < comp->labels.size() ? &comp->labels[size_t(label)] : nullptr;
  if (l && l->address >= 0) {
    if (opcode != kOpCall && l->block != current_block(comp)) Co_err("GOTO to other Block_level 1", comp);
    Co_emit32(l->address - (exec->pc + 4), exec, comp);
    return;
  }
  if (comp->backpatches.size() >= size_t(kBackpatchMax)) {
    Co_fatal("Internal backpatch table full", comp);
    return;
  }
  comp->backpatches.push_back(CoBackpatch{label, comp->blockLevel, current_block(comp), exec->pc, opcode, comp->line + 1});
  Co_emit32(0, exec, comp);
}

void Co_backpatch(glExecType* exec, glCompType* comp) {
  int32_t saved = exec->pc;
  for (const CoBackpatch& b : comp->backpatches) {
    const CoLabel* l = b.label >= 0 && size_t(b.label) < comp->labels.size() ? &comp->labels[size_t(b.label)] : nullptr;
    if (!l || l->address < 0) {
      const char* text = "Undefined internal label";
      switch (l ? l->kind : -1) {
        case 0: text = "Undefined function"; break;
        case 1: text = "Missing END for IF"; break;
        case 2: text = "Missing END for WHILE"; break;
        case 4: text = "Missing END for FOR"; break;
        case 5: text = "Undefined label"; break;
      }
      Co_err_row(text, b.line, comp);
      continue;
    }
    if (b.opcode != kOpCall && b.block != l->block) Co_err("GOTO to other Block_level 2", comp);
    if (b.position < 0 || size_t(b.position) + 4 > comp->code.size()) continue;
    uint32_t off = uint32_t(l->address - (b.position + 4));
    unsigned char* p = comp->code.data() + b.position;
    p[0] = uint8_t(off >> 24);
    p[1] = uint8_t(off >> 16);
    p[2] = uint8_t(off >> 8);
    p[3] = uint8_t(off);
  }
  exec->pc = saved;
}
