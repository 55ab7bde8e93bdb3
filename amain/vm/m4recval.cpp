#include "vm/m4recval.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "vm/m4rectable.h"
#include "values/m4json.h"
#include "values/m4xml.h"
#include "vm/m4arrays.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

stack_atom* push_record_cell(glExecType* exec, FileDesc2* file, BlockDesc* block) {
  stack_atom* cell = PushCell(exec);
  if (!cell) return nullptr;
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_RECORD;
  cell->rec.file = file;
  cell->rec.block = file ? nullptr : block;
  cell->rec.mark = -1;
  return cell;
}

// Follows references, record pointers and row pointers.
stack_atom* follow(stack_atom* cell) {
  for (int hops = 0; cell && hops <= kStackCells; hops++) {
    if (cell->type != STYP_REF && cell->type != STYP_RECPTR && cell->type != STYP_ROWPTR) return cell;
    cell = cell->ref;
  }
  return nullptr;
}

}  // namespace

void Push_record(FileDesc2* file, const void* image, glExecType* exec) {
  const RecordAccess* access = GetRecordAccess();
  int bytes = access->RecordBytes(file, nullptr);
  stack_atom* cell = push_record_cell(exec, file, nullptr);
  if (!cell || bytes <= 0) return;
  void* fresh = m4malloc(bytes);
  std::memset(fresh, 0, size_t(bytes));
  access->ClearRecord(file, nullptr, fresh);
  if (image) access->CopyRecord(file, nullptr, fresh, image);
  cell->rec.image = fresh;
  cell->rec.owned = fresh;
}


void Push_C_record(FileDesc2* file, void* image, glExecType* exec) {
  if (stack_atom* cell = push_record_cell(exec, file, nullptr)) cell->rec.image = image;
}


void Push_C_block(BlockDesc* block, void* data, int length, glExecType* exec, unsigned char copy) {
  const RecordAccess* access = GetRecordAccess();
  stack_atom* cell = push_record_cell(exec, nullptr, block);
  if (!cell) return;
  if (access->BlockKind(block) != 1) {
    handle_dummy_struct* h = nullptr;
    if (data) access->CopyHBlock(block, data, length, &h);
    cell->rec.image = h;
    cell->rec.owned = h;
    return;
  }
  if (!copy) {
    cell->rec.image = data;
    return;
  }
  int bytes = access->RecordBytes(nullptr, block);
  if (bytes <= 0) return;
  void* fresh = m4malloc(bytes);
  std::memset(fresh, 0, size_t(bytes));
  if (data) access->CopyRecord(nullptr, block, fresh, data);
  cell->rec.image = fresh;
  cell->rec.owned = fresh;
}

namespace {

void push_row_cell(FileDesc2* file, BlockDesc* block, void* row, glExecType* exec) {
  const RecordAccess* access = GetRecordAccess();
  stack_atom* cell = PushCell(exec);
  if (!cell) return;
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_ROW;
  cell->rec.file = file;
  cell->rec.block = file ? nullptr : block;
  handle_dummy_struct* h = nullptr;
  void* fresh = access->EmptyRow(file, block, &h);
  if (fresh && row) access->CopyRow(file, block, row, fresh);
  cell->rec.image = fresh;
  cell->rec.owned = h;
}

}  // namespace

void Push_row(FileDesc2* file, void* row, glExecType* exec) { push_row_cell(file, nullptr, row, exec); }

void Push_blockrow(BlockDesc* block, void* row, glExecType* exec) { push_row_cell(nullptr, block, row, exec); }

stack_atom* Push_area(glExecType* exec, m4area* area) {
  stack_atom* cell = PushCell(exec);
  if (!cell) {
    FreeM4Area(area);
    return nullptr;
  }
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_AREA;
  cell->area = area ? area : NewM4Area();
  return cell;
}

void Push_recptr(stack_atom* target, int index, glExecType* exec) {
  stack_atom* cell = PushCell(exec);
  if (!cell) return;
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_RECPTR;
  cell->ref = target;
  cell->w[1] = uint32_t(index);
}

