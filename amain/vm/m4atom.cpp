#include "vm/m4atom.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4crash.h"
#include "base/stringhash.h"
#include "files/f4log.h"
#include "vm/m4rectable.h"
#include "values/m4json.h"
#include "values/m4round.h"
#include "values/m4xml.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"

const char* const kStackTypeNames[kStackTypeCount] = {
    "STYP_UNK",      "STYP_BOOL",     "STYP_INT",          "STYP_REAL",        "STYP_STR",       "STYP_DV",
    "STYP_LIST",     "STYP_RECORD",   "STYP_RECPTR",       "STYP_ROW",         "STYP_ROWPTR",    "STYP_VAL",
    "STYP_LONGINT",  "STYP_DATE",     "STYP_REF",          "STYP_EXPORTSYMBOL", "STYP_REFFIELD", "STYP_TIME",
    "STYP_CODEP",    "STYP_ARR",      "STYP_RECORDFIELD",  "STYP_AREA",        "STYP_RECT",      "STYP_XML",
    "STYP_TRANSVAR", "STYP_UUID",     "STYP_PERIOD",       "STYP_VECTOR",      "STYP_DURATION",  "STYP_ROUNDOFF",
    "STYP_ULONG64",  "STYP_ROWFIELD", "STYP_JSON",
};

namespace {

// A chain of references longer than the data stack is a cycle.
constexpr int kMaxRefHops = kStackCells + 1;

void free_block(stack_atom* cell) {
  m4free(cell->text);
  cell->text = nullptr;
}

}  // namespace

int ArrayElementSize(int type) {
  switch (type) {
    case STYP_BOOL:
    case STYP_INT:
      return 2;
    case STYP_REAL:
    case STYP_STR:
    case STYP_DATE:
    case STYP_AREA:
    case STYP_ULONG64:
      return 8;
    case STYP_RECORD:
      return 48;
    case STYP_VAL:
      return 16;
    case STYP_LONGINT:
    case STYP_TIME:
      return 4;
    case STYP_UUID:
      return 20;
    case STYP_DURATION:
      return 6;
    default:
      return 0;
  }
}

namespace {

int element_size(int type) { return ArrayElementSize(type); }

// Frees an owned record image: a register's through its register, a
// block's through its block (which frees the memory itself).
void dispose_record(FileDesc2* file, BlockDesc* block, void* image, void* owned) {
  if (!owned) return;
  const RecordAccess* access = GetRecordAccess();
  if (!file && block && access->DisposeBlock) {
    auto* handle = static_cast<handle_dummy_struct*>(owned);
    access->DisposeBlock(block, &handle);
    return;
  }
  if (image && access->DisposeRecord) access->DisposeRecord(file, block, image);
  m4free(owned);
}

void dispose_row(FileDesc2* file, BlockDesc* block, void* owned) {
  if (!owned) return;
  const RecordAccess* access = GetRecordAccess();
  auto* handle = static_cast<handle_dummy_struct*>(owned);
  if ((file || block) && access->DisposeRow) access->DisposeRow(file, block, &handle);
  else m4free(owned);
}

}  // namespace

stack_atom* ResolveRef(stack_atom* cell, bool records) {
  for (int hops = 0; cell && hops < kMaxRefHops; hops++) {
    if (cell->type == STYP_REF) {
      cell = cell->ref;
    } else if (records && cell->type == STYP_RECPTR) {
      cell = cell->ref;
    } else {
      return cell;
    }
  }
  return cell;
}

void init_stack_atom(stack_atom* cell, stack_type type) {
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = type;
  switch (type) {
    case STYP_STR:
      cell->flag = 1;
      break;
    case STYP_VAL:
      SetM4ValBlank(&cell->val);
      break;
    case STYP_LONGINT:
      cell->lval = -1;
      break;
    case STYP_TIME:
      cell->time.hour = -1;
      break;
    case STYP_DURATION:
      cell->duration.hours = -1;
      cell->duration.minutes = -1;
      cell->duration.seconds = -1;
      cell->duration.hundredths = -1;
      break;
    case STYP_ROUNDOFF:
      // No rounding; the company's default step and rules come with the
      // company settings.
      cell->roundoff = MakeRoundoff(7, 0, 0, 0);
      break;
    case STYP_AREA:
      cell->area = NewM4Area();
      break;
    case STYP_RECT: {
      auto* rect = static_cast<ValRect*>(m4malloc(int(sizeof(ValRect))));
      std::memset(static_cast<void*>(rect), 0, sizeof *rect);
      cell->rect = rect;
      cell->w[1] = cell->w[0];
      break;
    }
    case STYP_XML:
      cell->xnode = new xml();
      break;
    case STYP_JSON:
      cell->jnode = new json();
      break;
    default:
      break;
  }
}

const char* StrText(const stack_atom* cell, int* len) {
  if (cell->type != STYP_STR) {
    *len = 0;
    return "";
  }
  if (cell->flag == 1) {
    *len = cell->inl[0] > kInlineStrMax ? kInlineStrMax : cell->inl[0];
    return reinterpret_cast<const char*>(cell->inl + 1);
  }
  if (!cell->text) {
    *len = 0;
    return "";
  }
  *len = m4blocksize(cell->text);
  return cell->text;
}

