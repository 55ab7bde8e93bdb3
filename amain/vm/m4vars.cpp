#include "vm/m4vars.h"

#include <cstring>
#include <memory>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/stringhash.h"
#include "engine/d4types.h"
#include "vm/m4rectable.h"
#include "values/m4json.h"
#include "values/m4xml.h"
#include "vm/m4arrays.h"
#include "vm/m4interp.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4recval.h"
#include "vm/m4valops.h"

namespace {

// Whether the stack type has a raw field form.
bool has_form(int t) {
  switch (t) {
    case STYP_INT: case STYP_STR: case STYP_VAL: case STYP_LONGINT: case STYP_TIME: case STYP_ROUNDOFF:
    case STYP_DATE: case STYP_ULONG64: case STYP_UUID: case STYP_DURATION:
      return true;
    default:
      return false;
  }
}

// Whether a field of the type stores the stack type's raw form.
bool form_matches(int fieldType, int t) {
  int base = BaseType(fieldType);
  switch (t) {
    case STYP_INT: return base == M4Int;
    case STYP_STR: return base == M4Str;
    case STYP_VAL: return base == M4Val;
    case STYP_LONGINT: case STYP_ROUNDOFF: return base == M4Long;
    case STYP_TIME: return base == M4Time;
    case STYP_DATE: return base == M4Date;
    case STYP_ULONG64: return base == M4ULong64;
    case STYP_UUID: return base == M4UUID;
    case STYP_DURATION: return base == M4Duration;
    default: return false;
  }
}

// Scalar types that the convert functions reach.
bool convertible(int t) {
  switch (t) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_STR: case STYP_VAL: case STYP_LONGINT:
    case STYP_DATE: case STYP_TIME: case STYP_DURATION: case STYP_ULONG64:
      return true;
    default:
      return false;
  }
}

bool field_in_range(FileDesc2* file, BlockDesc* block, bool row, int n) {
  if (!file && !block) {
    CompilerMessageC("Get_f3 bln==NIL", true);
    return false;
  }
  if (n < 0 || n >= GetRecordAccess()->FieldCount(file, block, row)) {
    CompilerMessageC("Field number out of range", true);
    return false;
  }
  return true;
}

void read_name(glExecType* exec, char* cname) {
  char p[256];
  cname[0] = 0;
  if (!GETPSTR(exec, p)) return;
  int n = static_cast<unsigned char>(p[0]);
  std::memcpy(cname, p + 1, size_t(n));
  cname[n] = 0;
}

void missing(const char* text, const char* name) {
  hstring line;
  line.copyc(text).catc(" ").catc(name);
  char c[256];
  line.tocstr(c, 255);
  CompilerMessageC(c, true);
}

// The types a vector holds: those with a fresh value and a copy rule.
bool vector_type(int t) {
  switch (t) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_STR: case STYP_RECORD: case STYP_VAL:
    case STYP_LONGINT: case STYP_DATE: case STYP_TIME: case STYP_ROUNDOFF: case STYP_DURATION: case STYP_RECT:
    case STYP_XML: case STYP_JSON: case STYP_ULONG64:
      return true;
    default:
      return false;
  }
}

bool plain_type(int t) {
  switch (t) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_VAL: case STYP_LONGINT: case STYP_DATE:
    case STYP_TIME: case STYP_AREA: case STYP_RECT: case STYP_XML: case STYP_JSON: case STYP_UUID:
    case STYP_DURATION: case STYP_ROUNDOFF: case STYP_ULONG64:
      return true;
    default:
      return false;
  }
}

stack_atom* push_fresh(glExecType* exec) {
  stack_atom* cell = PushCell(exec);
  if (cell) std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  return cell;
}

// The value converted to type t on top of the stack (a copy); false when
// it cannot be.
bool push_converted(glExecType* exec, const stack_atom* value, int t) {
  if (!PushCopy(exec, value)) {
    CompilerMessageC("Unkown type in Put_var", true);
    return false;
  }
  if (exec->top->type != t) Cvt_tos(short(t), exec);
  if (exec->runError) return false;
  if (exec->top->type != t) {
    Pop_nul(exec);
    CompilerMessageC("Unkown type in Put_var", true);
    return false;
  }
  return true;
}

