#include "lists/u4slbuiltins.h"

#include <cstring>

#include "base/hstring.h"
#include "vm/m4builtins.h"
#include "defs/d8windef.h"
#include "lists/u4slkeys.h"
#include "lists/u4strlist.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"

namespace {

// A text as a length-byte string of at most 255 bytes (ends on a whole
// UTF-8 character).
void ToPString(const hstring& text, unsigned char* out) {
  int n = text.length() > 255 ? 255 : text.length();
  while (n > 0 && n < text.length() && (static_cast<unsigned char>(text.data()[n]) & 0xC0) == 0x80) n--;
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text.data(), size_t(n));
}

// SETLISTSTRING(window, n, text, first): appends, or inserts at the top.
int set_list_string(glExecType* exec, unsigned char*) {
  const short first = Pop_bool(exec);
  hstring text;
  Pop_m4str(text, exec);
  const short n = Pop_int(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (first)
    LSetStr2(wn, n, 0, text);
  else
    LSetStr(wn, 0, text);
  // The window's list shows the rows the script gave it.
  LM4Update(wn);
  return 1;
}

// GETLISTSTRING(window, row) and GETLISTTAG(window, row).
int get_list_string(glExecType* exec, unsigned char*) {
  const short row = Pop_int(exec);
  const short wn = Pop_int(exec);
  hstring out;
  if (!exec->runError) LM4GetCell(wn, row, out);
  Push_hstr(out, exec);
  return 1;
}

int get_list_tag(glExecType* exec, unsigned char*) {
  const short row = Pop_int(exec);
  const short wn = Pop_int(exec);
  unsigned char text[256] = {0}, tag[256] = {0};
  hstring out;
  if (!exec->runError && LM4GetCell(wn, row, text, tag, nullptr)) out.copy_data(tag + 1, tag[0]);
  Push_hstr(out, exec);
  return 1;
}

int selected_list_line(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  Push_int(exec->runError ? -1 : short(SelList(wn)), exec);
  return 1;
}

int set_selected_list_line(glExecType* exec, unsigned char*) {
  const short line = Pop_int(exec);
  const short wn = Pop_int(exec);
  if (!exec->runError) LM4SetSelect(wn, line, 0);
  return 1;
}

int clear_string_list(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (!exec->runError) {
    LM4DelAllRows(wn);
    LM4Update(wn);
  }
  return 1;
}

// SETLISTSTRINGANDTAG(window, n, text, tag) and ...ANDCOLOUR(..., colour).
int set_list_string(glExecType* exec, bool withColour) {
  const short colour = withColour ? short(Pop_int(exec)) : 0;
  hstring text, tag;
  Pop_m4str(tag, exec);
  Pop_m4str(text, exec);
  (void)Pop_int(exec);
  const short wn = Pop_int(exec);
  if (exec->runError) return 0;
  unsigned char t[256], g[256];
  ToPString(text, t);
  ToPString(tag, g);
  if (withColour)
    LSetStr(wn, 0, t, g, 0, colour);
  else
    LSetStr(wn, 0, t, g, 0);
  LM4Update(wn);
  return 1;
}

int set_list_string_and_tag(glExecType* exec, unsigned char*) { return set_list_string(exec, false); }
int set_list_string_tag_colour(glExecType* exec, unsigned char*) { return set_list_string(exec, true); }

int string_list_scroll_bottom(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  if (!exec->runError) LM4ScrollMax(wn);
  return 1;
}

int string_list_step(glExecType* exec, unsigned char*) {
  const short step = Pop_int(exec);
  const short wn = Pop_int(exec);
  if (!exec->runError) LM4Step(wn, step);
  return 1;
}

// SELECTEDDATALISTLINE(window): the selected row of windows of kind 2 or 9.
int selected_data_list_line(glExecType* exec, unsigned char*) {
  const short wn = Pop_int(exec);
  int row = -1;
  if (!exec->runError) {
    const int type = WindowType(wn);
    if (type == 2 || type == 9) row = SelList(wn);
  }
  Push_int(short(row), exec);
  return 1;
}

}  // namespace

void InstallStringListBuiltins() {
  SetBuiltin(kFamilyM4Function, 227, set_list_string);
  SetBuiltin(kFamilyM4Function, 229, get_list_string);
  SetBuiltin(kFamilyM4Function, 230, selected_list_line);
  SetBuiltin(kFamilyM4Function, 240, clear_string_list);
  SetBuiltin(kFamilyM4Function3, 1, get_list_tag);
  SetBuiltin(kFamilyM4Function3, 11, set_list_string_and_tag);
  SetBuiltin(kFamilyM4Function3, 140, set_selected_list_line);
  SetBuiltin(kFamilyM4Function3, 146, string_list_scroll_bottom);
  SetBuiltin(kFamilyM4Function3, 148, string_list_step);
  SetBuiltin(kFamilyM4Function3, 234, set_list_string_tag_colour);
  SetBuiltin(kFamilyM4Function4, 68, selected_data_list_line);
}
