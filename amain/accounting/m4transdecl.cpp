#include "accounting/m4transdecl.h"

#include "vm/m4areas.h"
#include "base/m4thread.h"
#include "compiler/q4comp.h"
#include "compiler/q4scope.h"
#include "vm/m4exec.h"

void DeclareTransVars(m4envtype*) {
  glExecType* exec = GetThreadExec();
  if (!exec || !exec->varPool) return;
  glCompType* comp = GetThreadComp();
  for (TransVar* v = exec->varPool->first; v; v = v->next) {
    FileDesc2* reg = nullptr;
    BlockDesc* block = nullptr;
    if (v->cell.type == STYP_RECORD || v->cell.type == STYP_ROW) {
      reg = v->cell.rec.file;
      block = v->cell.rec.block;
    }
    Co_declare_transvar(v->name, v->cell.type, reg, block, comp);
  }
}

void CleanupTransVars(glCompType* comp) { Co_forget_transvars(comp); }