bool same_record_kind(const stack_atom* a, const stack_atom* b) {
  return a->rec.file == b->rec.file && (a->rec.file || a->rec.block == b->rec.block);
}

void assign_record(stack_atom* var, stack_atom* value) {
  const RecordAccess* access = GetRecordAccess();
  if (!same_record_kind(var, value)) {
    CompilerMessageC("Record copy between different registers", true);
    return;
  }
  if (!value->rec.image) return;
  if (var->rec.file) {
    if (var->rec.image) access->CopyRecord(var->rec.file, nullptr, var->rec.image, value->rec.image);
  } else if (var->rec.block && access->BlockKind(var->rec.block) == 1) {
    if (var->rec.image) access->CopyRecord(nullptr, var->rec.block, var->rec.image, value->rec.image);
  } else if (var->rec.block) {
    auto* h = static_cast<handle_dummy_struct*>(var->rec.owned);
    int size = value->rec.owned ? m4blocksize(value->rec.owned) : 0;
    access->CopyHBlock(var->rec.block, value->rec.image, size, &h);
    var->rec.owned = h;
    var->rec.image = h;
  }
}

}  // namespace

// ---- Fields ----

void set_field(short type, void* field, stack_atom* value) {
  switch (type) {
    case STYP_INT:
      std::memcpy(field, &value->ival, 2);
      return;
    case STYP_STR: {
      // A long text's block is handed over as it is (the value is left
      // empty); a short one is copied.
      auto* out = static_cast<hstring*>(field);
      if (char* block = TakeStrBlock(value)) {
        out->adopt_block(block);
        return;
      }
      int len = 0;
      const char* text = StrText(value, &len);
      out->copy_data(text, len);
      return;
    }
    case STYP_VAL:
      std::memcpy(field, &value->val, 16);
      return;
    case STYP_DATE:
    case STYP_ULONG64:
      std::memcpy(field, &value->w[0], 8);
      return;
    case STYP_UUID:
      std::memcpy(field, value->uuid, 20);
      return;
    case STYP_DURATION:
      std::memcpy(field, &value->duration, 6);
      return;
    case STYP_LONGINT:
    case STYP_TIME:
    case STYP_ROUNDOFF:
      std::memcpy(field, &value->lval, 4);
      return;
    default: {
      int t = type;
      CompilerMessageC("set_field with bad stack type", &t, M4Long, true);
      return;
    }
  }
}

bool push_field(glExecType* exec, short type, void* field) {
  stack_atom* cell;
  switch (type) {
    case STYP_INT: {
      int16_t v;
      std::memcpy(&v, field, 2);
      Push_int(v, exec);
      return true;
    }
    case STYP_STR:
      if (!field) Push_bytes("", 0, exec);
      else Push_hstr(*static_cast<const hstring*>(field), exec);
      return true;
    case STYP_VAL: case STYP_LONGINT: case STYP_TIME: case STYP_ROUNDOFF: case STYP_DATE: case STYP_ULONG64:
    case STYP_UUID: case STYP_DURATION: {
      int bytes = type == STYP_VAL ? 16 : type == STYP_UUID ? 20 : type == STYP_DURATION ? 6
                : (type == STYP_DATE || type == STYP_ULONG64) ? 8 : 4;
      if ((cell = push_fresh(exec))) {
        cell->type = type;
        std::memcpy(&cell->w[0], field, size_t(bytes));
      }
      return true;
    }
    default:
      return false;
  }
}

void PushFieldN(glExecType* exec, FileDesc2* file, BlockDesc* block, bool row, void* image, int n, int t) {
  if (!field_in_range(file, block, row, n)) return;
  if (!image) {
    PushBlank(exec, t);
    return;
  }
  const RecordAccess* access = GetRecordAccess();
  int ftype = access->FieldType(file, block, row, n);
  if (form_matches(ftype, t) && push_field(exec, short(t), access->FieldPtr(file, block, row, n, image))) return;
  unsigned char text[256];
  access->GetText(file, block, row, image, n, text);
  Push_dim_str(reinterpret_cast<char*>(text + 1), text[0], 0, exec);
  // A typed read of a field that stores another type: the value is taken
  // from its text.
  if (has_form(t) && t != STYP_STR && convertible(t)) Cvt_tos(short(t), exec);
}

