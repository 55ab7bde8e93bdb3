#include "vm/m4valapi.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4lang.h"
#include "values/m4numtext.h"
#include "values/m4textsearch.h"
#include "values/m4datetext.h"
#include "values/m4dateparse.h"
#include "vm/m4exec.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"

namespace {

void unknown(const char* text) { CompilerMessageC(text, true); }

// A new top cell of the type with its value zeroed, or null when full.
stack_atom* push_typed(glExecType* exec, stack_type type) {
  // With room the cell is taken here; PushCell reports the full stack.
  stack_atom* cell;
  if (exec->stackSz <= kStackBytes - 1) {
    cell = ++exec->top;
    exec->stackSz += 48;
  } else {
    cell = PushCell(exec);
  }
  if (!cell) return nullptr;
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = type;
  return cell;
}

// The top cell's text cut to 255 bytes as a length-byte string.
void cell_pstr(const stack_atom* cell, unsigned char* out) {
  int len = 0;
  const char* text = StrText(cell, &len);
  if (len <= 255) {
    // Nothing to cut.
    out[0] = uint8_t(len);
    if (len) std::memcpy(out + 1, text, size_t(len));
    return;
  }
  hstring s;
  s.copy_data(text, len);
  s.topstr(reinterpret_cast<char*>(out), 255);
}

void set_string(stack_atom* cell, const char* text, int len) {
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_STR;
  cell->flag = 1;
  Put_str(reinterpret_cast<const unsigned char*>(text), len, cell);
}

// Replaces the contents of the top cell by a fresh cell of the type.
void retype(stack_atom* cell, stack_type type) {
  clear_stack_atom(cell, STYP_STR);
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = type;
}

void time_to_str(const M4TimeRec* t, unsigned char* out) {
  if (t->hour == -1) {
    out[0] = 0;
    return;
  }
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t->hour, t->minute, t->second);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, buf, size_t(n));
}

void duration_to_str(const M4DurationRec* d, unsigned char* out) {
  if (d->hours == -1) {
    out[0] = 0;
    return;
  }
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%d:%02d:%02d", d->hours, d->minutes, d->seconds);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, buf, size_t(n));
}

// The val of a number-like or string cell; false for other types.
bool cell_to_val(const stack_atom* cell, m4val* out) {
  switch (cell->type) {
    case STYP_BOOL:
    case STYP_INT:
      SetM4IntVal(out, cell->ival);
      return true;
    case STYP_LONGINT:
      SetM4IntVal(out, cell->lval);
      return true;
    case STYP_REAL:
      SetM4Val(out, cell->real);
      return true;
    case STYP_STR: {
      int len = 0;
      const char* text = StrText(cell, &len);
      hstring s;
      s.copy_data(text, len > 255 ? 255 : len);
      StrToVal(s, out);
      return true;
    }
    case STYP_VAL:
      *out = cell->val;
      return true;
    case STYP_ULONG64:
      SetM4Int64Val(out, int64_t(cell->u64));
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t SaturateToInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return int32_t(x);
}

// ---- Pushes ----

void Push_bool(short value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_BOOL)) c->ival = value;
}
void Push_int_general(short value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_INT)) c->ival = value;
}
void Push_long(int value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_LONGINT)) c->lval = value;
}
void Push_real(double value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_REAL)) c->real = value;
}
void Push_val(const m4val& value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_VAL)) c->val = value;
}
void Push_date(const m4date* value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_DATE)) c->date = *value;
}
void Push_time(const M4TimeRec* value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_TIME)) c->time = *value;
}
void Push_duration(const M4DurationRec* value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_DURATION)) c->duration = *value;
}
void Push_ulong64(unsigned long long value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_ULONG64)) c->u64 = value;
}
void Push_seqnr(int64_t value, glExecType* exec) { Push_ulong64(uint64_t(value), exec); }
void Push_uuid(const m4_uuid_t* value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_UUID)) std::memcpy(c->uuid, value, 20);
}
void Push_roundoff(uint32_t value, glExecType* exec) {
  if (stack_atom* c = push_typed(exec, STYP_ROUNDOFF)) c->roundoff = value;
}

