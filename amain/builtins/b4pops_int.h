// Pops shared by the topic files of the built-in bodies.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "base/hstring.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

struct glExecType;

// A text argument cut to 255 bytes (the zero-terminated pop).
std::string PopText255(glExecType* exec);
// The same text in room, zero-terminated after the view's bytes: no
// string for the arguments read once (a cell's action).
std::string_view PopText255View(glExecType* exec, char (&room)[256]);
// The text on top when it has at most 255 bytes, in its cell up to its
// first zero byte (what PopText255 would give); false, with *text
// untouched, for any other top. The cell stays on the stack. Inline: the
// export members ask it for every field.
inline bool PeekText255(glExecType* exec, std::string_view* text) {
  int len = 0;
  const char* t = Peek_str(exec, &len);
  if (!t || len > 255) return false;
  *text = std::string_view(t, strnlen(t, size_t(len)));
  return true;
}
// Pop_long for the members that take a number for every cell they write:
// a plain integer on top, which owns nothing, is taken and popped in
// place; any other top goes to Pop_long (its conversions and errors).
inline int PopLongArg(glExecType* exec) {
  if (exec->stackSz > 96) {
    const stack_atom* c = exec->top;
    if (c->type == STYP_LONGINT || c->type == STYP_INT || c->type == STYP_BOOL) {
      const int v = c->type == STYP_LONGINT ? c->lval : c->ival;
      exec->top--;
      exec->stackSz -= int32_t(sizeof(stack_atom));
      return v;
    }
  }
  return Pop_long(exec);
}
// Pop_bool as a flag, inline (Pop_bool is Pop_int).
inline bool PopFlagArg(glExecType* exec) { return Pop_int(exec) != 0; }
// A text argument whole.
std::string PopTextWhole(glExecType* exec);
// PopTextWhole without a string for a short text: one of up to 255 bytes
// is copied into room, a longer one into spill; the view is valid while
// both live.
std::string_view PopTextWholeView(glExecType* exec, char (&room)[256], std::string& spill);
// A path argument, taken whole. A path the file layer cannot carry (over
// 255 bytes) is refused: logged with the member's name, false.
bool PopPath(glExecType* exec, const char* member, std::string* path);
// True for a code level of 0 to 3; any other is logged with the member's
// name and refused.
bool CodeLevelAccepted(int level, const char* member);
