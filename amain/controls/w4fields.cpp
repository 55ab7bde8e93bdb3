#include "controls/w4fields.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/oslists.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4control.h"
#include "controls/w4hooks.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "devtools/t4devmode.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "forms/g4docmarks.h"
#include "lists/u4fieldhooks.h"
#include "lists/u4lists.h"
#include "lists/u4regwindow.h"
#include "defs/d8usererr.h"
#include "records/m4convert.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "users/u4rcdefaults.h"
#include "values/m4dateparse.h"
#include "values/m4textsearch.h"
#include "winmgr/w4appcode.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4htmledit.h"
#include "winmgr/w4paste.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4title.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

// "There is no such date in your date order: " followed by the text typed.
constexpr int kMsgNoSuchDate = 1593;

// The entering guard: set for one window while EFGoto2 runs there.
struct EnterGuard {
  bool on = false;
  int wn = 0;
};
EnterGuard g_guard;
int g_deselecting_fn = -1;  // the field number being left (-1 none)
bool g_fieldMoved = false;

// The field whose typed text was last refused, and its window (0 none).
struct RefusedField {
  int wn = 0;
  int fn = 0;
  const WindDesc* desc = nullptr;  // the window it was refused in
};
RefusedField g_refused;

struct PendingText {
  int wn = 0;
  std::string text;
};
PendingText g_pending;

RemoveIdleTaskFn g_removeIdleTask = nullptr;

constexpr int kDocumentWindow = 11;

class GuardScope {
 public:
  explicit GuardScope(int wn) : saved_(g_guard) { g_guard = EnterGuard{true, wn}; }
  ~GuardScope() { g_guard = saved_; }

 private:
  EnterGuard saved_;
};

bool Nested() { return GetThreadSendLevel() > 0; }

int Kind(int wn) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  return wcd ? wcd->kind : -1;
}

// The value of the control at base (record area or matrix row) as text;
// the pending typed text of the window instead when there is one.
void ValueText(int wn, const Cdesc* cd, const char* base, unsigned char* out) {
  out[0] = 0;
  if (PendingTypedText(wn, out)) return;
  if (cd->fieldOffset < 0) {
    hstring v;
    GetControlStringValue(wn, cd, v);
    v.topstr(reinterpret_cast<char*>(out), 255);
    return;
  }
  if (base) M4DToStr(base + cd->fieldOffset, M4Type(cd->fieldType), 255, out, cd->value[0]);
}

// Prepares the matrix cell fn of row/column for editing; null when the
// cell cannot take the focus.
const Cdesc* PrepareCell(int wn, WindDesc* d, int fn, int row, int column) {
  const MatrixDesc* m = WindowMatrix(wn);
  const int rows = MatRwcnt(wn);
  if (row >= rows) {
    handle_dummy_struct** p = MatGetp(wn);
    if (!p) return nullptr;
    handle_dummy_struct* h = IsLoadedHandle(*p) ? *p : nullptr;
    if (!HM2SetSize(&h, int(int64_t(row + 1) * m->rowLength))) return nullptr;
    *p = h;
    MatClearRows(wn, 1, rows, row);
  }
  acdesc* ma = WindowAcd(wn, m->controlIndex);
  const char* rowp = reinterpret_cast<const char*>(MatGeth(wn)) + int64_t(row) * m->rowLength;
  const bool struck = m->overstrikeFo >= 0 && rowp[m->overstrikeFo] != 0;
  const Cdesc* t = GetCdescp(short(wn), short(fn - 1));
  if (!t || t->fieldType == M4Label) return nullptr;
  Cdesc& cell = d->cs.cell;
  cell = *t;
  // The cell rectangle in the matrix tile's coordinates.
  const int h = MatrixRowHeight();
  const int first = ma ? ma->scroll : 0;
  int x = 0;
  for (int k = 0, seen = 0; k < WdCnt(d->r4, kR4MatrixColumns) && seen < column; k++) {
    const Cdesc* c = GetMcdescp(d->r4, k);
    if (c->columnNumber == t->columnNumber && (c->flipPage == 0 || c->flipPage == d->flip)) {
      x += c->columnWidth;
      seen++;
    }
  }
  cell.rect.left = int16_t(m->rect.left + x + 3);
  cell.rect.right = int16_t(m->rect.left + x + t->columnWidth - 2);
  int offset = 0;
  if (WindowIsPopoverWindow(wn)) {
    const int v = d->cs.insetOff ? 0 : d->cs.popoverInset;
    offset = v <= 4 ? -v : 5 - v;
  }
  cell.rect.top = int16_t(m->rect.top + offset + h * (row - first) + 13);
  cell.rect.bottom = int16_t(m->rect.top + offset + h * (row - first + 1) + 12);
  d->cs.cellFn = int16_t(fn);
  cell.tile = m->tile;
  cell.editState = struck ? 0 : t->definedEditState;
  if (!struck && d->rs == kRsChanged && WindowFile(wn)) {
    if (row >= MatRowCnt(WindowFile(wn), 1, GetRa2(wn))) cell.editState = kEditAlways;
  }
  if (!Nested() && row != d->currow) {
    DoSwitchRow(wn, row);
    if (!(d = WindowDesc(wn))) return nullptr;
    d->currow = row;
  }
  return &d->cs.cell;
}