void Push_bytes(const char* text, int len, glExecType* exec) {
  // The text may lie in a cell of this stack: Put_str copies it before
  // anything of the new cell is written.
  stack_atom* c = PushCell(exec);
  if (!c) return;
  // An empty inline text; Put_str writes all of the value bytes.
  c->type = STYP_STR;
  c->flag = 1;
  c->unused = 0;
  c->inl[0] = 0;
  Put_str(reinterpret_cast<const unsigned char*>(text), len, c);
}

void Push_dim_str(const char* text, unsigned short len, unsigned short, glExecType* exec) {
  Push_bytes(text, len, exec);
}
void Push_strp(const char* pstr, glExecType* exec) { Push_bytes(pstr + 1, static_cast<unsigned char>(pstr[0]), exec); }
void Push_cstr(const char* cstr, glExecType* exec) { Push_bytes(cstr, int(std::strlen(cstr)), exec); }
void Push_hstr(const hstring& text, glExecType* exec) { Push_bytes(text.data(), text.length(), exec); }
void Push_hstr(hstring&& text, glExecType* exec) {
  if (text.length() <= kInlineStrMax) {
    Push_bytes(text.data(), text.length(), exec);
    return;
  }
  stack_atom* c = PushCell(exec);
  if (!c) return;
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->type = STYP_STR;
  c->flag = 1;
  if (char* block = text.release_block()) GiveStrBlock(c, block);
}

void Push_stack_str(const stack_atom* cell, glExecType* exec) {
  if (cell->type == STYP_STR && cell->flag == 1) {
    // An inline text owns nothing: the cell is copied as it is.
    if (stack_atom* c = PushCell(exec)) std::memcpy(static_cast<void*>(c), cell, sizeof *c);
    return;
  }
  int len = 0;
  const char* text = StrText(cell, &len);
  Push_bytes(text, len, exec);
}

void Push_stackref(stack_atom* cell, glExecType* exec) {
  stack_atom* target = ResolveRef(cell, false);
  if (stack_atom* c = push_typed(exec, STYP_REF)) c->ref = target;
}

// ---- Pops ----

short Pop_int_general(glExecType* exec) {
  stack_atom* c = PopCell(exec);
  return c ? c->ival : 0;
}
short Pop_bool(glExecType* exec) { return Pop_int(exec); }

short Pop_cvtint(glExecType* exec) {
  Cvt_int(exec);
  return Pop_int(exec);
}

int Pop_long(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c) return 0;
  int result = 0;
  switch (c->type) {
    case STYP_BOOL:
    case STYP_INT:
      result = c->ival;
      break;
    case STYP_LONGINT:
      result = c->lval;
      break;
    case STYP_ULONG64:
      result = int32_t(uint32_t(c->u64));
      break;
    default:
      unknown("Unkown type in Pop_long");
      return 0;
  }
  Pop_nul(exec);
  return result;
}

double Pop_real(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c) return 0;
  double result = 0;
  switch (c->type) {
    case STYP_BOOL:
    case STYP_INT:
      result = c->ival;
      break;
    case STYP_LONGINT:
      result = c->lval;
      break;
    case STYP_REAL:
      result = c->real;
      break;
    default:
      unknown("Unkown type in Pop_real");
      return 0;
  }
  Pop_nul(exec);
  return result;
}

void Pop_val(m4val* out, glExecType* exec) {
  SetM4ValZero(out);
  stack_atom* c = TopCell(exec);
  if (!c) return;
  if (!cell_to_val(c, out)) {
    unknown("Unkown type in Pop_val");
    return;
  }
  Pop_nul(exec);
}

unsigned long long Pop_ulong64(glExecType* exec) {
  Cvt_ulong64(exec);
  stack_atom* c = TopCell(exec);
  if (!c || c->type != STYP_ULONG64) return 0;
  unsigned long long v = c->u64;
  Pop_nul(exec);
  return v;
}

int64_t Pop_seqnr(glExecType* exec) { return int64_t(Pop_ulong64(exec)); }

namespace {

// The top cell when it has the type, else the run-time error.
stack_atom* top_of(glExecType* exec, stack_type type, const char* error) {
  stack_atom* c = TopCell(exec);
  if (!c) return nullptr;
  if (c->type != type) {
    unknown(error);
    return nullptr;
  }
  return c;
}

}  // namespace

