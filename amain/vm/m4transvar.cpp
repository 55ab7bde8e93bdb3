// Transaction variables: the named variables of one execution context's
// pool, shared by its scripts and native code.
#include <strings.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "vm/m4rectable.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4vars.h"

namespace {

// The part of the length bytes of name before its first "." (at most
// 255 bytes), as a C string.
void key_of(const char* name, int length, char* out) {
  int n = 0;
  for (int i = 0; i < length && i < 255 && name[i] != '.'; i++) out[n++] = name[i];
  out[n] = 0;
}

// Equal without regard to letter case, as strcasecmp compares; with n,
// a against b's first n bytes (which hold no zero byte). Names are
// compared on every read of a variable: ASCII letters are folded here,
// and only from a byte outside ASCII on is the rest left to strcasecmp.
bool same_name(const char* a, const char* b, size_t n = SIZE_MAX) {
  for (size_t i = 0;; i++) {
    if (i == n) return a[i] == 0;
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) {
      if (x == 0) return true;
      continue;
    }
    if ((x | y) & 0x80) {
      if (n == SIZE_MAX) return strcasecmp(a + i, b + i) == 0;
      // Equal over b's n bytes, none of them zero: a reaches that far.
      return strncasecmp(a + i, b + i, n - i) == 0 && a[n] == 0;
    }
    const unsigned char lx = x >= 'A' && x <= 'Z' ? x + 32 : x;
    const unsigned char ly = y >= 'A' && y <= 'Z' ? y + 32 : y;
    if (lx != ly) return false;
  }
}

void give_image(TransVar* var, stack_type type, const hstring& registerName) {
  const RecordAccess* access = GetRecordAccess();
  char reg[256];
  registerName.tocstr(reg, 255);
  FileDesc2* file = nullptr;
  BlockDesc* block = nullptr;
  if (!reg[0] || !access->Lookup(reg, &file, &block)) return;
  stack_atom& c = var->cell;
  c.rec.file = file;
  c.rec.block = file ? nullptr : block;
  handle_dummy_struct* h = nullptr;
  if (type == STYP_ROW) {
    c.rec.image = access->EmptyRow(file, c.rec.block, &h);
    c.rec.owned = h;
    return;
  }
  c.rec.mark = -1;
  if (file) {
    int bytes = access->RecordBytes(file, nullptr);
    if (bytes <= 0) return;
    void* image = m4malloc(bytes);
    std::memset(image, 0, size_t(bytes));
    access->ClearRecord(file, nullptr, image);
    c.rec.image = image;
    c.rec.owned = image;
  } else {
    c.rec.image = access->EmptyBlock(block, &h);
    c.rec.owned = h;
  }
}

// A blank cell of the type (an empty string for types without one).
void push_blank(glExecType* exec, int type) {
  switch (type) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_VAL: case STYP_LONGINT: case STYP_DATE:
    case STYP_TIME: case STYP_UUID: case STYP_DURATION: case STYP_ULONG64:
      if (stack_atom* c = PushCell(exec)) init_stack_atom(c, stack_type(type));
      return;
    default:
      Push_bytes("", 0, exec);
      return;
  }
}

std::atomic<uint64_t> g_poolStamps{0};

}  // namespace

uint64_t NewVarPoolStamp() { return g_poolStamps.fetch_add(1, std::memory_order_relaxed) + 1; }

TransVar* AddVpVar(VarPool* pool, const hstring& name, stack_type type, const hstring& registerName) {
  char key[256];
  key_of(name.data(), name.data() ? name.length() : 0, key);
  if (!pool || !key[0]) return nullptr;
  auto* var = static_cast<TransVar*>(m4malloc(int(sizeof(TransVar))));
  std::memset(static_cast<void*>(var), 0, sizeof *var);
  // Names are kept to kVpVarNameMax bytes, cut where a character begins.
  size_t n = std::strlen(key);
  if (n > size_t(kVpVarNameMax)) {
    n = size_t(kVpVarNameMax);
    while (n > 0 && (static_cast<unsigned char>(key[n]) & 0xC0) == 0x80) n--;
  }
  std::memcpy(var->name, key, n);
  var->name[n] = 0;
  if (type == STYP_RECORD || type == STYP_ROW) {
    var->cell.type = type;
    give_image(var, type, registerName);
  } else {
    init_stack_atom(&var->cell, type);
  }
  var->next = pool->first;
  pool->first = var;
  pool->count++;
  pool->stamp = NewVarPoolStamp();
  return var;
}

TransVar* FindVpVarText(VarPool* pool, const char* name, int length) {
  // The key is the name's part before its first "." (and before a zero
  // byte), at most 255 bytes, compared where it lies, without a copy.
  int n = 0;
  while (n < length && n < 255 && name[n] != '.' && name[n] != 0) n++;
  if (!pool || n == 0) return nullptr;
  for (TransVar* v = pool->first; v; v = v->next)
    if (same_name(v->name, name, size_t(n))) return v;
  return nullptr;
}

