#include "controls/w4hooks.h"

#include <strings.h>

#include <cstring>
#include <functional>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "vm/q4hash.h"
#include "controls/w4control.h"
#include "controls/w4fieldaccess.h"
#include "controls/w4matrix.h"
#include "defs/d8controls.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "defs/d8usererr.h"
#include "output/r4media.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "winmgr/w4wnaction.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool g_endEditing = false;

enum class Result { kBool, kNone };

// Sets the scripts' current window; clears the thread's report-cancel
// flag unless the hook keeps it.
void SetHookWindow(int wn, bool clearCancel = true) {
  Wst().hookWn = int16_t(wn);
  if (clearCancel) SetThreadRepCancel(0);
}

// Runs the routine when it exists: push puts every cell (the result cell
// included) on the stack, pop takes the results after a run that did not
// fail; the stack ends at its depth before push either way.
bool RunHookRaw(const hstring& name, const std::function<void(glExecType*)>& push,
                const std::function<void(glExecType*)>& pop) {
  if (name.length() == 0) return false;
  VmRoutine routine{};
  if (!QslRoutine(name, &routine)) return false;
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  const int32_t depth = exec->stackSz;
  push(exec);
  if (DoExecQsl(nullptr, &routine, kQslCallBudget) && !LastExecQslFailed() && pop) pop(exec);
  while (exec->stackSz > depth) Pop_nul(exec);
  return true;
}

// Runs the routine when it exists: pushes the result cell (bool false
// unless none), then the arguments, runs it and pops the result. A run
// that failed leaves the stack at its depth before the result cell and
// gives false.
bool RunHook(const hstring& name, Result kind, const std::function<void(glExecType*)>& push, bool* result) {
  if (result) *result = false;
  const auto pushAll = [&](glExecType* exec) {
    if (kind == Result::kBool) Push_bool(0, exec);
    push(exec);
  };
  const auto popResult = [&](glExecType* exec) {
    const bool r = Pop_bool(exec) != 0;
    if (result) *result = r;
  };
  if (kind == Result::kBool) return RunHookRaw(name, pushAll, popResult);
  return RunHookRaw(name, pushAll, nullptr);
}

thread_local int t_previewWindow = 0;

// Media numbers the print command tests and sets.
constexpr short kMediaPrinter = 1;
constexpr short kMediaScreen = 6;

bool HasRegisterOrBlock(int wn) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  return wcd && (WindowFile(wn) || WindowBlock(short(wn)));
}

hstring PName(const unsigned char* p) {
  hstring s;
  s.copy_data(p + 1, p[0]);
  return s;
}

}  // namespace

bool RunScriptHook(const hstring& name, const std::function<void(glExecType*)>& push,
                   const std::function<void(glExecType*)>& pop) {
  return RunHookRaw(name, push, pop);
}

bool EndEditing() { return g_endEditing; }

bool HookRoutineName(int wn, const char* field, const char* hook, hstring& out) {
  out.copyc("");
  const char* cls = WindowWName(short(wn));
  const size_t n = std::strlen(cls ? cls : "") + std::strlen(field ? field : "") + std::strlen(hook ? hook : "");
  if (n > 255) return false;
  out.copyc(cls ? cls : "").catc(field ? field : "").catc(hook ? hook : "");
  return true;
}

bool HookFieldName(int wn, int fn, const char* hook, hstring& out, int* row) {
  out.copyc("");
  if (row) *row = -1;
  const int count = WdCnt(short(wn), kR4Controls);
  if (count < 0 || fn < 1) return false;
  FileDesc2* reg = WindowFile(wn);
  BlockDesc* block = reg ? nullptr : WindowBlock(short(wn));
  const bool button = std::strcmp(hook, "ButtonAction") == 0 || std::strcmp(hook, "ButtonAfter") == 0;
  if (fn <= count) {
    const Cdesc* cd = GetCdescp(short(wn), short(fn - 1));
    if (!cd) return false;
    if (cd->fieldOffset >= 0) {
      const FieldDesc* fd = reg ? FieldFoDesc(reg, cd->fieldOffset) : block ? BlockFieldFoDesc(block, cd->fieldOffset)
                                                                              : nullptr;
      if (!fd) return false;
      out = PName(fd->name);
    } else if (button) {
      out = PName(cd->pUnboundName);
    } else if (std::strcmp(hook, "ActiveEditField") == 0) {
      return false;
    } else {
      out = PName(cd->pUnboundName);
      if (out.length() == 0 && cd->label) out.copyc(cd->label);
    }
  } else {
    int r = -1, c = -1;
    MatRowCol(wn, fn, &r, &c);
    const Cdesc* cd = GetCdescp(short(wn), short(fn - 1));
    if (r < 0 || !cd || cd->fieldOffset < 0) return false;
    const int type = WindowMatRowType(wn, r);
    const RowFieldDesc* fd =
        reg ? RowFieldFoDesc(reg, short(type), cd->fieldOffset) : block ? BlockRowFieldFoDesc(block, short(type), cd->fieldOffset)
                                                                       : nullptr;
    if (!fd) return false;
    out = PName(fd->name);
    if (row) *row = r;
  }
  if (out.length() == 0) return false;
  if (std::strcmp(hook, "ButtonAction") == 0) {
    std::string s(out.data(), size_t(out.length())), t;
    for (char ch : s)
      if (ch != '[' && ch != ']') t.push_back(ch);
    out.copyc(t.c_str());
  }
  return true;
}