void StoreFieldN(glExecType* exec, FileDesc2* file, BlockDesc* block, bool row, void* image, int n, int t,
                 stack_atom* value) {
  if (!field_in_range(file, block, row, n) || !image) return;
  const RecordAccess* access = GetRecordAccess();
  int ftype = access->FieldType(file, block, row, n);
  if (t == STYP_BOOL && !row && ftype == M4Bool) {
    unsigned char b[48] = {0};
    b[0] = value->ival != 0;
    access->SetValue(file, block, false, image, n, b);
    return;
  }
  if (form_matches(ftype, t)) {
    void* fp = access->FieldPtr(file, block, row, n, image);
    if (value->type == t || !convertible(t)) {
      set_field(short(t), fp, value);
    } else if (push_converted(exec, value, t)) {
      set_field(short(t), fp, exec->top);
      Pop_nul(exec);
    }
    return;
  }
  if (!has_form(t) && file && !row) {
    set_field(short(t), nullptr, value);  // reports the bad type
    return;
  }
  // Through the text form: the value converted to a string first, never
  // its bytes read as one.
  if (!push_converted(exec, value, STYP_STR)) return;
  hstring text;
  Pop_m4str(text, exec);
  access->SetText(file, block, row, image, n, text);
}

namespace {

int field_number(FileDesc2* file, BlockDesc* block, bool row, const hstring& name) {
  char c[256];
  name.tocstr(c, 255);
  int n = GetRecordAccess()->FieldNumber(file, block, row, c);
  if (n < 0) missing("Field name not found", c);
  return n;
}

}  // namespace

void Push_recordfield(FileDesc2* file, void* image, const hstring& name, short type, glExecType* exec) {
  int n = field_number(file, nullptr, false, name);
  if (n >= 0) PushFieldN(exec, file, nullptr, false, image, n, type);
}

void Push_rowfield(FileDesc2* file, void* row, const hstring& name, short type, glExecType* exec) {
  int n = field_number(file, nullptr, true, name);
  if (n >= 0) PushFieldN(exec, file, nullptr, true, row, n, type);
}

void Push_blockfield(BlockDesc* block, void* image, const hstring& name, short type, glExecType* exec) {
  int n = field_number(nullptr, block, false, name);
  if (n >= 0) PushFieldN(exec, nullptr, block, false, image, n, type);
}

void Push_blockrowfield(BlockDesc* block, void* row, int n, short type, glExecType* exec) {
  PushFieldN(exec, nullptr, block, true, row, n, type);
}

namespace {

void put_top(glExecType* exec, FileDesc2* file, BlockDesc* block, bool row, void* image, int n, int t) {
  stack_atom* top = TopCell(exec);
  if (!top) return;
  StoreFieldN(exec, file, block, row, image, n, t, top);
  // The value goes in every case, so the stack stays balanced.
  if (exec->stackSz > 96 && exec->top == top) Pop_nul(exec);
}

}  // namespace

void Put_recordfield(FileDesc2* file, void* image, int n, unsigned char type, glExecType* exec) {
  put_top(exec, file, nullptr, false, image, n, type);
}

void Put_rowfield(FileDesc2* file, void* row, int n, short type, glExecType* exec) {
  put_top(exec, file, nullptr, true, row, n, type);
}

void Put_blockrowfield(BlockDesc* block, void* row, int n, short type, glExecType* exec) {
  put_top(exec, nullptr, block, true, row, n, type);
}

// ---- Copies ----