// Closes the paste-special list opened from the window when the field is
// left (not while lists are being arranged, not one that is closing or
// takes several selections; with noAfter not while a push button's
// follow-up runs).
void ClosePasteWindow(int wn, bool noAfter) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int paste = d->pswn;
  WindDesc* p = paste >= 1 && paste <= 100 ? WindowDesc(paste) : nullptr;
  if (!p || AdjustWindowsForPS() || p->closeMark || PSWindowAllowsMultipleSelection(paste)) return;
  if (noAfter && PushButAfterRunning()) return;
  CloseCmd(paste, false);
  if ((d = WindowDesc(wn))) d->pswn = 0;
}

// A report criteria window's period text left: its start and end dates
// follow it.
void UpdatePeriodDates(int wn, int fn) {
  const int kind = Kind(wn);
  if (kind != 6 && kind != 7 && kind != 10 && kind != 12) return;
  for (const char* cls : {"BankRecWClass", "NLBudgetWClass", "PlannedPaymentsWClass"})
    if (WindowIsNamedClass(short(wn), cls)) return;
  FileDesc2* reg = WindowFile(wn);
  WindDesc* d = WindowDesc(wn);
  if (!reg || !d || !d->ra || std::strcmp(reg->cname, "RcVc") != 0) return;
  hstring field;
  EFGetFnFieldname(wn, fn, field);
  const std::string f(field.data() ? field.data() : "", size_t(field.length()));
  if (f != "Period2Str" && f != "Period2Str2") return;
  record rc(reg, d->ra, nullptr);
  UpdateStartEndDate(rc);
}

}  // namespace

int TakeRefusedField(int wn) {
  if (g_refused.wn != wn) return 0;
  const RefusedField refused = g_refused;
  g_refused = RefusedField{};
  // Another window opened since under the same number refused nothing.
  return refused.desc && refused.desc == WindowDesc(wn) ? refused.fn : 0;
}

int FieldBeingLeft() { return g_deselecting_fn; }

bool TakeFieldMoved() {
  const bool was = g_fieldMoved;
  g_fieldMoved = false;
  return was;
}

bool EFGoto(short wn, short fn, unsigned char select, unsigned char force) {
  if (wn == 0) return false;
  if (g_guard.on && g_guard.wn == wn) return false;
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  if (EFIsOpen(wn) && fn == d->fn && !force) return true;
  if (fn != FindSearchField(wn) + 1 && !WindowIsNamedClass(wn, "NPTSIVCashDClass")) DeselectAll(wn);
  const int kind = Kind(wn);
  if (kind == 1 || kind == 2 || kind == 14) SetRs(wn, fn == 1 ? kRsListSearch : kRsListField);
  if (kind == kDocumentWindow) DocDesel(wn, -1);
  if (const MatrixDesc* m = WindowMatrix(wn)) {
    acdesc* a = WindowAcd(wn, m->controlIndex);
    if (a && a->sel != -1) MLDesel(wn);
  }
  const bool r = EFGoto2(wn, fn, select);
  g_fieldMoved = true;
  return r;
}

bool EFGoto(short wn, short fn, unsigned char select) { return EFGoto(wn, fn, select, 0); }