void Pop_date(m4date* out, glExecType* exec) {
  std::memset(out, 0, sizeof *out);
  if (stack_atom* c = top_of(exec, STYP_DATE, "Unkown type in Pop_date")) {
    *out = c->date;
    Pop_nul(exec);
  }
}

void Pop_time(M4TimeRec* out, glExecType* exec) {
  SetM4TimeBlank(out);
  if (stack_atom* c = top_of(exec, STYP_TIME, "Unkown type in Pop_time")) {
    *out = c->time;
    Pop_nul(exec);
  }
}

void Pop_duration(M4DurationRec* out, glExecType* exec) {
  SetM4DurationBlank(out);
  if (stack_atom* c = top_of(exec, STYP_DURATION, "Unkown type in Pop_duration")) {
    *out = c->duration;
    Pop_nul(exec);
  }
}

void Pop_rect(ValRect* out, glExecType* exec) {
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  if (stack_atom* c = top_of(exec, STYP_RECT, "Unkown type in Pop_rect")) {
    if (c->rect) *out = *c->rect;
    Pop_nul(exec);
  }
}

void Pop_uuid(m4_uuid_t* out, glExecType* exec) {
  std::memset(static_cast<void*>(out), 0, 20);
  if (stack_atom* c = top_of(exec, STYP_UUID, "Unkown type in Pop_uuid")) {
    std::memcpy(static_cast<void*>(out), c->uuid, 20);
    Pop_nul(exec);
  }
}

void Pop_strp(char* out, glExecType* exec) {
  out[0] = 0;
  if (stack_atom* c = top_of(exec, STYP_STR, "Unkown type in Pop_strp")) {
    cell_pstr(c, reinterpret_cast<unsigned char*>(out));
    Pop_nul(exec);
  }
}

void Pop_cstr(char* out, glExecType* exec) {
  out[0] = 0;
  if (stack_atom* c = top_of(exec, STYP_STR, "Unkown type in Pop_cstr")) {
    int len = 0;
    const char* text = StrText(c, &len);
    if (len <= 255) {
      if (len) std::memcpy(out, text, size_t(len));
      out[len] = 0;
    } else {
      hstring s;
      s.copy_data(text, len);
      s.tocstr(out, 255);
    }
    Pop_nul(exec);
  }
}

void Peek_hstr(hstring& out, glExecType* exec) {
  out.copy_data("", 0);
  if (stack_atom* c = top_of(exec, STYP_STR, "Unkown type in Peek_hstr")) {
    int len = 0;
    const char* text = StrText(c, &len);
    out.copy_data(text, len);
  }
}

void Pop_m4str(hstring& out, glExecType* exec) {
  out.copy_data("", 0);
  if (stack_atom* c = top_of(exec, STYP_STR, "Unkown type in Pop_m4str")) {
    // A long text's block goes over to the string as it is.
    if (char* block = TakeStrBlock(c)) {
      out.adopt_block(block);
      Pop_nul(exec);
      return;
    }
    int len = 0;
    const char* text = StrText(c, &len);
    out.copy_data(text, len);
    Pop_nul(exec);
  }
}

const char* Peek_str(glExecType* exec, int* len) {
  // No message here: a caller that gets null takes its usual path.
  if (exec->stackSz <= 96 || exec->top->type != STYP_STR) return nullptr;
  return StrText(exec->top, len);
}

bool Concat_strs(glExecType* exec) {
  if (exec->stackSz < 96 + 96 || exec->top->type != STYP_STR || exec->top[-1].type != STYP_STR) return false;
  stack_atom* b = exec->top;
  stack_atom* a = b - 1;
  int la = 0, lb = 0;
  const char* ta = StrText(a, &la);
  const char* tb = StrText(b, &lb);
  const int n = la + lb;
  if (n <= kInlineStrMax) {
    // Both inline: the right text goes after the left one's bytes.
    if (lb) std::memcpy(a->inl + 1 + la, tb, size_t(lb));
    a->inl[0] = uint8_t(n);
  } else if (a->flag == 0 && m4resize_in_place(a->text, n)) {
    // The left text's block has room: an append in place.
    std::memcpy(a->text + la, tb, size_t(lb));
  } else {
    char* block = static_cast<char*>(m4malloc(n));
    std::memcpy(block, ta, size_t(la));
    std::memcpy(block + la, tb, size_t(lb));
    GiveStrBlock(a, block);
  }
  Pop_nul(exec);
  return true;
}

