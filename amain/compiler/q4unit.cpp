#include "compiler/q4unit.h"

#include "compiler/q4comp.h"
#include "compiler/q4lex.h"
#include "vm/m4exec.h"

void Co_reset_unit(glCompType* comp) {
  comp->code.clear();
  comp->labels.clear();
  comp->backpatches.clear();
  comp->labelStack.clear();
  comp->blockKinds.clear();
  comp->switchTypes.clear();
  comp->blockLevel = 0;
  comp->scopeSyms.clear();
  comp->scopeStack.clear();
  comp->vars.clear();
  comp->routines.clear();
  comp->currentRoutine = -1;
  comp->transScopeMark = -1;
  comp->lastLink = 4;
  comp->frameIds.clear();
  comp->frameCount = 0;
  comp->userLabels.clear();
  comp->windowExports.clear();
  comp->events.clear();
  comp->errCount = comp->warnCount = 0;
  comp->line = comp->lineCount = comp->prevErrLine = 0;
  comp->colouring = false;
  comp->opTop = comp->typeTop = comp->typeBase = comp->parens = 0;
  comp->depth = 0;
  comp->halted = false;
  comp->langMode = false;
  comp->langArg = comp->cpSlot = comp->cpVariant = 0;
  // Fresh from the ice area there is nothing of a unit to clear.
  if (!comp->pristine || comp->symbolCount != comp->iceSymbols || comp->iceTouched) Clear_symbols(comp);
}

void StartCompiler(int32_t* savedPc, const char* text, int length, glExecType* exec, glCompType* comp) {
  NewIceAreas(comp);
  if (savedPc) *savedPc = exec->pc;
  exec->pc = 0;
  Co_reset_unit(comp);
  comp->pristine = false;
  Co_set_source(text, length, comp);
}