bool EFGoto2(short wn, short fn, unsigned char select) {
  const int access = WNameFind("EditFieldsAccessVClass", CurCompileType());
  if (access > 0)
    if (WindDesc* a = WindowDesc(access); a && a->rs != kRsNone) {
      M4Beep();
      return false;
    }
  if (g_guard.on && g_guard.wn == wn) return false;
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  GuardScope guard(wn);
  RecordMacroEfGoto(wn, fn);
  d->cs.matRow = -1;
  const int count = WdCnt(wn, kR4Controls);
  if (count <= 0) return false;
  const Cdesc* target = nullptr;
  const char* base = static_cast<const char*>(d->ra);
  const int kind = Kind(wn);
  const Rlcdesc* sortColumn =
      WdCnt(wn, kR4RecordListColumns) > 0 ? GetRlcdescp(d->r4, WindowKeyNr(wn)) : nullptr;
  if ((kind == 1 || kind == 2 || kind == 14) && fn == 1 && sortColumn && sortColumn->keyed &&
      sortColumn->fieldNumber >= 0) {
    // The search field of a list window: shown from its window variable.
    target = FirstEditField(wn);
    if (!target) return false;
    if (!Nested() && d->currow != -1) {
      DoSwitchRow(wn, -1);
      if (!(d = WindowDesc(wn))) return false;
      d->currow = -1;
    }
  } else if (fn >= 1 && fn <= count && !WindowIsNamedClass(wn, "QSLEditorWClass")) {
    target = GetFdesc(wn, fn);
    if (target && target->accessMode == 1) target = nullptr;
    if (target && target->accessMode == 2) {
      hstring v;
      GetControlValueAsString(wn, target, v);
      if (v.length() > 0) target = nullptr;
    }
  } else if (fn > count) {
    int row = -1, column = -1;
    const MatrixDesc* m = WindowMatrix(wn);
    MatRowCol(wn, fn, &row, &column);
    if (m && row >= 0) {
      const int max = MatMaxRows(wn);
      if (max > 0 && row >= max) {
        hstring text;
        M4TraceText("matrix row past the maximum rows", text.copyc(d->wclass).catc(" row ").catlong(row));
        return false;
      }
      d->cs.matRow = row;
      target = PrepareCell(wn, d, fn, row, column);
      if (!(d = WindowDesc(wn))) return false;
      if (target) base = reinterpret_cast<const char*>(MatGeth(wn)) + int64_t(row) * m->rowLength;
    }
  }
  if (!target) return false;
  const int pasteBefore = d->pswn;
  (void)DoEditFieldBefore(wn, fn);
  if (!(d = WindowDesc(wn))) return false;
  if (d->cs.matRow >= 0) {
    const MatrixDesc* m = WindowMatrix(wn);
    base = reinterpret_cast<const char*>(MatGeth(wn)) + int64_t(d->cs.matRow) * m->rowLength;
  }
  unsigned char text[256];
  const int paste = d->pswn;
  if (paste > 0 && paste != pasteBefore && WindowDesc(paste) && WindowIsNamedClass(short(paste), "MATVARINSClass")) {
    // A new list of values to paste from: the field shows its text and the
    // focus goes to the list.
    ValueText(wn, target, base, text);
    EFSelect(wn, fn, text);
    EFGoto(short(paste), WindowDesc(paste)->fn, 1, 1);
    if (!(d = WindowDesc(wn))) return false;
  } else if (target->fieldType == M4AppCode) {
    if (!PendingTypedText(wn, text)) {
      hstring code;
      FnFromAppCode(wn, fn, code);
      code.topstr(reinterpret_cast<char*>(text), 255);
    }
    EFSelect(wn, fn, text);
  } else if (target->fieldType == M4TextField) {
    hstring whole;
    if (base && target->fieldOffset >= 0) M4DToHStr(base + target->fieldOffset, M4TextField, 0, whole, 0);
    text[0] = 0;
    EF3Select(wn, fn, std::string(whole.data() ? whole.data() : "", size_t(whole.length())));
  } else {
    ValueText(wn, target, base, text);
    EFSelect(wn, fn, text);
  }
  std::memcpy(d->lastefstr, text, size_t(text[0]) + 1);
  // A date field entered with a value: later partial dates complete from it.
  if (fn <= count && target->fieldType == M4Date && text[0] > 0) {
    m4date date{};
    StrToDate(text, &date);
    SetDateReference(date);
  }
  d->curcd = target;
  d->fn = fn;
  d->cs.activation = 0;
  d->seltype = 1;
  d->cs.selControl = int16_t(fn - 1);
  GetFdRect(wn, target, &d->cs.focusRect);
  if (select && EFIsOpen(wn) && target->fieldType != M4TextField) EFMarkAll(wn);
  OSEFSetPasteSpecButton(wn, target->pasteClass[0] != 0);
  return true;
}

