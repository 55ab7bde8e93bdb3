#include "winmgr/w4paste.h"

#include <strings.h>

#include <string>
#include <vector>

#include "commands/w4fieldmoves.h"
#include "commands/w4typing.h"
#include "vm/m4areas.h"
#include "platform/oswindows.h"
#include "defs/d8winpredicates.h"
#include "vm/m4atom.h"
#include "commands/w4shell.h"
#include "compiler/q4hooks.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "defs/d8lookup.h"
#include "links/l4reccode.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlselect.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "vm/m4valapi.h"
#include "vm/m4exec.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// Whether the window variable exists as an integer holding 0.
bool WindowVarIsIntegerZero(int16_t wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  TransVar* v = d ? FindVpVar(d->vars, hstring().copyc(name)) : nullptr;
  if (!v) return false;
  if (v->cell.type == STYP_INT) return v->cell.ival == 0;
  if (v->cell.type == STYP_LONGINT) return v->cell.lval == 0;
  return false;
}

bool PasteWindowIs(int wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, name) == 0;
}

// The customer's "eMail" when the customer with code exists and is not
// blocked; empty otherwise.
hstring CustomerMail(const hstring& code) {
  hstring out;
  FileDesc2* cu = NameToVc(nullptr, "CUVc");
  if (!cu) return out;
  record c(cu);
  c.set_string("Code", code);
  if (m4_ReadFirstLPMain(cu, c.get_dpr(), 1, 1, nullptr, nullptr) && c.get_integer("blockedFlag") == 0)
    c.get_string("eMail", out);
  return out;
}

// The first marked record of the window's list into a record of the list's
// register; false when none.
bool FirstMarked(int wn, record& out) {
  FileDesc2* reg = WindowRecordListFile(wn);
  if (!reg) return false;
  out = record(reg);
  return RLFirstMarkRec(wn, out.get_dpr());
}

// The text of the list's first column for a record: the register's
// application code for a column of type 28, else the value as text.
hstring FirstColumnText(int wn, const record& rec) {
  hstring out;
  const uint8_t* columns = WdRdlp(short(wn));
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || !rec.get_fnr()) return out;
  const Cdesc* first = WdCnt(d->r4, kR4RecordListColumns) > 0 && columns
                           ? reinterpret_cast<const Cdesc*>(columns)
                           : nullptr;
  if (first && first->fieldType == 28) {
    RegisterAppCode(rec.get_fnr(), rec.get_const_dpr(), out);
    return out;
  }
  // The first field of the register as text (the list's first column).
  rec.get_as_string(0, out);
  if (out.length() > 255) out.copy_data(out.data(), 255);
  return out;
}

}  // namespace

bool PSWindowAllowsMultipleSelection(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd || !WindowHasPasteSpecialSelectionButtons(wcd)) return false;
  return !WindowVarIsIntegerZero(int16_t(wn), "$pastemultiple");
}

void SetPaste(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (RLMarkCnt(wn) > 1) {
    const int mother = d->mwn;
    if (WindDesc* m = WindowDesc(mother)) PasteDropField(wn, mother, m->fn);
    return;
  }
  record rec;
  if (!FirstMarked(wn, rec)) return;
  hstring text;
  if (PasteWindowIs(wn, "MailCUSClass") || PasteWindowIs(wn, "MailVESClass") || PasteWindowIs(wn, "MailContactCUSClass")) {
    hstring code;
    rec.get_as_string(0, code);
    text = CustomerMail(code);
  } else if (PasteWindowIs(wn, "MailContactRelSClass") || PasteWindowIs(wn, "ContactRelSClass")) {
    hstring contact;
    rec.get_string("ContactCode", contact);
    text = PasteWindowIs(wn, "ContactRelSClass") ? contact : CustomerMail(contact);
  } else {
    text = FirstColumnText(wn, rec);
  }
  PasteFromWn(wn, text, false);
  Wst().dialogFinished = true;
}

bool PasteFromWn(int wn, const hstring& text, bool keep) {
  const bool multiple = PSWindowAllowsMultipleSelection(wn);
  WindDesc* d = WindowDesc(wn);
  const int mother = d ? d->mwn : 0;
  const int returnField = d ? d->pasteField : 0;
  WindDesc* m = WindowDesc(mother);
  if (m) {
    if (m->rs == 0) DoUpdate(int16_t(mother));
    m = WindowDesc(mother);
    if (m && m->rs != 0) {
      if (m->fn <= 0 && returnField > 0) EFGoto(short(mother), short(returnField), 1);
      if (multiple) {
        Wst().multiPaste = true;
        EFPaste(int16_t(mother), text, 1, true);
        EFMove(int16_t(mother), 6);
        UpdatePsSearchString(int16_t(mother), int16_t(wn), 0);
      } else {
        if (!keep) WClose(short(wn), 1);
        EFPaste(int16_t(mother), text, 1, false);
      }
    } else if (m) {
      M4Beep();
    }
  }
  return RemoveIdleTask("AUTOPS");
}

void FindRecordCode(int wn, hstring& out) {
  out.copyc("");
  record rec;
  if (FirstMarked(wn, rec)) out = FirstColumnText(wn, rec);
}

void FindRecordCodeInMailContactRelSClass(int wn, hstring& out, hstring& windowClass, hstring& registerName) {
  out.copyc("");
  record rec;
  if (!FirstMarked(wn, rec)) return;
  rec.get_string("ContactCode", out);
  windowClass.copyc("CUDClass");
  registerName.copyc("CUVc");
}

void DoMListHCopy(int wn, bool flag) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (wcd) QslHCopy(short(wn), wcd->formName, flag);
}

namespace {

void RunButtonFlags(const char* cls, int wn, uint8_t* n, uint8_t* dup, uint8_t* ok, uint8_t* restore) {
  if (!cls || !cls[0]) return;
  hstring name;
  name.copyc(cls).catc("ButtonFlags");
  RunScriptHook(name,
                [&](glExecType* e) {
                  Push_bool(*n ? 1 : 0, e);
                  stack_atom* c1 = e->top;
                  Push_bool(*dup ? 1 : 0, e);
                  stack_atom* c2 = e->top;
                  Push_bool(*ok ? 1 : 0, e);
                  stack_atom* c3 = e->top;
                  Push_bool(*restore ? 1 : 0, e);
                  stack_atom* c4 = e->top;
                  Push_int(short(wn), e);
                  Push_stackref(c1, e);
                  Push_stackref(c2, e);
                  Push_stackref(c3, e);
                  Push_stackref(c4, e);
                },
                [&](glExecType* e) {
                  *restore = uint8_t(Pop_bool(e) != 0);
                  *ok = uint8_t(Pop_bool(e) != 0);
                  *dup = uint8_t(Pop_bool(e) != 0);
                  *n = uint8_t(Pop_bool(e) != 0);
                });
}

}  // namespace

void SetButFlagSpec(int wn, uint8_t* newFlag, uint8_t* duplicate, uint8_t* ok, uint8_t* restore) {
  WindDesc* d = wn != 0 ? WindowDesc(wn) : nullptr;
  if (d) RunButtonFlags(d->wclass, wn, newFlag, duplicate, ok, restore);
}

void SetButFlagSpec(const char* windowClass, uint8_t* newFlag, uint8_t* duplicate, uint8_t* ok, uint8_t* restore) {
  RunButtonFlags(windowClass, -1, newFlag, duplicate, ok, restore);
}