char* TakeStrBlock(stack_atom* cell) {
  if (cell->type != STYP_STR || cell->flag != 0 || !cell->text) return nullptr;
  char* block = cell->text;
  std::memset(cell->inl, 0, sizeof cell->inl);
  cell->flag = 1;
  return block;
}

void GiveStrBlock(stack_atom* cell, char* block) {
  if (cell->flag == 0) m4free(cell->text);
  std::memset(cell->inl, 0, sizeof cell->inl);
  cell->flag = 0;
  cell->text = block;
}

void Put_str(const unsigned char* text, int len, stack_atom* cell) {
  if (len < 0) {
    LogCText("BlockM4Move negative (or huge) len", kVerbSilent, nullptr);
    OSBacktrace("BlockM4Move negative (or huge) len");
    return;
  }
  if (cell->flag == 0 && cell->text && text == reinterpret_cast<const unsigned char*>(cell->text) &&
      len == m4blocksize(cell->text))
    return;
  if (cell->flag == 1 && text == cell->inl + 1 && len == cell->inl[0]) return;
  // The text may lie inside the cell's own block or inline bytes: copy it
  // out before the block is freed or re-sized.
  if (len <= kInlineStrMax) {
    // The block (whose pointer the inline bytes overwrite) goes only once
    // its text, which may be the source, was copied; a source in the
    // inline bytes themselves is read whole before they are cleared.
    char* old = cell->flag == 0 ? cell->text : nullptr;
    PutInlineStr(text, len, cell);
    cell->flag = 1;
    if (old) m4free(old);
    return;
  }
  // A text block that has room for the new text, and is not much larger
  // than it needs, takes it in place: no allocation per assignment of a
  // long text to a variable that holds one (the text may lie in that
  // block: memmove).
  // The block's size word is the text's length.
  if (cell->flag == 0 && cell->text) {
    char* old = cell->text;
    // Setting the size word leaves the bytes where they are.
    if (m4blockroom(old) <= 2 * len + 32 && m4resize_in_place(old, len)) {
      std::memmove(old, text, size_t(len));
      return;
    }
  }
  char* copy = static_cast<char*>(m4malloc(len));
  std::memcpy(copy, text, size_t(len));
  if (cell->flag == 0) m4free(cell->text);
  else std::memset(cell->inl, 0, sizeof cell->inl);
  cell->flag = 0;
  cell->text = copy;
}

void copy_stack_atom(const stack_atom* src0, stack_atom* dst0) {
  const stack_atom* src = ResolveRef(const_cast<stack_atom*>(src0), true);
  stack_atom* dst = ResolveRef(dst0, true);
  if (!src || !dst) return;
  if (src->type != dst->type) {
    CompilerMessageC("copy_stack_atom type mismatch", false);
    return;
  }
  switch (src->type) {
    case STYP_BOOL:
    case STYP_INT:
      dst->ival = src->ival;
      return;
    case STYP_REAL:
    case STYP_DATE:
    case STYP_ULONG64:
      dst->w[0] = src->w[0];
      return;
    case STYP_STR: {
      int len = 0;
      const char* text = StrText(src, &len);
      Put_str(reinterpret_cast<const unsigned char*>(text), len, dst);
      return;
    }
    case STYP_RECORD: {
      const RecordAccess* access = GetRecordAccess();
      if (!access) {
        CompilerMessageC("Unsupported type in copy_stack_atom", false);
        return;
      }
      // Images of another register or block have another length: a copy
      // between them would read or write past the shorter one.
      if (dst->rec.image && (dst->rec.file != src->rec.file || (!src->rec.file && dst->rec.block != src->rec.block))) {
        CompilerMessageC("Record copy between different registers", true);
        return;
      }
      if (!dst->rec.image) {
        // A block record has no register: the new image is one of its
        // block.
        int bytes = access->RecordBytes(src->rec.file, src->rec.block);
        if (bytes <= 0) return;
        void* image = m4malloc(bytes);
        std::memset(image, 0, size_t(bytes));
        access->ClearRecord(src->rec.file, src->rec.block, image);
        dst->rec.file = src->rec.file;
        dst->rec.block = src->rec.file ? nullptr : src->rec.block;
        dst->rec.image = image;
        dst->rec.owned = image;
        dst->rec.mark = -1;
        dst->rec.loopId = 0;
      }
      if (src->rec.image) access->CopyRecord(src->rec.file, src->rec.block, dst->rec.image, src->rec.image);
      return;
    }
    case STYP_VAL:
      dst->val = src->val;
      return;
    case STYP_LONGINT:
    case STYP_TIME:
    case STYP_ROUNDOFF:
      dst->lval = src->lval;
      return;
    case STYP_DURATION:
      dst->duration = src->duration;
      return;
    case STYP_RECT:
      if (src->rect && dst->rect && src->rect != dst->rect) *dst->rect = *src->rect;
      return;
    case STYP_XML:
      // Retain first: both cells may share the node already.
      if (src->xnode) src->xnode->retain();
      if (dst->xnode) dst->xnode->release();
      dst->xnode = src->xnode;
      return;
    case STYP_JSON:
      if (src->jnode) src->jnode->retain();
      if (dst->jnode) dst->jnode->release();
      dst->jnode = src->jnode;
      return;
    default:
      CompilerMessageC("Unsupported type in copy_stack_atom", false);
      return;
  }
}

