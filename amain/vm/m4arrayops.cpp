// Array and vector element instructions. The element type of the array
// or vector decides how elements are read and written; an instruction
// whose type byte disagrees with it is a run-time error.
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/stringhash.h"
#include "vm/m4arrays.h"
#include "vm/m4interp.h"
#include "vm/m4recval.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4valops.h"
#include "vm/m4vars.h"

namespace {

stack_atom* operand_var(glExecType* exec, uint8_t* type) {
  uint8_t s, i;
  if (!GETBYTEf(exec, type) || !GETBYTEf(exec, &s) || !GETBYTEf(exec, &i)) return nullptr;
  return VarCell(exec, s, int8_t(i));
}

stack_atom* array_of(stack_atom* cell, uint8_t type, const char* error) {
  if (!cell || cell->type != STYP_ARR || cell->arr.elemType != type || ArrayElementSize(type) == 0) {
    CompilerMessageC(error, true);
    return nullptr;
  }
  return cell;
}

// A new record owning an empty image of the array's register or block.
void push_blank_record(stack_atom* arr, glExecType* exec) {
  if (arr->arr.file) {
    Push_record(arr->arr.file, nullptr, exec);
    return;
  }
  Push_C_block(arr->arr.block, nullptr, 0, exec, 1);
}

int get_arr(glExecType* exec) {
  uint8_t t;
  stack_atom* cell = operand_var(exec, &t);
  if (!cell) return 0;
  int index = Pop_long(exec);
  if (exec->runError) return 0;
  stack_atom* arr = array_of(cell, t, "Unkown type in Get_arrvar");
  if (!arr) return 0;
  if (index < 0) {
    DumpCallStack(exec, "Trying to reference array with negative offset (using element 0)", false, false);
    if (t == STYP_RECORD) {
      CompilerMessageC("Can't supply blank record/block", true);
      return 0;
    }
    PushBlank(exec, t);
    return exec->runError ? 0 : 1;
  }
  int size = ArrayElementSize(t);
  if (index >= ArraySize(arr, nullptr)) {
    if (t == STYP_RECORD) push_blank_record(arr, exec);
    else PushBlank(exec, t);
    return exec->runError ? 0 : 1;
  }
  const char* at = static_cast<const char*>(arr->arr.buffer) + int64_t(index) * size;
  switch (t) {
    case STYP_STR: {
      const StrBlock* b;
      std::memcpy(&b, at, sizeof b);
      Push_bytes(b && b->text ? b->text : "", b ? b->len : 0, exec);
      break;
    }
    case STYP_RECORD:
      // The element itself, not a copy.
      Push_recptr(arr, index, exec);
      break;
    case STYP_AREA: {
      const m4area* a;
      std::memcpy(&a, at, sizeof a);
      Push_area(exec, a ? DupM4Area(a) : nullptr);
      break;
    }
    default:
      if (stack_atom* c = PushCell(exec)) {
        std::memset(static_cast<void*>(c), 0, sizeof *c);
        c->type = t;
        std::memcpy(&c->w[0], at, size_t(size));
      }
      break;
  }
  return exec->runError ? 0 : 1;
}

int put_arr(glExecType* exec) {
  uint8_t t;
  stack_atom* cell = operand_var(exec, &t);
  if (!cell) return 0;
  stack_atom* arr = array_of(cell, t, "Unkown type in Put_arrvar");
  if (!arr) return 0;
  int size = ArrayElementSize(t);
  uint8_t value[48] = {0};
  const void* valuePtr = value;
  hstring text;
  StrBlock block{0, nullptr};
  stack_atom held{};  // a record or area cell taken off the stack
  bool holding = false;
  switch (t) {
    case STYP_STR:
      Pop_m4str(text, exec);
      block.len = text.length();
      block.text = const_cast<char*>(text.data());
      valuePtr = &block;
      break;
    case STYP_RECORD: {
      stack_atom* top = TopCell(exec);
      if (!top) return 0;
      void* image = nullptr;
      FileDesc2* file = nullptr;
      BlockDesc* blk = nullptr;
      stack_atom* rec = Pop_record(&image, &file, &blk, nullptr, exec);
      if (!rec) return 0;
      if (rec == top) {
        // A record cell stays on the stack: take it off until copied.
        std::memcpy(static_cast<void*>(&held), top, sizeof held);
        PopCell(exec);
        holding = true;
      }
      // A null image (an element outside its array) stores an empty
      // record; an image of another register would be read past its end.
      if (image && (file != arr->arr.file || (!file && blk != arr->arr.block))) {
        if (holding) clear_stack_atom(&held, STYP_RECORD);
        CompilerMessageC("Record copy between different registers", true);
        return 0;
      }
      valuePtr = image;
      break;
    }
    case STYP_AREA: {
      stack_atom* top = TopCell(exec);
      if (!top) return 0;
      if (top->type == STYP_AREA) {
        std::memcpy(static_cast<void*>(&held), top, sizeof held);
        PopCell(exec);
        holding = true;
        valuePtr = held.area;
      } else {
        valuePtr = Pop_area(exec);
      }
      break;
    }
    case STYP_ULONG64: {
      unsigned long long v = Pop_ulong64(exec);
      std::memcpy(value, &v, 8);
      break;
    }
    default: {
      stack_atom* top = TopCell(exec);
      if (!top) return 0;
      if (top->type != t && t != STYP_UUID) Cvt_tos(t, exec);
      if (exec->runError) return 0;
      stack_atom* c = PopCell(exec);
      if (!c) return 0;
      std::memcpy(value, &c->w[0], size_t(size));
      clear_stack_atom(c, STYP_STR);
      break;
    }
  }
  if (exec->runError) {
    if (holding) clear_stack_atom(&held, stack_type(held.type));
    return 0;
  }
  int index = Pop_long(exec);
  if (!exec->runError) PutArrArea(&arr->arr.buffer, index, valuePtr, size, t, arr->arr.file);
  if (holding) clear_stack_atom(&held, stack_type(held.type));
  return exec->runError ? 0 : 1;
}

stack_atom* vector_of(stack_atom* cell, const char* error) {
  if (!cell || cell->type != STYP_VECTOR || !cell->vec.map) {
    CompilerMessageC(error, true);
    return nullptr;
  }
  return cell;
}

// The element of the key (length bytes at key), made with the fresh value
// of the element type when missing.
stack_atom* element(stack_atom* vec, const char* key, int length) {
  bool added;
  void*& value = vec->vec.map->utag_value(key, length, &added);
  if (value) return static_cast<stack_atom*>(value);
  auto* e = static_cast<stack_atom*>(m4malloc(int(sizeof(stack_atom))));
  init_stack_atom(e, stack_type(vec->vec.elemType));
  value = e;
  return e;
}
stack_atom* element(stack_atom* vec, const hstring& key) { return element(vec, key.data(), key.length()); }

// The element of the key in a text cell, read where it stands (the cell
// stays on the stack; the table copies a key it adds).
stack_atom* element_of_cell(stack_atom* vec, const stack_atom* keyCell) {
  int len = 0;
  const char* text = StrText(keyCell, &len);
  return element(vec, text, len);
}

bool plain_element(int type) {
  return type == STYP_LONGINT || type == STYP_INT || type == STYP_BOOL || type == STYP_REAL;
}

}  // namespace