bool Concat_str_int(glExecType* exec) {
  if (exec->stackSz < 96 + 96) return false;
  stack_atom* b = exec->top;
  stack_atom* a = b - 1;
  if (a->type != STYP_STR || a->flag != 1) return false;
  if (b->type != STYP_LONGINT && b->type != STYP_INT && b->type != STYP_BOOL) return false;
  // The number's text (at most 11 bytes) in a zeroed buffer: its first
  // twelve bytes are the text and zeros, taken in one copy.
  char text[24] = {};
  const int digits = Int64ToText(b->type == STYP_LONGINT ? b->lval : b->ival, text);
  const int la = a->inl[0], n = la + digits;
  if (n > kInlineStrMax) return false;
  // The inline bytes past the text are zero, and so are the copy's bytes
  // past the digits (it ends within the cell: la is at most 26).
  std::memcpy(a->inl + 1 + la, text, 12);
  a->inl[0] = uint8_t(n);
  // A plain integer owns nothing: its cell goes without clearing.
  exec->top = a;
  exec->stackSz -= int32_t(sizeof(stack_atom));
  return true;
}

void Pop_nul(glExecType* exec) {
  stack_atom* c = PopCell(exec);
  // An inline text owns nothing: most popped texts need no clearing.
  if (c && !(c->type == STYP_STR && c->flag == 1)) clear_stack_atom(c, STYP_STR);
}

// ---- Conversions ----

void Cvt_bool(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c) return;
  short v = 0;
  switch (c->type) {
    case STYP_BOOL:
      return;
    case STYP_INT:
      v = c->ival != 0;
      break;
    case STYP_LONGINT:
      v = c->lval != 0;
      break;
    case STYP_REAL:
      v = c->real != 0.0;
      break;
    case STYP_STR: {
      int len = 0;
      const char* text = StrText(c, &len);
      hstring s;
      s.copy_data(text, len);
      UppercaseStr(s);
      v = !(len == 0 || (len == 1 && text[0] == '0') || s.eqc("FALSE"));
      break;
    }
    default:
      unknown("Unkown type in Cvt_bool");
      return;
  }
  retype(c, STYP_BOOL);
  c->ival = v;
}

void Cvt_int(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c) return;
  int16_t v = 0;
  switch (c->type) {
    case STYP_BOOL:
      v = c->ival;
      break;
    case STYP_INT:
      return;
    case STYP_REAL:
      v = int16_t(SaturateToInt32(c->real));
      break;
    case STYP_STR: {
      unsigned char p[256];
      cell_pstr(c, p);
      v = int16_t(StrToLongInt(p));
      break;
    }
    case STYP_VAL:
      v = ValToInt(&c->val);
      break;
    case STYP_LONGINT:
      v = int16_t(c->lval);
      break;
    case STYP_ULONG64:
      v = int16_t(c->u64);
      break;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "Unkown type in Cvt_int %d", c->type);
      unknown(text);
      return;
    }
  }
  retype(c, STYP_INT);
  c->ival = v;
}

void Cvt_long(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c) return;
  int32_t v = 0;
  switch (c->type) {
    case STYP_BOOL:
    case STYP_INT:
      v = c->ival;
      break;
    case STYP_REAL:
      v = SaturateToInt32(c->real);
      break;
    case STYP_STR: {
      unsigned char p[256];
      cell_pstr(c, p);
      v = p[0] == 0 ? -1 : StrToLongInt(p);
      break;
    }
    case STYP_VAL:
      v = ValToLong(&c->val);
      break;
    case STYP_LONGINT:
      return;
    case STYP_ULONG64:
      v = int32_t(uint32_t(c->u64));
      break;
    default:
      unknown("Unkown type in Cvt_long");
      return;
  }
  retype(c, STYP_LONGINT);
  c->lval = v;
}

