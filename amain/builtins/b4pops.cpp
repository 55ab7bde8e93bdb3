#include "builtins/b4pops_int.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "vm/q4hash.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"

namespace {

// The top cell when it is a text kept in the cell itself, which owns
// nothing: read and popped in place, without a call for either.
inline const stack_atom* inline_text_on_top(const glExecType* exec) {
  if (exec->stackSz <= 96) return nullptr;
  const stack_atom* c = exec->top;
  return c->type == STYP_STR && c->flag == 1 ? c : nullptr;
}

inline void drop_top(glExecType* exec) {
  exec->top--;
  exec->stackSz -= int32_t(sizeof(stack_atom));
}

}  // namespace

std::string_view PopText255View(glExecType* exec, char (&room)[256]) {
  if (const stack_atom* c = inline_text_on_top(exec)) {
    // Up to its first zero byte, as a text taken from a longer cell.
    const char* t = reinterpret_cast<const char*>(c->inl + 1);
    const size_t n = strnlen(t, c->inl[0] > kInlineStrMax ? size_t(kInlineStrMax) : size_t(c->inl[0]));
    std::memcpy(room, t, kInlineStrMax);
    room[n] = 0;
    drop_top(exec);
    return std::string_view(room, n);
  }
  // A short text straight from its cell.
  if (std::string_view t; PeekText255(exec, &t)) {
    if (!t.empty()) std::memcpy(room, t.data(), t.size());
    room[t.size()] = 0;
    Pop_nul(exec);
    return std::string_view(room, t.size());
  }
  Pop_cstr(room, exec);  // terminates it, also when it pops nothing
  return std::string_view(room, std::strlen(room));
}

std::string PopText255(glExecType* exec) {
  char room[256];
  return std::string(PopText255View(exec, room));
}

std::string_view PopTextWholeView(glExecType* exec, char (&room)[256], std::string& spill) {
  if (const stack_atom* c = inline_text_on_top(exec)) {
    const size_t n = c->inl[0] > kInlineStrMax ? size_t(kInlineStrMax) : size_t(c->inl[0]);
    std::memcpy(room, c->inl + 1, kInlineStrMax);
    drop_top(exec);
    return std::string_view(room, n);
  }
  int len = 0;
  if (const char* t = Peek_str(exec, &len); t && len <= 255) {
    if (len > 0) std::memcpy(room, t, size_t(len));
    Pop_nul(exec);
    return std::string_view(room, size_t(len));
  }
  spill = PopTextWhole(exec);
  return spill;
}

std::string PopTextWhole(glExecType* exec) {
  int len = 0;
  if (const char* t = Peek_str(exec, &len)) {
    std::string out(t, size_t(len));
    Pop_nul(exec);
    return out;
  }
  hstring text;
  Pop_m4str(text, exec);
  return std::string(text.data(), size_t(text.length()));
}

bool PopPath(glExecType* exec, const char* member, std::string* path) {
  *path = PopTextWhole(exec);
  if (path->size() <= size_t(kF4MaxPath)) return true;
  const std::string line = std::string(member) + ": a path of " + std::to_string(path->size()) +
                           " bytes is longer than 255 bytes, refused";
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return false;
}

bool CodeLevelAccepted(int level, const char* member) {
  if (level >= 0 && level < kCodeLevels) return true;
  const std::string line = std::string(member) + ": code level " + std::to_string(level) + " is not 0 to 3, refused";
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return false;
}