namespace {

bool CallWA(const char* hook, int wn, int a, int b, unsigned char* result, bool wide) {
  hstring name;
  HookRoutineName(wn, nullptr, hook, name);
  SetHookWindow(wn);
  bool r = false;
  const bool found = RunHook(name, Result::kBool, [&](glExecType* e) {
    if (wide) {
      Push_long(a, e);
      Push_long(b, e);
    } else {
      Push_int(short(a), e);
      Push_int(short(b), e);
    }
  }, &r);
  if (result) *result = found && r ? 1 : 0;
  return found;
}

// A (wn, row) hook: the routine's boolean, or whether it exists.
bool RowHook(const char* hook, int wn, int row, bool* result) {
  hstring name;
  HookRoutineName(wn, nullptr, hook, name);
  SetHookWindow(wn);
  return RunHook(name, Result::kBool, [&](glExecType* e) {
    Push_int(short(wn), e);
    Push_int(short(row), e);
  }, result);
}

// Runs a field hook (class + hook name; wn, field, fn, row, extra ints).
bool FieldHook(const char* hook, int wn, int fn, std::initializer_list<int> extra, bool* result, bool* looked) {
  *looked = false;
  hstring field;
  int row = -1;
  hstring name;
  if (!HasRegisterOrBlock(wn)) {
    const WcdType* wcd = WindowWcdp(wn, 1);
    const bool report = wcd && (wcd->kind == 6 || wcd->kind == 7 || wcd->kind == 10);
    if (std::strcmp(hook, "ActiveEditField") == 0) {
      if (!WindowIsLoginWindow(wn)) return false;
      HookRoutineName(wn, nullptr, hook, name);
    } else if (!report) {
      name.copyc(hook);  // looked up under the hook name alone
    } else if (!HookFieldName(wn, fn, hook, field, &row) || !HookRoutineName(wn, nullptr, hook, name)) {
      return false;
    }
  } else {
    if (!HookFieldName(wn, fn, hook, field, &row)) return false;
    HookRoutineName(wn, nullptr, hook, name);
  }
  if (name.length() == 0) return false;
  *looked = true;
  SetHookWindow(wn);
  std::string f(field.data() ? field.data() : "", size_t(field.length()));
  std::vector<int> ints(extra);
  return RunHook(name, Result::kBool, [&](glExecType* e) {
    Push_int(short(wn), e);
    Push_cstr(f.c_str(), e);
    Push_int(short(fn), e);
    if (std::strcmp(hook, "ActiveEditField") == 0) {
      Push_int(short(ints[0]), e);  // state
      Push_int(short(row), e);
      Push_int(short(ints[1]), e);  // flag
    } else {
      Push_int(short(row), e);
    }
  }, result);
}

}  // namespace

bool CallQslWA(const char* hook, int wn, int a, int b, unsigned char* result) {
  return CallWA(hook, wn, a, b, result, false);
}

bool CallQslWAL(const char* hook, int wn, int a, int b, unsigned char* result) {
  return CallWA(hook, wn, a, b, result, true);
}

void DoSwitchRow(int wn, int row) {
  const bool saved = g_endEditing;
  g_endEditing = true;
  bool r;
  if (!RowHook("SwitchRow", wn, row, &r)) WnAction(wn, kWaSwitchRow, &row);
  g_endEditing = saved;
}

bool DoWADelRowTest(int wn, int row) {
  bool r;
  if (RowHook("DeleteRowTest", wn, row, &r)) return r;
  return WnAction(wn, kWaDeleteRowTest, &row) != 0;
}