bool PushCopy(glExecType* exec, const stack_atom* value0) {
  const stack_atom* value = ResolveRef(const_cast<stack_atom*>(value0), true);
  if (!value) return false;
  int t = value->type;
  switch (t) {
    case STYP_BOOL: case STYP_INT: case STYP_REAL: case STYP_STR: case STYP_RECORD: case STYP_VAL:
    case STYP_LONGINT: case STYP_DATE: case STYP_TIME: case STYP_ROUNDOFF: case STYP_DURATION: case STYP_RECT:
    case STYP_XML: case STYP_JSON: case STYP_ULONG64: {
      stack_atom tmp;
      init_stack_atom(&tmp, stack_type(t));
      copy_stack_atom(value, &tmp);
      stack_atom* cell = PushCell(exec);
      if (!cell) {
        clear_stack_atom(&tmp, stack_type(t));
        return false;
      }
      std::memcpy(static_cast<void*>(cell), &tmp, sizeof tmp);
      return true;
    }
    case STYP_UUID: {
      stack_atom* cell = push_fresh(exec);
      if (!cell) return false;
      cell->type = STYP_UUID;
      std::memcpy(cell->uuid, value->uuid, 20);
      return true;
    }
    default:
      return false;
  }
}

// ---- Declarations ----

bool Make_var(int type, bool array, bool vector, bool trans, glExecType* exec) {
  const RecordAccess* access = GetRecordAccess();
  char regName[256] = {0};
  FileDesc2* file = nullptr;
  BlockDesc* block = nullptr;
  if (trans) {
    char name[256];
    read_name(exec, name);
    if (type == STYP_STR) {
      short declared;
      GETWORDf(exec, &declared);
    } else if (type == STYP_RECORD || type == STYP_ROW) {
      read_name(exec, regName);
    }
    if (exec->runError) return false;
    hstring hname, hreg, nofield;
    hname.copyc(name);
    hreg.copyc(regName);
    if (exec->varPool && !FindVpVar(exec->varPool, hname)) AddVpVar(exec->varPool, hname, stack_type(type), hreg);
    Get_transvar(uint8_t(type), hname, nofield, STYP_UNK, exec);
    return !exec->runError;
  }
  if (array) {
    short strLen = 0;
    if (type == STYP_RECORD || type == STYP_ROW) {
      read_name(exec, regName);
      if (exec->runError) return false;
      if (!access->Lookup(regName, &file, &block)) {
        missing("Non existent record/block", regName);
        return false;
      }
    } else if (type == STYP_STR) {
      if (!GETWORDf(exec, &strLen)) return false;
    }
    // Only element types with a size make arrays that can be indexed.
    if (ArrayElementSize(type) == 0) {
      CompilerMessageC("Unkown type in Make_var", true);
      return false;
    }
    Push_arr(type, file, block, strLen, nullptr, exec);
    return !exec->runError;
  }
  if (vector) {
    if (type == STYP_RECORD || type == STYP_ROW) {
      read_name(exec, regName);
    } else if (type == STYP_STR) {
      short declared;
      GETWORDf(exec, &declared);
    }
    if (exec->runError) return false;
    if (!vector_type(type)) {
      CompilerMessageC("Unkown type in Make_var", true);
      return false;
    }
    stack_atom* cell = push_fresh(exec);
    if (!cell) return false;
    cell->type = STYP_VECTOR;
    cell->vec.elemType = type;
    cell->vec.map = new stringhash(dispose_stack_atom, dup_stack_atom);
    return true;
  }
  switch (type) {
    case STYP_STR: {
      short declared;
      if (!GETWORDf(exec, &declared)) return false;
      stack_atom* cell = PushCell(exec);
      if (!cell) return false;
      init_stack_atom(cell, STYP_STR);
      return true;
    }
    case STYP_RECORD:
    case STYP_ROW: {
      read_name(exec, regName);
      if (exec->runError) return false;
      if (!access->Lookup(regName, &file, &block)) {
        missing(type == STYP_ROW ? "Non existent row" : "Non existent record/block", regName);
        return false;
      }
      stack_atom* cell = push_fresh(exec);
      if (!cell) return false;
      cell->type = int16_t(type);
      cell->rec.file = file;
      cell->rec.block = block;
      handle_dummy_struct* h = nullptr;
      if (type == STYP_ROW) {
        cell->rec.image = access->EmptyRow(file, block, &h);
        cell->rec.owned = h;
        return true;
      }
      cell->rec.mark = -1;
      if (file) {
        int bytes = access->RecordBytes(file, nullptr);
        void* image = m4malloc(bytes);
        std::memset(image, 0, size_t(bytes));
        access->ClearRecord(file, nullptr, image);
        cell->rec.image = image;
        cell->rec.owned = image;
      } else {
        cell->rec.image = access->EmptyBlock(block, &h);
        cell->rec.owned = h;
      }
      return true;
    }
    default:
      if (!plain_type(type)) {
        CompilerMessageC("Unkown type in Make_var", true);
        return false;
      }
      if (stack_atom* cell = PushCell(exec)) {
        init_stack_atom(cell, stack_type(type));
        return true;
      }
      return false;
  }
}