void Cvt_real(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c) return;
  double v = 0;
  switch (c->type) {
    case STYP_BOOL:
    case STYP_INT:
      v = c->ival;
      break;
    case STYP_LONGINT:
      v = c->lval;
      break;
    case STYP_REAL:
      return;
    case STYP_STR: {
      unsigned char p[256];
      cell_pstr(c, p);
      v = StrToReal(p);
      break;
    }
    case STYP_VAL: {
      unsigned char p[256];
      ValToStr(&c->val, 2, p);
      v = StrToReal(p);
      break;
    }
    default:
      unknown("Unkown type in Cvt_real");
      return;
  }
  retype(c, STYP_REAL);
  c->real = v;
}

void Cvt_val(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c || c->type == STYP_VAL) return;
  m4val v;
  if (!cell_to_val(c, &v)) {
    unknown("Unkown type in Cvt_val");
    return;
  }
  retype(c, STYP_VAL);
  c->val = v;
}

namespace {

// The text of the cell for Cvt_str and Cvt2_str; false for types without
// one (the caller reports).
bool cell_text(const stack_atom* c, int decimals, bool longAsText, hstring& out) {
  unsigned char p[256];
  p[0] = 0;
  switch (c->type) {
    case STYP_BOOL:
    case STYP_INT:
      LongIntToStr(c->ival, p);
      break;
    case STYP_LONGINT:
      if (!longAsText) return false;
      LongIntToStr(c->lval, p);
      break;
    case STYP_REAL:
      FloatToStr(c->real, p, decimals);
      break;
    case STYP_VAL:
      ValToStr(&c->val, decimals, p);
      break;
    case STYP_DATE:
      DateToStr(&c->date, p);
      break;
    case STYP_TIME:
      time_to_str(&c->time, p);
      break;
    case STYP_DURATION:
      duration_to_str(&c->duration, p);
      break;
    default:
      return false;
  }
  out.copy_data(p + 1, p[0]);
  return true;
}

}  // namespace

void Cvt_str(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c || c->type == STYP_STR) return;
  if (c->type == STYP_LONGINT || c->type == STYP_INT || c->type == STYP_BOOL) {
    // A plain integer owns nothing to release: its text goes straight
    // into the cell, without the general conversion's string.
    char text[24] = {};
    const int len = Int64ToText(c->type == STYP_LONGINT ? c->lval : c->ival, text);
    // At most 11 bytes: always inline, written as Put_str would leave
    // them (the length byte, the text, zeros after).
    c->type = STYP_STR;
    c->flag = 1;
    c->unused = 0;
    clear_inline(c);
    c->inl[0] = uint8_t(len);
    std::memcpy(c->inl + 1, text, 12);
    return;
  }
  hstring text;
  unsigned char p[256];
  switch (c->type) {
    case STYP_RECT: {
      const m4val* sides[4] = {&c->rect->l, &c->rect->r, &c->rect->t, &c->rect->b};
      const char* names[4] = {"{ l = ", ", r = ", ", t = ", ", b = "};
      for (int i = 0; i < 4; i++) {
        text.catc(names[i]);
        ValToStr(sides[i], 2, p);
        text.cat_data(reinterpret_cast<char*>(p + 1), p[0]);
      }
      text.catc(" }");
      break;
    }
    case STYP_UUID:
      UUIDToPStr(reinterpret_cast<const m4_uuid_t*>(c->uuid), p, true);
      text.copy_data(p + 1, p[0]);
      break;
    case STYP_ULONG64:
      LongLongToStr(int64_t(c->u64), p);
      text.copy_data(p + 1, p[0]);
      break;
    case STYP_ROUNDOFF:
      unknown("Can't convert roundoff to string");
      return;
    default:
      if (!cell_text(c, 2, true, text)) {
        unknown("Unkown type in Cvt_str");
        return;
      }
  }
  retype(c, STYP_STR);
  set_string(c, text.data(), text.length());
}

void Cvt2_str(short decimals, glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c || c->type == STYP_STR) return;
  hstring text;
  if (!cell_text(c, decimals, false, text)) {
    unknown("Unkown type in Cvt2_str");
    return;
  }
  retype(c, STYP_STR);
  set_string(c, text.data(), text.length());
}