bool DoWAInsRowTest(int wn, int row) {
  bool r;
  if (RowHook("InsertRowTest", wn, row, &r)) return r;
  return WnAction(wn, kWaInsertRowTest, &row) != 0;
}

bool DoWAOvstTest(int wn, int row) {
  bool r;
  if (RowHook("OverStrikeTest", wn, row, &r)) return r;
  return WnAction(wn, kWaOverstrikeTest, &row) != 0;
}

void DoWAOnOvst(int wn, int row) {
  bool r = false;
  const bool found = RowHook("OnOverStrike", wn, row, &r);
  if (!(found && r)) WnAction(wn, kWaOverstrike, &row);
}

bool DoButtonAction(int wn, int cn, int value, int v) {
  (void)EditFieldAccessMode(wn, cn + 1);
  hstring field, name;
  if (HasRegisterOrBlock(wn) && HookFieldName(wn, cn + 1, "ButtonAction", field, nullptr)) {
    std::string f(field.data(), size_t(field.length()));
    if (HookRoutineName(wn, f.c_str(), "ButtonAction", name)) {
      SetHookWindow(wn);
      bool r = false;
      const bool found = RunHook(name, Result::kBool, [&](glExecType* e) {
        Push_int(short(wn), e);
        Push_int(short(v), e);
      }, &r);
      if (found && !r) return false;
    }
  }
  return WnAction(wn, kWaButton, &cn, &value, &v) != 0;
}

bool CallQslEFButAfter(int wn, int cn, bool flag) {
  hstring field, name;
  if (!HasRegisterOrBlock(wn) || !HookFieldName(wn, cn + 1, "ButtonAfter", field, nullptr)) return false;
  std::string f(field.data(), size_t(field.length()));
  if (!HookRoutineName(wn, f.c_str(), "ButtonAfter", name)) return false;
  SetHookWindow(wn);
  bool r = false;
  RunHook(name, Result::kBool, [&](glExecType* e) {
    Push_int(short(wn), e);
    Push_bool(flag ? 1 : 0, e);
  }, &r);
  return r;
}

bool DoEFButAfter(int wn, int cn, bool flag, void* p) {
  if (CallQslEFButAfter(wn, cn, flag)) return true;
  return WnAction(wn, kWaButtonAfter, &cn, &flag, p) != 0;
}

bool DoUpdateTest(int wn) {
  if (HasRegisterOrBlock(wn)) {
    hstring name;
    HookRoutineName(wn, nullptr, "UpdateTest", name);
    SetHookWindow(wn);
    bool r = false;
    if (RunHook(name, Result::kBool, [&](glExecType* e) { Push_int(short(wn), e); }, &r) && !r) return false;
  }
  return WnAction(wn, kWaUpdateTest) != 0;
}

bool DoEditFieldBefore(int wn, int fn) {
  if (EditFieldAccessMode(wn, fn)) return true;
  bool r = false, looked = false;
  if (FieldHook("BeforeEditField", wn, fn, {}, &r, &looked) && r) return true;
  WnAction(wn, kWaBeforeEdit, &fn);
  return false;
}

bool DoEditFieldEnterSpec(int wn, int* fn) {
  bool r = false, looked = false;
  if (FieldHook("OnEnterKey", wn, *fn, {}, &r, &looked)) return r;
  return WnAction(wn, kWaEnterKey, fn) != 0;
}

bool ActiveEditFieldHook(int wn, int fn, int state, int flag) {
  bool r = false, looked = false;
  if (FieldHook("ActiveEditField", wn, fn, {state, flag}, &r, &looked)) return r;
  return WnAction(wn, kWaActiveField, &fn, &state, &flag) != 0;
}

void DoRcWDefVals(int wn) {
  hstring name;
  HookRoutineName(wn, nullptr, "ReportDefaults", name);
  SetHookWindow(wn);
  if (!RunHook(name, Result::kNone, [&](glExecType* e) { Push_int(short(wn), e); }, nullptr))
    WnAction(wn, kWaReportDefaults);
}

namespace {

bool WnHook(const char* hook, int wn, Result kind, bool* r) {
  hstring name;
  HookRoutineName(wn, nullptr, hook, name);
  SetHookWindow(wn);
  return RunHook(name, kind, [&](glExecType* e) { Push_int(short(wn), e); }, r);
}

}  // namespace

bool CallQslWAOnCloseWindow(int wn) {
  bool r = false;
  WnHook("OnCloseWindow", wn, Result::kBool, &r);
  return r;
}

void CallQslOnWindowRecordChange(int wn) { WnHook("OnWindowRecordChange", wn, Result::kNone, nullptr); }