void SetPendingTypedText(int wn, const char* text) {
  g_pending.wn = wn;
  g_pending.text = text ? text : "";
}

void ClearPendingTypedText() { g_pending = PendingText{}; }

bool PendingTypedText(int wn, unsigned char* out) {
  if (wn <= 0 || g_pending.wn != wn) return false;
  size_t n = g_pending.text.size();
  if (n > 255) {
    n = 255;
    while (n > 0 && (static_cast<unsigned char>(g_pending.text[n]) & 0xC0) == 0x80) n--;
  }
  out[0] = uint8_t(n);
  std::memcpy(out + 1, g_pending.text.data(), n);
  return true;
}

namespace {

// Replaces a window's page text (kept in the window record as a C string).
void set_page(char** slot, const std::string& text) {
  char* copy = static_cast<char*>(m4malloc(int(text.size()) + 1));
  if (!copy) return;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = 0;
  m4free(*slot);
  *slot = copy;
}

}  // namespace

void GetWnEFTextField(int wn) {
  WindDesc* d = WindowDesc(wn);
  const auto* cd = d ? static_cast<const Cdesc*>(d->curcd) : nullptr;
  if (!cd || cd->fieldType != M4TextField) return;
  // The HTML editor's page is kept as the editor gives it: a window that
  // attaches HTML keeps it as its page (a mail's HTML revision goes up);
  // another stores it in the record's text as well, and keeps the first
  // page when it has none.
  const bool html = WindowHasHtmlEditor(short(wn)) && !WindowIsNamedClass(short(wn), "QSLEditorWClass");
  if (html && OSEditorReady(wn)) {
    const std::string page = EF3Text(wn);
    set_page(&d->html, page);
    if (WindowShouldAttachHtml(short(wn))) {
      IncreaseHtmlRev(wn);
      return;
    }
    if (!d->html2 || !d->html2[0]) set_page(&d->html2, page);
  }
  if (cd->fieldOffset < 0 || !d->ra) return;
  char* base = static_cast<char*>(d->ra);
  if (d->cs.matRow >= 0) {
    const MatrixDesc* m = WindowMatrix(wn);
    if (!m || d->cs.matRow >= MatRwcnt(wn)) return;
    base = reinterpret_cast<char*>(MatGeth(wn)) + int64_t(d->cs.matRow) * m->rowLength;
  }
  std::string t = EF3Text(wn);
  if (!html) {
    // The record keeps its text's lines ending in CR, whatever the editor
    // gave (LF, CR LF or CR); a single CR is never longer.
    std::string lines(t.size(), '\0');
    lines.resize(size_t(NormalizeLineEndings(t.data(), int(t.size()), lines.data(), int(lines.size()), "\r")));
    t = std::move(lines);
  }
  handle_dummy_struct* h;
  std::memcpy(&h, base + cd->fieldOffset, sizeof h);
  if (h == reinterpret_cast<handle_dummy_struct*>(intptr_t(-1))) h = nullptr;
  if (!HM2SetSize(&h, int(t.size()))) return;
  if (!t.empty()) std::memcpy(h, t.data(), t.size());
  std::memcpy(base + cd->fieldOffset, &h, sizeof h);
}

void SetRemoveIdleTaskFn(RemoveIdleTaskFn fn) { g_removeIdleTask = fn; }
bool RemoveIdleTask(const char* key) { return g_removeIdleTask && g_removeIdleTask(key); }

void GetWnEFText(int wn, unsigned char* out) {
  const std::string t = EFText(wn);
  size_t n = t.size();
  if (n > 255) {
    n = 255;
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) n--;
  }
  out[0] = uint8_t(n);
  std::memcpy(out + 1, t.data(), n);
}