TransVar* FindVpVar(VarPool* pool, const hstring& name) {
  return FindVpVarText(pool, name.data(), name.data() ? name.length() : 0);
}

namespace {

// The number of the field of the variable's register or block by name,
// from the variable's memo when it found the same name there before.
int field_number(TransVar* var, bool row, const char* field) {
  const stack_atom& c = var->cell;
  const size_t length = std::strlen(field);
  if (length == 0 || length > sizeof var->fields[0].name)
    return GetRecordAccess()->FieldNumber(c.rec.file, c.rec.block, row, field);
  for (const TransVarField& f : var->fields) {
    if (f.length == length && f.file == c.rec.file && f.block == c.rec.block && f.row == uint8_t(row) &&
        std::memcmp(f.name, field, length) == 0)
      return f.number;
  }
  const int n = GetRecordAccess()->FieldNumber(c.rec.file, c.rec.block, row, field);
  if (n < 0) return n;
  TransVarField& f = var->fields[var->nextField % kTransVarFields];
  var->nextField = uint8_t((var->nextField + 1) % kTransVarFields);
  f.file = c.rec.file;
  f.block = c.rec.block;
  f.number = n;
  f.row = uint8_t(row);
  f.length = uint8_t(length);
  std::memcpy(f.name, field, length);
  return n;
}

void push_var(TransVar* var, stack_type requested, const char* field, glExecType* exec) {
  stack_atom& c = var->cell;
  if (c.type == STYP_RECORD || c.type == STYP_ROW) {
    if (!field[0]) {
      if (c.type == STYP_ROW) {
        if (stack_atom* p = PushCell(exec)) {
          std::memset(static_cast<void*>(p), 0, sizeof *p);
          p->type = STYP_ROWPTR;
          p->ref = &c;
        }
        return;
      }
      // A record cell referring to the variable's image; it owns nothing.
      if (stack_atom* p = PushCell(exec)) {
        std::memset(static_cast<void*>(p), 0, sizeof *p);
        p->type = STYP_RECORD;
        p->rec.file = c.rec.file;
        p->rec.block = c.rec.block;
        p->rec.image = c.rec.image;
        p->rec.mark = -1;
      }
      return;
    }
    bool row = c.type == STYP_ROW;
    int n = c.rec.image ? field_number(var, row, field) : -1;
    if (n < 0) {
      CompilerMessageC("Unkown type in Get_transvar", false);
      push_blank(exec, requested);
      return;
    }
    PushFieldN(exec, c.rec.file, c.rec.block, row, c.rec.image, n, requested);
    return;
  }
  if (!PushCopy(exec, &c)) {
    CompilerMessageC("Unkown type in Get_transvar", false);
    push_blank(exec, requested);
  }
}

}  // namespace

void DoPushVpVar(TransVar* var, short, stack_type requested, const hstring& field, glExecType* exec) {
  char name[256];
  name[0] = 0;
  if (field.length() != 0) field.tocstr(name, 255);
  push_var(var, requested, name, exec);
}

void Get_transvar(unsigned char type, const hstring& name, const hstring& field, stack_type requested,
                  glExecType* exec) {
  char f[256];
  f[0] = 0;
  if (field.length() != 0) field.tocstr(f, 255);
  GetTransVarText(type, name.data(), name.data() ? name.length() : 0, f, requested, exec);
}

void GetTransVarText(unsigned char type, const char* name, int length, const char* field, stack_type requested,
                     glExecType* exec) {
  TransVar* var = FindVpVarText(exec->varPool, name, length);
  if (!var) {
    CompilerMessageC("Unkown type in Get_transvar", false);
    push_blank(exec, field[0] ? int(requested) : int(type));
    return;
  }
  push_var(var, requested, field, exec);
}

void SetVpVar(TransVar* var, stack_atom* value, short type, const hstring&, glExecType* exec) {
  if (!var || !value) return;
  stack_atom* v = ResolveRef(value, true);
  if (!v) return;
  int own = var->cell.type;
  if (own == STYP_RECORD || own == STYP_ROW || own == STYP_STR || v->type == own) {
    Set_var(own, &var->cell, v, exec);
    return;
  }
  (void)type;
  // Scalars arrive in the variable's own type.
  if (!PushCopy(exec, v)) {
    CompilerMessageC("Unkown type in Put_transvar", false);
    return;
  }
  Cvt_tos(short(own), exec);
  if (!exec->runError && exec->top->type == own) copy_stack_atom(exec->top, &var->cell);
  else CompilerMessageC("Unkown type in Put_transvar", false);
  if (!exec->runError) Pop_nul(exec);
}

void Put_transvar(unsigned char, const hstring& name, glExecType* exec) {
  stack_atom* top = TopCell(exec);
  if (!top) return;
  TransVar* var = FindVpVar(exec->varPool, name);
  if (!var) CompilerMessageC("Unkown type in Put_transvar", false);
  else SetVpVar(var, top, top->type, name, exec);
  if (!exec->runError && exec->top == top) Pop_nul(exec);
}