void clear_stack_atom(stack_atom* cell, stack_type expected) {
  switch (cell->type) {
    case STYP_STR:
      if (cell->flag == 0) free_block(cell);
      return;
    case STYP_ROW:
      dispose_row(cell->rec.file, cell->rec.block, cell->rec.owned);
      std::memset(static_cast<void*>(cell), 0, sizeof *cell);
      return;
    case STYP_RECORD:
      dispose_record(cell->rec.file, cell->rec.block, cell->rec.owned, cell->rec.owned);
      std::memset(static_cast<void*>(cell), 0, sizeof *cell);
      return;
    case STYP_ARR:
      Dispose_arrvar(cell->arr.elemType, &cell->arr.buffer);
      return;
    case STYP_AREA:
      FreeM4Area(cell->area);
      cell->area = nullptr;
      return;
    case STYP_RECT:
      // The rectangle is released with the cell: a cleared rectangle cell
      // is never read again.
      m4free(cell->rect);
      cell->w[0] = cell->w[1] = 0;
      return;
    case STYP_XML:
      if (cell->xnode) cell->xnode->release();
      cell->xnode = nullptr;
      return;
    case STYP_JSON:
      if (cell->jnode) cell->jnode->release();
      cell->jnode = nullptr;
      return;
    case STYP_VECTOR:
      delete cell->vec.map;
      cell->vec.map = nullptr;
      return;
    case STYP_CODEP:
      if (expected != STYP_CODEP) M4Trace("No good clear_stack_atom", nullptr, M4NoType);
      return;
    default:
      return;
  }
}

void dispose_stack_atom(void* p) {
  if (!p) return;
  auto* cell = static_cast<stack_atom*>(p);
  clear_stack_atom(cell, stack_type(cell->type));
  m4free(cell);
}

void* dup_stack_atom(void* p) {
  auto* src = static_cast<stack_atom*>(p);
  auto* cell = static_cast<stack_atom*>(m4malloc(int(sizeof(stack_atom))));
  init_stack_atom(cell, stack_type(src->type));
  copy_stack_atom(src, cell);
  return cell;
}

int ArraySize(stack_atom* arr, int* rest) {
  if (rest) *rest = 0;
  int size = element_size(arr->arr.elemType);
  if (size == 0) {
    int type = arr->arr.elemType;
    CompilerMessageC("Unkown type in ArrayElementSize", &type, M4Long, true);
    return 0;
  }
  if (!arr->arr.buffer || arr->arr.buffer == reinterpret_cast<void*>(~uintptr_t(0))) return 0;
  int bytes = m4blocksize(arr->arr.buffer);
  if (rest) *rest = bytes % size;
  return bytes / size;
}

void Dispose_arrvar(int elemType, void** buffer) {
  void* buf = *buffer;
  if (!buf || buf == reinterpret_cast<void*>(~uintptr_t(0))) {
    *buffer = nullptr;
    return;
  }
  int bytes = m4blocksize(buf);
  if (elemType == STYP_STR || elemType == STYP_AREA) {
    auto** items = static_cast<void**>(buf);
    for (int i = 0; i < bytes / 8; i++) {
      if (!items[i]) continue;
      if (elemType == STYP_STR) {
        auto* block = static_cast<StrBlock*>(items[i]);
        m4free(block->text);
        m4free(block);
      } else {
        FreeM4Area(static_cast<m4area*>(items[i]));
      }
      items[i] = nullptr;
    }
  } else if (elemType == STYP_RECORD) {
    auto* items = static_cast<stack_atom*>(buf);
    for (int i = 0; i < bytes / 48; i++) {
      // Elements are laid out like record cells.
      dispose_record(items[i].rec.file, items[i].rec.block, items[i].rec.owned, items[i].rec.owned);
      std::memset(static_cast<void*>(&items[i]), 0, 48);
    }
  }
  m4free(buf);
  *buffer = nullptr;
}

void ClearArray(stack_atom* cell) {
  stack_atom* arr = ResolveRef(cell, false);
  if (!arr || arr->type != STYP_ARR) {
    CompilerMessageC("ClearArray type mismatch", false);
    return;
  }
  Dispose_arrvar(arr->arr.elemType, &arr->arr.buffer);
}

void ClearVectorAtTos(glExecType* exec) {
  stack_atom* top = TopCell(exec);
  if (!top) return;
  stack_atom* vec = ResolveRef(top, false);
  if (vec && vec->type == STYP_VECTOR && vec->vec.map) {
    vec->vec.map->delete_all_tags();
  } else {
    CompilerMessageC("ClearVectorAtTos type mismatch", false);
  }
  stack_atom* cell = PopCell(exec);
  if (cell) clear_stack_atom(cell, STYP_STR);
}