bool PreEFDesel(int wn, int fn, bool* changed) {
  if (g_removeIdleTask) g_removeIdleTask("AUTOPS");
  if (wn == 0) return false;
  if (Nested() && !WindowIsClientOnly(wn)) return false;
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  const auto* cd = static_cast<const Cdesc*>(d->curcd);
  if (cd && cd->fieldType == M4TextField && !WindowIsNamedClass(short(wn), "QSLEditorWClass")) {
    GetWnEFTextField(wn);
  } else if (!WindowIsNamedClass(short(wn), "QSLEditorWClass")) {
    if (!EFIsOpen(wn) && (!cd || !cd->matrixColumn)) return false;
    GetWnEFText(wn, d->efstr);
    // A field written back after a refusal ends it: the user typed the
    // date again, or went on from the field he saw keep its value.
    if (g_refused.wn == wn) g_refused = RefusedField{};
    if (cd) {
      char* base = static_cast<char*>(d->ra);
      if (d->cs.matRow >= 0) {
        const MatrixDesc* m = WindowMatrix(wn);
        base = m && d->cs.matRow < MatRwcnt(wn)
                   ? reinterpret_cast<char*>(MatGeth(wn)) + int64_t(d->cs.matRow) * m->rowLength
                   : nullptr;
      }
      if (cd->fieldType == M4AppCode) {
        hstring shown;
        FnFromAppCode(wn, fn, shown);
        *changed = !(shown.length() == d->efstr[0] &&
                     (shown.length() == 0 || std::memcmp(shown.data(), d->efstr + 1, d->efstr[0]) == 0));
        int ruleField = fn;
        if (!InAppCodeRule(wn, &ruleField, d->efstr)) {
          const int16_t code = InAppCode(wn, fn, d->efstr);
          if (base && cd->fieldOffset >= 0) std::memcpy(base + cd->fieldOffset, &code, sizeof code);
        }
        if (cd->fieldOffset < 0) {
          hstring now;
          now.copy_data(d->efstr + 1, d->efstr[0]);
          StoreControlVariableText(wn, cd, now);
        }
      } else if (cd->fieldOffset < 0 && !cd->matrixColumn) {
        hstring old, now;
        GetControlStringValue(wn, cd, old);
        now.copy_data(d->efstr + 1, d->efstr[0]);
        *changed = old.length() != now.length() ||
                   (old.length() && std::memcmp(old.data(), now.data(), size_t(old.length())) != 0);
        StoreControlVariableText(wn, cd, now);
      } else if (base && cd->fieldOffset >= 0 && BaseType(cd->fieldType) == M4Date && !DateTextExists(d->efstr)) {
        // A date that does not exist in the user's date order is refused
        // whole: reading it would store another date. The field keeps its
        // value.
        *changed = false;
        Error1(kMsgNoSuchDate, d->efstr);
        g_refused = RefusedField{wn, fn, WindowDesc(wn)};
      } else if (base && cd->fieldOffset >= 0) {
        *changed = M4FromStrChangedTest(base + cd->fieldOffset, M4Type(cd->fieldType), cd->maxLength, d->efstr);
      }
    }
  }
  DestroyEF(wn);
  UpdatePeriodDates(wn, fn);
  return true;
}

void EFDesel(int wn) {
  bool changed = true;
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int fn = d->fn;
  if (fn <= 0) return;
  const int16_t savedHook = Wst().hookWn;
  const int savedLeaving = g_deselecting_fn;
  Wst().hookWn = int16_t(wn);
  g_deselecting_fn = fn;
  if (PreEFDesel(wn, fn, &changed)) {
    int user = changed ? 1 : 0;
    DoEditFieldAfter(wn, fn, &user);
    if ((d = WindowDesc(wn))) d->curcd = nullptr;
  }
  if ((d = WindowDesc(wn))) {
    if (d->cs.reloadAfterEdit == 1) SetUpdate(short(wn), 1, 0);
    UpdateRecordData(wn, false);
  }
  ClosePasteWindow(wn, false);
  g_deselecting_fn = savedLeaving;
  Wst().hookWn = savedHook;
}