bool CallQslWASetupDlg(int wn) {
  bool r = false;
  WnHook("OnOpenWindow", wn, Result::kBool, &r);
  return r;
}

void DoWASetupDlg(int wn) {
  const int mother = MotherWindow(short(wn));
  if (mother > 0 && WindowDesc(mother)) {
    hstring name, field;
    HookRoutineName(mother, nullptr, "SelectSetToPaste", name);
    SetHookWindow(mother);
    WindDesc* md = WindowDesc(mother);
    EFGetFnFieldname(mother, md->fn, field);
    int set = -1;
    RunHookRaw(name, [&](glExecType* e) {
      Push_int(-1, e);
      Push_int(short(mother), e);
      Push_hstr(field, e);
    }, [&](glExecType* e) { set = Pop_int(e); });
    // The definition is shared by every window of the class: the set goes
    // into the window's own copy of its active control.
    if (set >= 0 && (md = WindowDesc(mother)) && md->curcd) {
      const auto* cd = static_cast<const Cdesc*>(md->curcd);
      if (cd != &md->cs.cell) {
        md->cs.cell = *cd;
        md->cs.cellFn = md->fn;
        md->curcd = &md->cs.cell;
      }
      md->cs.cell.value[0] = int16_t(set);
    }
  }
  if (!CallQslWASetupDlg(wn)) WnAction(wn, kWaSetup);
}

bool DoWAOKSpec(int wn, int v, int okType) {
  bool r = false;
  if (okType == 1 && WnHook("ListDblClick", wn, Result::kBool, &r)) return r;
  if (WnHook("OnOKWindow", wn, Result::kBool, &r)) return r;
  return WnAction(wn, kWaOK, &v) != 0;
}

bool CheckWinCanPrint(int wn) {
  hstring name;
  VmRoutine routine{};
  return HookRoutineName(wn, nullptr, "Print", name) && QslRoutine(name, &routine);
}

bool WindowHasQslFunctionKeyHandler(int wn) {
  if (WindowIsNamedClass(short(wn), "IVDClass")) return false;
  hstring name;
  VmRoutine routine{};
  return HookRoutineName(wn, nullptr, "FunctionKey", name) && QslRoutine(name, &routine);
}

void WindowFunctionKey(int wn, int key, bool b1, bool b2) {
  const int16_t saved = Wst().hookWn;
  hstring name;
  HookRoutineName(wn, nullptr, "FunctionKey", name);
  SetHookWindow(wn);
  bool r;
  RunHook(name, Result::kBool, [&](glExecType* e) {
    Push_int(short(wn), e);
    Push_long(key - 13, e);
    Push_bool(b1 ? 1 : 0, e);
    Push_bool(b2 ? 1 : 0, e);
  }, &r);
  Wst().hookWn = saved;
}

bool CallQslUpdateWindowSubset(int wn, hstring& subset) {
  hstring name;
  HookRoutineName(wn, nullptr, "UpdateWindowSubset", name);
  SetHookWindow(wn);
  bool r = false;
  RunHookRaw(name, [&](glExecType* e) {
    Push_hstr(subset, e);
    stack_atom* cell = e->top;
    Push_bool(0, e);
    Push_int(short(wn), e);
    Push_stackref(cell, e);
  }, [&](glExecType* e) {
    r = Pop_bool(e) != 0;
    Pop_m4str(subset, e);
  });
  return r;
}

bool DoNewQsl(int wn) {
  bool r = false;
  WnHook("CommandNew", wn, Result::kBool, &r);
  (void)CallQslWASetupDlg(wn);
  return r;
}

int PreviewWindow() { return t_previewWindow; }

void DoWAHCopy(void*, int wn, bool preview) {
  if (preview) SetMedia(kMediaScreen);
  if (CurrentMedia() == kMediaPrinter && !OSCanPrint()) {
    Error0(1984);
    return;
  }
  SetHookWindow(wn);
  t_previewWindow = preview ? wn : 0;
  hstring name;
  HookRoutineName(wn, nullptr, "Print", name);
  bool r = false;
  RunHook(name, Result::kBool, [&](glExecType* e) {
    Push_int(short(wn), e);
    Push_bool(preview ? 1 : 0, e);
  }, &r);
  if (!r) WnAction(wn, kWaPrint, &preview);
}

void OnOpenFromBrowseAction(int wn) { WnHook("OnOpenFromBrowse", wn, Result::kNone, nullptr); }