bool GetVecInPlace(stack_atom* cell, glExecType* exec) {
  stack_atom* top = exec->stackSz > 96 ? exec->top : nullptr;
  if (!top || top->type != STYP_STR || cell->type != STYP_VECTOR || !cell->vec.map) return false;
  // The key's cell takes the element's value.
  stack_atom* e = element_of_cell(cell, top);
  clear_stack_atom(top, STYP_STR);
  init_stack_atom(top, stack_type(cell->vec.elemType));
  copy_stack_atom(e, top);
  return true;
}

bool PutVecInPlace(stack_atom* cell, glExecType* exec) {
  if (cell->type != STYP_VECTOR || !cell->vec.map) return false;
  const int elemType = cell->vec.elemType;
  if (!plain_element(elemType) || exec->stackSz < 96 + 96 || exec->top->type != elemType ||
      exec->top[-1].type != STYP_STR)
    return false;
  // A plain number of the element's type under its key: stored straight
  // into the element, then both cells go (a number owns nothing).
  copy_stack_atom(exec->top, element_of_cell(cell, exec->top - 1));
  exec->top--;
  exec->stackSz -= 48;
  Pop_nul(exec);
  return true;
}

namespace {

int get_vec(glExecType* exec) {
  uint8_t t;
  stack_atom* cell = operand_var(exec, &t);
  if (!cell) return 0;
  if (GetVecInPlace(cell, exec)) return 1;
  hstring key;
  Pop_m4str(key, exec);
  stack_atom* vec = vector_of(cell, "Unkown type in Get_vecvar");
  if (!vec || exec->runError) return 0;
  stack_atom* e = element(vec, key);
  stack_atom copy;
  init_stack_atom(&copy, stack_type(vec->vec.elemType));
  copy_stack_atom(e, &copy);
  stack_atom* c = PushCell(exec);
  if (!c) {
    clear_stack_atom(&copy, stack_type(copy.type));
    return 0;
  }
  std::memcpy(static_cast<void*>(c), &copy, sizeof copy);
  return 1;
}

int put_vec(glExecType* exec) {
  uint8_t t;
  stack_atom* cell = operand_var(exec, &t);
  if (!cell) return 0;
  stack_atom* vec = vector_of(cell, "Unkown type in Put_vecvar");
  if (!vec) return 0;
  int elemType = vec->vec.elemType;
  if (PutVecInPlace(vec, exec)) return 1;
  stack_atom* top = TopCell(exec);
  if (!top) return 0;
  stack_atom* from = ResolveRef(top, true);
  if (from && from->type != elemType) {
    Cvt_tos(short(elemType), exec);
    if (exec->runError) return 0;
    from = exec->top;
  }
  stack_atom temp;
  init_stack_atom(&temp, stack_type(elemType));
  copy_stack_atom(from, &temp);
  Pop_nul(exec);
  hstring key;
  Pop_m4str(key, exec);
  if (!exec->runError) copy_stack_atom(&temp, element(vec, key));
  clear_stack_atom(&temp, stack_type(elemType));
  return exec->runError ? 0 : 1;
}

}  // namespace

int ArrayInstruction(unsigned char op, glExecType* exec) {
  switch (op) {
    case kOpGetArrVar: return get_arr(exec);
    case kOpPutArrVar: return put_arr(exec);
    case kOpGetVecVar: return get_vec(exec);
    case kOpPutVecVar: return put_vec(exec);
    default: return -1;
  }
}