void FreeVarPool(VarPool** pool) {
  if (!*pool) return;
  for (TransVar* v = (*pool)->first; v;) {
    TransVar* next = v->next;
    clear_stack_atom(&v->cell, stack_type(v->cell.type));
    m4free(v);
    v = next;
  }
  m4free(*pool);
  *pool = nullptr;
}

VarPool* NewVarPool() {
  auto* pool = static_cast<VarPool*>(m4malloc(int(sizeof(VarPool))));
  std::memset(static_cast<void*>(pool), 0, sizeof *pool);
  pool->stamp = NewVarPoolStamp();
  return pool;
}

TransVar* AddVpVarC(VarPool* pool, const char* name, stack_type type, const char* registerName) {
  hstring n, r;
  n.copyc(name ? name : "");
  r.copyc(registerName ? registerName : "");
  return AddVpVar(pool, n, type, r);
}

TransVar* FindVpVar2(VarPool* pool, const hstring& name, stack_type type) {
  if (TransVar* v = FindVpVar(pool, name)) return v;
  return AddVpVar(pool, name, type, hstring());
}

bool LegalVpVar(const hstring& name) {
  const int n = name.length() > 255 ? 255 : name.length();
  return n > 0 && !(n == 1 && name.data()[0] == '.');
}

namespace {

TransVar* find_c(VarPool* pool, const char* name) {
  hstring n;
  n.copyc(name ? name : "");
  return FindVpVar(pool, n);
}

TransVar* find_or_add_c(VarPool* pool, const char* name, stack_type type) {
  if (TransVar* v = find_c(pool, name)) return v;
  return AddVpVarC(pool, name, type, nullptr);
}

}  // namespace

bool GetVarPoolBool(VarPool* pool, const char* name) {
  const TransVar* v = find_c(pool, name);
  return v && v->cell.type == STYP_BOOL && v->cell.ival != 0;
}

int32_t GetVarPoolLong(VarPool* pool, const char* name) {
  const TransVar* v = find_c(pool, name);
  return v && v->cell.type == STYP_LONGINT ? v->cell.lval : -1;
}

uint64_t GetVarPoolULong64(VarPool* pool, const char* name) {
  const TransVar* v = find_c(pool, name);
  return v && v->cell.type == STYP_ULONG64 ? v->cell.u64 : 0;
}

void GetVarPoolString(VarPool* pool, const char* name, hstring& out) {
  out = hstring();
  const TransVar* v = find_c(pool, name);
  if (!v || v->cell.type != STYP_STR) return;
  int len = 0;
  const char* text = StrText(&v->cell, &len);
  out.copy_data(text, len);
}

void PutVarPoolBool(VarPool* pool, const char* name, bool value) {
  if (TransVar* v = find_or_add_c(pool, name, STYP_BOOL); v && v->cell.type == STYP_BOOL) v->cell.ival = value ? 1 : 0;
}

void PutVarPoolLong(VarPool* pool, const char* name, int32_t value) {
  if (TransVar* v = find_or_add_c(pool, name, STYP_LONGINT); v && v->cell.type == STYP_LONGINT) v->cell.lval = value;
}

void PutVarPoolULong64(VarPool* pool, const char* name, uint64_t value) {
  if (TransVar* v = find_or_add_c(pool, name, STYP_ULONG64); v && v->cell.type == STYP_ULONG64) v->cell.u64 = value;
}

void PutVarPoolString(VarPool* pool, const char* name, const hstring& value) {
  TransVar* v = find_or_add_c(pool, name, STYP_STR);
  if (!v || v->cell.type != STYP_STR) return;
  Put_str(reinterpret_cast<const unsigned char*>(value.data() ? value.data() : ""), value.length(), &v->cell);
}

void MergeVarPools(VarPool* destination, VarPool* source) {
  if (!destination || !source) return;
  TransVar** link = &source->first;
  while (TransVar* v = *link) {
    hstring name;
    name.copyc(v->name);
    if (FindVpVar(destination, name)) {
      link = &v->next;
      continue;
    }
    *link = v->next;
    source->count--;
    v->next = destination->first;
    destination->first = v;
    destination->count++;
    destination->stamp = NewVarPoolStamp();
    source->stamp = NewVarPoolStamp();
  }
}

void PushVpVar(VarPool* pool, short type, const hstring& name, stack_type fieldType, const hstring& field,
               glExecType* exec) {
  TransVar* v = FindVpVar(pool, name);
  if (!v) {
    Push_bytes("", 0, exec);
    return;
  }
  DoPushVpVar(v, type, fieldType, field, exec);
}

void PopIntoVpVar(VarPool* pool, const hstring& name, glExecType* exec) {
  stack_atom* top = TopCell(exec);
  if (!top) return;
  if (TransVar* v = FindVpVar(pool, name)) SetVpVar(v, top, top->type, name, exec);
  if (!exec->runError && exec->top == top) Pop_nul(exec);
}