bool QSLPsOpen(int wn, const char* windowClass, const char* text) {
  const std::string cls = windowClass ? windowClass : "";
  if (cls.size() + 11 > 255) return false;
  hstring name;
  name.copyc(cls.c_str()).catc("OnOpenPaste");
  SetHookWindow(wn, false);
  bool r = false;
  RunHook(name, Result::kBool, [&](glExecType* e) {
    Push_int(short(wn), e);
    Push_cstr(text ? text : "", e);
  }, &r);
  return r;
}

namespace {

// The matrix-tidying switch is off while a paste-name routine runs.
class TidyOff {
 public:
  TidyOff() : saved_(MatrixTidying()) { SetMatrixTidying(false); }
  ~TidyOff() { SetMatrixTidying(saved_); }

 private:
  bool saved_;
};

void CopyName(const hstring& text, char* out) {
  int n = text.length() > 255 ? 255 : text.length();
  while (n > 0 && n < text.length() && (static_cast<unsigned char>(text.data()[n]) & 0xC0) == 0x80) n--;
  if (n) std::memcpy(out, text.data(), size_t(n));
  out[n] = 0;
}

}  // namespace

bool QSLAppSpecPasteName(int wn, char* name) {
  TidyOff tidy;
  hstring routine;
  HookRoutineName(wn, nullptr, "SpecPasteName", routine);
  SetHookWindow(wn, false);
  hstring result;
  const std::string given = name ? name : "";
  const bool found = RunHookRaw(routine, [&](glExecType* e) {
    Push_cstr("", e);
    Push_int(short(wn), e);
    Push_cstr(given.c_str(), e);
  }, [&](glExecType* e) { Pop_m4str(result, e); });
  if (found && name) CopyName(result, name);
  return found;
}

bool QSLPasteSpecialName(char* name) {
  TidyOff tidy;
  const std::string given = name ? name : "";
  if (given.size() + 23 > 255) return false;
  hstring routine;
  routine.copyc(given.c_str()).catc("PasteSpecialWindowClass");
  hstring result;
  const bool found = RunHookRaw(routine, [&](glExecType* e) {
    // The routine fills a string of up to 40 characters, given empty.
    Push_dim_str("", 0, 40, e);
    Push_cstr(given.c_str(), e);
  }, [&](glExecType* e) { Pop_m4str(result, e); });
  if (found && name) CopyName(result, name);
  return found;
}

int CallQslOnPhoneCall(int wn, const char* number, const char* name, const char* third, int direction, int value,
                       int extra, int idKind) {
  SetHookWindow(wn);
  bool result = true;
  auto push = [&](glExecType* e, bool withExtra) {
    Push_long(value, e);
    stack_atom* cell = e->top;
    Push_bool(result ? 1 : 0, e);
    Push_int(short(wn), e);
    Push_cstr(number ? number : "", e);
    Push_cstr(name ? name : "", e);
    Push_cstr(third ? third : "", e);
    Push_int(short(direction), e);
    Push_stackref(cell, e);
    if (withExtra) Push_int(short(extra), e);
    Push_int(short(idKind), e);
  };
  RunHookRaw(hstring().copyc("OnPhoneCallConnected2"), [&](glExecType* e) { push(e, false); },
             [&](glExecType* e) {
               result = Pop_bool(e) != 0;
               value = Pop_long(e);
             });
  RunHookRaw(hstring().copyc("OnPhoneCallConnected3"), [&](glExecType* e) { push(e, true); },
             [&](glExecType* e) {
               (void)Pop_bool(e);
               value = Pop_long(e);
             });
  return value;
}

void OnPhoneCallEnded(int serial, int company) {
  int target = -1;
  for (int w = 0; w < 100; w++) {
    WindDesc* d = WindowDesc(w);
    if (!d || !d->ra || WindowCompany(w) != company) continue;
    const WcdType* wcd = WindowWcdp(w, 1);
    FileDesc2* reg = WindowFile(w);
    if (!wcd || !reg || std::strcmp(wcd->registerName, "ActVc") != 0) continue;
    const FieldDesc* fd = FieldNameDescC(reg, "SerNr");
    if (!fd) continue;
    int32_t v;
    std::memcpy(&v, static_cast<const char*>(d->ra) + fd->fo, sizeof v);
    if (v == serial) target = w;
  }
  SetHookWindow(target);
  RunHookRaw(hstring().copyc("OnPhoneCallEnded"), [&](glExecType* e) {
    Push_int(short(target), e);
    Push_long(serial, e);
    Push_int(short(company), e);
  }, nullptr);
}