stack_atom* Pop_record(void** image, FileDesc2** file, BlockDesc** block, int* loop, glExecType* exec) {
  stack_atom* top = TopCell(exec);
  if (!top) return nullptr;
  stack_atom* cell = top;
  if (top->type == STYP_RECPTR) {
    int index = 0;
    cell = top;
    for (int hops = 0; cell && cell->type == STYP_RECPTR && hops <= kStackCells; hops++) {
      index = int32_t(uint32_t(cell->w[1]));
      cell = ResolveRef(cell->ref, false);
    }
    PopCell(exec);
    if (cell && cell->type == STYP_ARR && cell->arr.elemType == STYP_RECORD) {
      void* elem = nullptr;
      FileDesc2* f = nullptr;
      GetArrArea(cell->arr.buffer, index, &elem, 48, STYP_RECORD, &f);
      if (image) *image = elem;
      if (file) *file = elem ? f : nullptr;
      if (block) *block = nullptr;
      if (loop) *loop = 0;
      return cell;
    }
    if (!cell || cell->type != STYP_RECORD) {
      CompilerMessageC("Pop_record with wrong datatype2", true);
      return nullptr;
    }
  } else if (top->type != STYP_RECORD) {
    CompilerMessageC("Pop_record with wrong datatype", true);
    return nullptr;
  }
  if (image) {
    if (cell->rec.file) *image = cell->rec.image;
    else if (cell->rec.block)
      *image = GetRecordAccess()->BlockKind(cell->rec.block) == 1 ? cell->rec.image : cell->rec.owned;
  }
  if (file) *file = cell->rec.file;
  if (block) *block = cell->rec.block;
  if (loop) *loop = cell->rec.mark;
  return cell;
}

void Pop_hblock(handle_dummy_struct** out, glExecType* exec) {
  stack_atom* top = TopCell(exec);
  if (!top) return;
  stack_atom* cell = ResolveRef(top, true);
  if (!cell || cell->type != STYP_RECORD) {
    CompilerMessageC("Pop_hblock with wrong datatype", true);
    return;
  }
  int size = cell->rec.owned ? m4blocksize(cell->rec.owned) : 0;
  GetRecordAccess()->CopyHBlock(cell->rec.block, cell->rec.image, size, out);
  Pop_nul(exec);
}

m4area* Pop_area(glExecType* exec) {
  stack_atom* top = TopCell(exec);
  if (!top) return nullptr;
  if (top->type != STYP_REF) {
    CompilerMessageC("Pop_area with wrong datatype", true);
    return nullptr;
  }
  stack_atom* cell = ResolveRef(top, false);
  PopCell(exec);
  if (!cell || cell->type != STYP_AREA) {
    CompilerMessageC("Pop_area with wrong datatype2", true);
    return nullptr;
  }
  return cell->area;
}

void Pop_area2(glExecType* exec) { Pop_nul(exec); }

void* Pop_row(glExecType* exec, FileDesc2** file, BlockDesc** block) {
  stack_atom* top = TopCell(exec);
  if (!top) return nullptr;
  if (top->type != STYP_ROWPTR) {
    CompilerMessageC("Pop_row with wrong datatype", true);
    return nullptr;
  }
  stack_atom* cell = follow(top);
  PopCell(exec);
  if (!cell || cell->type != STYP_ROW) {
    CompilerMessageC("Pop_row with wrong datatype", true);
    return nullptr;
  }
  if (file) *file = cell->rec.file;
  if (block) *block = cell->rec.block;
  return cell->rec.image;
}

void* Pop_row(glExecType* exec) { return Pop_row(exec, nullptr, nullptr); }

void SetLLoop(stack_atom* cell, int position, int32_t recid) {
  cell->rec.mark = position;
  cell->rec.loopId = recid < 0 ? 0 : recid + 1;
}

int32_t LLoopRecid(const stack_atom* cell) { return cell->rec.loopId - 1; }

stack_atom* Push_xml(xml* node, glExecType* exec) {
  stack_atom* cell = PushCell(exec);
  if (!cell) return nullptr;
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_XML;
  cell->xnode = node;
  if (node) node->retain();
  return cell;
}

stack_atom* Push_json(json* node, glExecType* exec) {
  stack_atom* cell = PushCell(exec);
  if (!cell) return nullptr;
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_JSON;
  cell->jnode = node;
  if (node) node->retain();
  return cell;
}

xml* Pop_xml(glExecType* exec) {
  stack_atom* cell = PopCell(exec);
  return cell && cell->type == STYP_XML ? cell->xnode : nullptr;
}

json* Pop_json(glExecType* exec) {
  stack_atom* cell = PopCell(exec);
  return cell && cell->type == STYP_JSON ? cell->jnode : nullptr;
}

stack_atom Pop_vararg(glExecType* exec) {
  stack_atom copy{};
  stack_atom* top = TopCell(exec);
  if (!top) return copy;
  if (top->type != STYP_REF && top->type != STYP_RECORDFIELD) {
    CompilerMessageC("Pop_vararg with wrong datatype", true);
    return copy;
  }
  copy = *top;
  PopCell(exec);
  return copy;
}

stack_atom* Pop_vararg2(glExecType* exec) {
  stack_atom* top = TopCell(exec);
  if (!top) return nullptr;
  if (top->type != STYP_REF) {
    CompilerMessageC("Pop_vararg2 with wrong datatype", true);
    return nullptr;
  }
  stack_atom* end = ResolveRef(top, false);
  PopCell(exec);
  return end;
}
