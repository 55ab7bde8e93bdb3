#include "lists/u4winbuiltins.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "vm/m4builtins.h"
#include "controls/w4openrec.h"
#include "controls/w4repaint.h"
#include "lists/u4regwindow.h"
#include "defs/d8strings.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

bool OnWindowThread() { return IsMainThread(); }

void PushPString(const unsigned char* p, glExecType* exec) {
  hstring text;
  text.copy_data(p + 1, p[0]);
  Push_hstr(text, exec);
}

// A length-byte string of at most 255 bytes, cut on a character boundary.
void ToPString(const hstring& text, unsigned char* out) {
  int n = text.length() > 255 ? 255 : text.length();
  while (n > 0 && n < text.length() && (static_cast<unsigned char>(text.data()[n]) & 0xC0) == 0x80) n--;
  out[0] = uint8_t(n);
  if (n > 0) std::memcpy(out + 1, text.data(), size_t(n));
}

// The string built-ins of one window: (window) -> string.
template <void (*F)(int, unsigned char*)>
int window_text(glExecType* exec, unsigned char*) {
  const int wn = Pop_int(exec);
  unsigned char out[256] = {0};
  if (OnWindowThread() && !exec->runError) F(wn, out);
  PushPString(out, exec);
  return 1;
}

// SETWINDOWSUBSET(window, subset): the list loads again from the subset.
int set_window_subset(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  const int wn = Pop_int(exec);
  if (!OnWindowThread() || exec->runError || !WindowValid(wn)) return 1;
  unsigned char p[256];
  ToPString(text, p);
  SetWindowSubset(wn, p);
  if (WindowValid(wn)) WindowLoadNeeded(wn);
  return 1;
}

// SETWINDOWNAMEARG(window, text).
int set_window_name_arg(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  const int wn = Pop_int(exec);
  if (OnWindowThread() && !exec->runError && WindowValid(wn)) SetWindnamearg(wn, text);
  return 1;
}

// WINDOWCOMPANYNR(window) -> integer.
int window_company(glExecType* exec, unsigned char*) {
  const int wn = Pop_int(exec);
  Push_int(short(OnWindowThread() && WindowValid(wn) ? Windcompanynr(wn) : 0), exec);
  return 1;
}

// SetWindowCompanyNr(window, company).
int set_window_company(glExecType* exec, unsigned char*) {
  const int company = Pop_int(exec);
  const int wn = Pop_int(exec);
  if (OnWindowThread() && !exec->runError && WindowValid(wn)) SetWindcompanynr(wn, company);
  return 1;
}

// GETWINDOWPASTENAME(window, field name) -> string.
int window_paste_name(glExecType* exec, unsigned char*) {
  char field[256] = {0};
  Pop_cstr(field, exec);
  const int wn = Pop_int(exec);
  unsigned char out[256] = {0};
  if (OnWindowThread() && !exec->runError && WindowValid(wn)) GetWindowPasteName(wn, field, out);
  PushPString(out, exec);
  return 1;
}

// WINDOWDOINVALIDATE(window) -> true.
int window_invalidate(glExecType* exec, unsigned char*) {
  const int wn = Pop_int(exec);
  if (OnWindowThread() && !exec->runError && WindowValid(wn)) DoInvalidate(wn);
  Push_bool(1, exec);
  return 1;
}

// DOUPDATE(window): the window starts editing its record or settings.
int do_update(glExecType* exec, unsigned char*) {
  const int wn = Pop_int(exec);
  if (OnWindowThread() && !exec->runError && WindowValid(wn)) (void)DoUpdate(wn);
  return 1;
}

// ReloadUserInterface(full).
int reload_user_interface(glExecType* exec, unsigned char*) {
  const bool full = Pop_bool(exec) != 0;
  if (exec->runError) return 1;
  if (full)
    ReloadUserInterfaceFully();
  else
    ReloadUserInterface();
  return 1;
}

}  // namespace

void InstallWindowBuiltins() {
  SetBuiltin(kFamilyM4Function2, 9, set_window_subset);
  SetBuiltin(kFamilyM4Function2, 30, window_text<WindEFstr>);
  SetBuiltin(kFamilyM4Function2, 41, window_text<GetWindowSubset>);
  SetBuiltin(kFamilyM4Function2, 42, window_text<Windnamearg>);
  SetBuiltin(kFamilyM4Function2, 53, window_company);
  SetBuiltin(kFamilyM4Function2, 103, window_paste_name);
  SetBuiltin(kFamilyM4Function2, 108, window_text<Windlastefstr>);
  SetBuiltin(kFamilyM4Function2, 110, set_window_name_arg);
  SetBuiltin(kFamilyM4Function3, 190, window_invalidate);
  SetBuiltin(kFamilyM4Function3, 233, do_update);
  SetBuiltin(kFamilyM4Function4, 22, reload_user_interface);
  SetBuiltin(kFamilyM4Function5, 73, set_window_company);
}