namespace {

// The top cell to convert from text: null when it already has the target
// type, or after the error for a type other than a string; p receives its
// first 255 bytes.
stack_atom* text_source(glExecType* exec, stack_type target, const char* error, unsigned char* p) {
  stack_atom* c = TopCell(exec);
  if (!c || c->type == target) return nullptr;
  if (c->type != STYP_STR) {
    unknown(error);
    return nullptr;
  }
  cell_pstr(c, p);
  return c;
}

}  // namespace

void Cvt_date(glExecType* exec) {
  unsigned char p[256];
  stack_atom* c = text_source(exec, STYP_DATE, "Unkown type in Cvt_date", p);
  if (!c) return;
  m4date d{};
  if (p[0]) StrToDate(p, &d);
  retype(c, STYP_DATE);
  c->date = d;
}

void Cvt_time(glExecType* exec) {
  unsigned char p[256];
  stack_atom* c = text_source(exec, STYP_TIME, "Unkown type in Cvt_time", p);
  if (!c) return;
  M4TimeRec t;
  SetM4TimeBlank(&t);
  if (p[0]) StrToTime(p, &t);
  retype(c, STYP_TIME);
  c->time = t;
}

void Cvt_duration(glExecType* exec) {
  unsigned char p[256];
  stack_atom* c = text_source(exec, STYP_DURATION, "Unkown type in Cvt_duration", p);
  if (!c) return;
  M4DurationRec d;
  SetM4DurationBlank(&d);
  if (p[0]) StrToDuration(p, &d);
  retype(c, STYP_DURATION);
  c->duration = d;
}

void Cvt_ulong64(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c) return;
  uint64_t v = 0;
  switch (c->type) {
    case STYP_BOOL:
    case STYP_INT:
      v = uint64_t(int64_t(c->ival));
      break;
    case STYP_REAL:
      v = uint64_t(int64_t(SaturateToInt32(c->real)));
      break;
    case STYP_STR: {
      unsigned char p[256];
      cell_pstr(c, p);
      v = p[0] == 0 ? ~uint64_t(0) : uint64_t(StrToLongInt64(p, false));
      break;
    }
    case STYP_VAL:
      v = ValToULong64(&c->val);
      break;
    case STYP_LONGINT:
      v = uint64_t(int64_t(c->lval));
      break;
    case STYP_ULONG64:
      return;
    default:
      unknown("Unkown type in Cvt_ulong64");
      return;
  }
  retype(c, STYP_ULONG64);
  c->u64 = v;
}

void Cvt_tos(short type, glExecType* exec) {
  switch (type) {
    case STYP_BOOL:
      return Cvt_bool(exec);
    case STYP_INT:
      return Cvt_int(exec);
    case STYP_REAL:
      return Cvt_real(exec);
    case STYP_STR:
      return Cvt_str(exec);
    case STYP_VAL:
      return Cvt_val(exec);
    case STYP_LONGINT:
      return Cvt_long(exec);
    case STYP_DATE:
      return Cvt_date(exec);
    case STYP_TIME:
      return Cvt_time(exec);
    case STYP_DURATION:
      return Cvt_duration(exec);
    case STYP_ULONG64:
      return Cvt_ulong64(exec);
    default:
      return;
  }
}

bool Tos_blanktest(glExecType* exec) {
  stack_atom* c = TopCell(exec);
  if (!c) return false;
  switch (c->type) {
    case STYP_BOOL:
    case STYP_INT:
    case STYP_REAL:
    case STYP_TIME:
    case STYP_RECT:
    case STYP_DURATION:
      return false;
    case STYP_STR: {
      int len = 0;
      StrText(c, &len);
      if (len > 255) {
        unsigned char p[256];
        cell_pstr(c, p);
        Put_str(p + 1, p[0], c);
      }
      return len == 0;
    }
    case STYP_VAL:
      return M4ValBlankTest(&c->val);
    case STYP_LONGINT:
      return c->lval == -1;
    case STYP_DATE:
      return c->date.year == 0;
    default:
      unknown("Unkown type in Tos_blanktest");
      return false;
  }
}