// ---- Assignment ----

void Set_var(int type, stack_atom* var0, stack_atom* value0, glExecType* exec) {
  stack_atom* var = ResolveRef(var0, false);
  if (!var || !value0) return;
  switch (var->type) {
    case STYP_RECORDFIELD:
    case STYP_ROWFIELD: {
      stack_atom* rec = ResolveRef(var->ref, true);
      int n = int32_t(uint32_t(var->w[1]));
      if (!rec || (rec->type != STYP_RECORD && rec->type != STYP_ROW) || !rec->rec.image) {
        CompilerMessageC("Record is not valid", true);
        return;
      }
      StoreFieldN(exec, rec->rec.file, rec->rec.block, var->type == STYP_ROWFIELD, rec->rec.image, n, type, value0);
      return;
    }
    case STYP_TRANSVAR: {
      hstring none;
      auto* tv = reinterpret_cast<TransVar*>(var->ref);
      if (!tv) {
        // Bound to a name the pool did not hold: nothing to store into.
        CompilerMessageC("Transaction variable not found", false);
        return;
      }
      SetVpVar(tv, value0, short(type), none, exec);
      return;
    }
    default:
      break;
  }
  bool scalar = convertible(type) && type != STYP_STR;
  stack_atom* value = ResolveRef(value0, type == STYP_RECORD);
  if (!value) return;
  if (var == value) return;  // a := a
  if (var->type != type) {
    CompilerMessageC("Unkown type in Put_var", true);
    return;
  }
  if (scalar || type == STYP_STR) {
    const stack_atom* v = value;
    bool pushed = false;
    if (value->type != type) {
      if (!push_converted(exec, value, type)) return;
      v = exec->top;
      pushed = true;
    }
    if (type == STYP_STR) {
      int len = 0;
      const char* text = StrText(v, &len);
      Put_str(reinterpret_cast<const unsigned char*>(text), len, var);
    } else {
      copy_stack_atom(v, var);
    }
    if (pushed) Pop_nul(exec);
    return;
  }
  if (value->type != type) {
    CompilerMessageC("Unkown type in Put_var", true);
    return;
  }
  switch (type) {
    case STYP_RECORD:
      assign_record(var, value);
      return;
    case STYP_ROW:
      if (!same_record_kind(var, value)) {
        CompilerMessageC("Record copy between different registers", true);
        return;
      }
      if (value->rec.image && var->rec.image)
        GetRecordAccess()->CopyRow(value->rec.file, value->rec.block, value->rec.image, var->rec.image);
      return;
    case STYP_ARR: {
      // Copy first, then free: the value may share storage with the
      // variable.
      void* copy = CopyArrBuffer(value->arr.elemType, value->arr.buffer);
      Dispose_arrvar(var->arr.elemType, &var->arr.buffer);
      var->arr.elemType = value->arr.elemType;
      var->arr.strLen = value->arr.strLen;
      var->arr.file = value->arr.file;
      var->arr.block = value->arr.block;
      var->arr.buffer = copy;
      return;
    }
    case STYP_AREA: {
      m4area* dup = value->area ? DupM4Area(value->area) : NewM4Area();
      FreeM4Area(var->area);
      var->area = dup;
      return;
    }
    case STYP_RECT:
    case STYP_XML:
    case STYP_JSON:
      copy_stack_atom(value, var);
      return;
    case STYP_UUID:
      std::memcpy(var->uuid, value->uuid, 20);
      return;
    case STYP_ROUNDOFF:
      var->roundoff = value->roundoff;
      return;
    case STYP_VECTOR: {
      std::unique_ptr<stringhash> dup = value->vec.map ? value->vec.map->duplicate() : nullptr;
      delete var->vec.map;
      var->vec.map = dup ? dup.release() : new stringhash(dispose_stack_atom, dup_stack_atom);
      var->vec.elemType = value->vec.elemType;
      return;
    }
    default:
      CompilerMessageC("Unkown type in Put_var", true);
      return;
  }
}