void EFDeselNoAfter(int wn) {
  WindDesc* d = wn >= 1 && wn <= 100 ? WindowDesc(wn) : nullptr;
  if (!d || d->fn < 0) return;
  bool changed = true;
  const int savedLeaving = g_deselecting_fn;
  g_deselecting_fn = d->fn;
  PreEFDesel(wn, d->fn, &changed);
  if ((d = WindowDesc(wn))) {
    d->curcd = nullptr;
    d->seltype = 0;
  }
  ClosePasteWindow(wn, true);
  g_deselecting_fn = savedLeaving;
}

void ProEFDesel(int wn) {
  if (WindDesc* d = wn >= 1 && wn <= 100 ? WindowDesc(wn) : nullptr) d->curcd = nullptr;
}

bool EFActive(int wn, int fn, int state, int editState, bool showError) {
  if (Nested() && !WindowIsClientOnly(wn)) return false;
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  if (Wst().editFieldAccessMode && Kind(wn) == kWinRecord &&
      !WindowIsNamedClass(short(wn), "EditFieldsAccessGroupIClass") &&
      !WindowIsNamedClass(short(wn), "EditFieldsAccessVClass"))
    return false;
  switch (state) {
    case kRsListField:
    case kRsListSearch:
      break;
    case kRsNew:
      if (editState != kEditWhenNew && editState != kEditAlways) return false;
      break;
    case kRsChanged:
      if (editState == kEditWhenNew && showError) Error0(1512);
      if (editState != kEditAlways) return false;
      break;
    default:
      return false;
  }
  if (fn == d->fn && d->cs.activation == 1) return true;
  const Cdesc* cd = GetCdescp(short(wn), short(fn - 1));
  if (cd && cd->accessMode == 1) return false;
  if (cd && cd->accessMode == 2) {
    hstring v;
    GetControlValueAsString(wn, cd, v);
    if (v.length() > 0) return false;
  }
  const bool r = ActiveEditFieldHook(wn, fn, state, showError ? 1 : 0);
  if ((d = WindowDesc(wn)) && fn == d->fn) d->cs.activation = r ? 1 : 0;
  return r;
}

void SetRs(int wn, int recordState) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (d->rs != recordState) {
    d->rs = int16_t(recordState);
    if (d->opened) SetWindowTitle(short(wn));
    if (d->cs.linkedWn > 0 && WindowCompileType(wn) == 1) SetUpdate(d->cs.linkedWn, 1, 0);
    SetUpdate(short(wn), 0, 0);
  }
}

void SetRsu(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  d->rs = kRsChanged;
  if (d->opened) SetWindowTitle(short(wn));
  if (d->cs.linkedWn > 0 && WindowCompileType(wn) == 1) SetUpdate(d->cs.linkedWn, 1, 0);
}

void DeselectAll(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const int16_t savedHook = Wst().hookWn;
  Wst().hookWn = int16_t(wn);
  switch (d->seltype) {
    case 1:
      if (d->curcd && d->fn >= 0) {
        if (EndEditing())
          DestroyEF(wn);
        else
          EFDesel(wn);
      }
      if ((d = WindowDesc(wn))) {
        d->seltype = 0;
        if (!IsUpdateSet(wn)) DisplayNow(wn);
      }
      break;
    case 2:
      OSSLClearSelection(wn);
      break;
    case 3:
      RLDesel(wn, 0);
      break;
    case 5:
      OSArchiveClearSelection(wn);
      break;
    case 4:
    case 6:
    case 7:
    case 8:
      SetUpdate(short(wn));
      break;
    default:
      break;
  }
  if ((d = WindowDesc(wn))) d->seltype = 0;
  Wst().hookWn = savedHook;
}

void GotoDefaultTileField(int wn, int tile) {
  const int tiles = WdCnt(short(wn), kR4Tiles);
  if (tiles <= 0 || tile < 0 || tile >= tiles || Wst().editFieldAccessMode) return;
  TileRecord rec;
  std::memcpy(&rec, WdTilep(short(wn)) + size_t(tile) * sizeof rec, sizeof rec);
  if (rec.fieldOffset != -1) {
    const int fn = FoToFn(wn, rec.fieldOffset);
    if (fn > 0) EFGoto(short(wn), short(fn), 1);
  }
}

