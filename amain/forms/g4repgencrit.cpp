#include "forms/g4repgencrit.h"

#include <strings.h>

#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"
#include "engine/d4fatal.h"
#include "forms/g4repgendef.h"
#include "forms/g4repvars.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4window.h"
#include "forms/g4reptext.h"
#include "vm/g4styp.h"

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The field type of an edit field for a variable's value type: booleans
// edit as 16-bit numbers; types without a field type give 0.
int32_t FieldTypeOf(int stackType) {
  if (stackType == STYP_BOOL) return M4Int;
  const M4Type t = StackToFieldType(stack_type(stackType));
  return t == M4ULong64 ? 0 : t;
}

int FieldWidth(int width) { return width == 0 || width == -1 ? -40 : width; }

// The selection class of a register name ("CUVc" -> "CUSClass"); the name
// itself when it names no register class.
std::string PasteClass(const std::string& name) {
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "Vc") == 0) {
    char out[256] = {0};
    GetVcSClass(name.c_str(), out);
    if (out[0]) return out;
  }
  return name;
}



}  // namespace

void RepGenSpecRect(const RepGenView& view, int* left, int* top, int* right, int* bottom) {
  const int w = Clamp(view.specWidth, 100, 1000);
  const int h = Clamp(view.specHeight, 100, 420);
  *left = 164;
  *top = 80;
  *right = 164 + w;
  *bottom = 200 + h;
}

int OpenRepGenSpecWindow(FileDesc2* reg, const void* definition, void* poolArg, bool setupVariables) {
  VarPool* pool = static_cast<VarPool*>(poolArg);
  glExecType* exec = GetThreadExec();
  if (!reg || !definition || !exec) {
    FreeVarPool(&pool);
    return 0;
  }
  if (WNameFind("RepGenRClass", CurCompileType()) > 0) {
    M4Trace("Cant open two repgen specification windows at the same time", nullptr, M4Type(0), 1);
    FreeVarPool(&pool);
    return 0;
  }
  RepGenView view;
  LoadRepGenView(reg, definition, &view);
  VarPool* saved = exec->varPool;
  exec->varPool = pool ? pool : NewVarPool();
  if (setupVariables) SetupVariables(view);

  const std::string title = RepGenCut("Specify " + view.comment, 255);
  WindowBeginDef("RepGenRClass", kWinPlain, title.c_str(), "RepGenType");
  int l, t, r, b;
  RepGenSpecRect(view, &l, &t, &r, &b);
  SetWRect(l, t, r, b);
  Use2View("RepGenVc");
  int fields = 0;
  for (size_t i = 0; i < view.rows.size(); i++) {
    const RepGenRowType& row = view.rows[i];
    if (row.type != kRgSelection || row.s3.empty()) continue;
    std::string name = row.s4.empty() ? RepGenVarName("", int(i)) : row.s4;
    TransVar* var = RepGenVar(exec, name);
    if (!var) {
      name = RepGenVarName("", int(i));
      var = RepGenVar(exec, name);
    }
    if (!var) continue;
    std::string cls = PasteClass(RepGenCut(row.s6, 255));
    if (strcasecmp(cls.c_str(), "CUSClass") == 0) cls = "AllCUSClass";
    Edit3Field(row.posH, row.posV, FieldWidth(row.width), RepGenCut(row.s3, 255).c_str(), FieldTypeOf(var->cell.type), 3,
               200, -1, 0, cls.c_str(), name.c_str());
    fields++;
  }
  for (size_t i = view.rows.size(); i-- > 0;) {
    const RepGenRowType& row = view.rows[i];
    switch (row.type) {
      case kRgInput: {
        TransVar* var = RepGenVar(exec, row.cond2);
        if (!var) break;
        Edit3Field(row.posH, row.posV, FieldWidth(row.width), RepGenCut(row.cond1, 255).c_str(), FieldTypeOf(var->cell.type),
                   3, 200, -1, 0, PasteClass(RepGenCut(row.s3, 255)).c_str(), RepGenCut(row.cond2, 255).c_str());
        fields++;
        break;
      }
      case kRgCheckbox:
        Check2Box(row.posH, row.posV, 0, RepGenCut(row.cond1, 255).c_str(), RepGenCut(row.cond2, 255).c_str());
        break;
      case kRgRadiobutton: {
        Push_hstr(RepGenHs(RepGenCut(row.key, 255)), exec);
        Cvt_tos(STYP_INT, exec);
        const int value = Pop_int(exec);
        RadioButton(row.posH, row.posV, 0, value, RepGenCut(row.cond1, 255).c_str(), RepGenCut(row.cond2, 255).c_str());
        break;
      }
      case kRgSelectionText: StaticText(row.posH, row.posV + 12, RepGenCut(row.cond1, 255).c_str(), 0, -1); break;
      default: break;
    }
  }
  AddAutoRunCancel();
  AddRepSpecMedia();
  EndWindowDef();

  const int wn = OpenNamedView("RepGenRClass", 0, const_cast<void*>(definition), 0, 0, 0);
  if (wn > 0) {
    EFDesel(wn);
    WindDesc* d = WindowDesc(wn);
    VarPool* own = d ? d->vars : nullptr;
    for (size_t i = 0; own && i < view.rows.size(); i++) {
      const RepGenRowType& row = view.rows[i];
      std::string name;
      if (row.type == kRgInput || row.type == kRgCheckbox || row.type == kRgRadiobutton) {
        name = row.cond2;
      } else if (row.type == kRgSelection) {
        name = row.s4;
        if (!RepGenVar(exec, name)) name = RepGenVarName("", int(i));
        if (!FindVpVar(own, RepGenHs(name))) name = RepGenVarName("", int(i));
      } else {
        continue;
      }
      TransVar* from = RepGenVar(exec, name);
      TransVar* to = FindVpVar(own, RepGenHs(name));
      // Check boxes and radio buttons are bound by name and read their
      // variable when shown: theirs is made here with the report's value.
      if (from && !to && (row.type == kRgCheckbox || row.type == kRgRadiobutton))
        to = AddVpVar(own, RepGenHs(name), STYP_INT, hstring());
      if (!from || !to) continue;
      DoPushVpVar(from, 0, stack_type(from->cell.type), hstring(), exec);
      SetVpVar(to, exec->top, from->cell.type, hstring(), exec);
      Pop_nul(exec);
    }
    SetUpdate(short(wn), 0, 0);
    EFGoto(short(wn), short(fields > 0 ? 1 : 0), 1, 0);
  }
  FreeVarPool(&exec->varPool);
  exec->varPool = saved;
  return wn;
}