namespace {

template <typename F>
void set_with(glExecType* exec, stack_atom* var, int type, F push) {
  push();
  if (exec->runError) return;
  stack_atom* top = exec->top;
  Set_var(type, var, top, exec);
  if (exec->top == top) Pop_nul(exec);
}

}  // namespace

void Set_var(glExecType* exec, stack_atom* var, int value) {
  set_with(exec, var, STYP_LONGINT, [&] { Push_long(value, exec); });
}
void Set_var(glExecType* exec, stack_atom* var, unsigned long long value) {
  set_with(exec, var, STYP_ULONG64, [&] { Push_ulong64(value, exec); });
}
void Set_var(glExecType* exec, stack_atom* var, const m4val& value) {
  set_with(exec, var, STYP_VAL, [&] { Push_val(value, exec); });
}
void Set_var(glExecType* exec, stack_atom* var, const hstring& value) {
  set_with(exec, var, STYP_STR, [&] { Push_hstr(value, exec); });
}
void Set_var(glExecType* exec, stack_atom* var, m4date& value) {
  set_with(exec, var, STYP_DATE, [&] { Push_date(&value, exec); });
}
void Set_var_p(glExecType* exec, stack_atom* var, const char* pstr) {
  set_with(exec, var, STYP_STR, [&] { Push_strp(pstr, exec); });
}
void Set_var_c(glExecType* exec, stack_atom* var, const char* cstr) {
  set_with(exec, var, STYP_STR, [&] { Push_cstr(cstr, exec); });
}

void PutRecordVar(glExecType* exec, stack_atom* var) {
  const RecordAccess* access = GetRecordAccess();
  int index = 0;
  stack_atom* dst = ResolveRecord(var, &index);
  if (!dst || (dst->type != STYP_RECORD && !(dst->type == STYP_ARR && dst->arr.elemType == STYP_RECORD))) {
    CompilerMessageC("Unkown type in Put_var", true);
    return;
  }
  stack_atom* top = TopCell(exec);
  if (!top) return;
  stack_atom src{};
  stack_atom* rec = Pop_record(&src.rec.image, &src.rec.file, &src.rec.block, nullptr, exec);
  if (!rec) return;
  stack_atom held{};
  bool holding = rec == top;
  if (holding) {
    std::memcpy(static_cast<void*>(&held), top, sizeof held);
    PopCell(exec);
    src.rec.owned = held.rec.owned;
  } else {
    src.rec.owned = src.rec.image;
  }
  if (dst->type == STYP_ARR) {
    if (src.rec.image && src.rec.file != dst->arr.file) {
      CompilerMessageC("Record copy between different registers", true);
    } else {
      PutArrArea(&dst->arr.buffer, index, src.rec.image, 48, STYP_RECORD, dst->arr.file);
    }
  } else if (!src.rec.image) {
    // A record outside its array reads as an empty record.
    if (dst->rec.image) access->ClearRecord(dst->rec.file, dst->rec.block, dst->rec.image);
  } else if (src.rec.image != dst->rec.image) {
    assign_record(dst, &src);
  }
  if (holding) clear_stack_atom(&held, STYP_RECORD);
}

void PutAreaVar(glExecType* exec, stack_atom* var) {
  stack_atom* top = TopCell(exec);
  if (!top) return;
  if (top->type == STYP_AREA) {
    m4area* area = top->area;
    PopCell(exec);
    if (area != var->area) FreeM4Area(var->area);
    var->area = area;
    return;
  }
  // The popped area stays with its own variable: this one gets a copy.
  m4area* area = Pop_area(exec);
  if (!area || area == var->area) return;
  m4area* dup = DupM4Area(area);
  FreeM4Area(var->area);
  var->area = dup;
}
