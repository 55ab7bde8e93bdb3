#include "records/m4recaccess.h"

#include <cstring>
#include <new>

#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "wire/c4writers.h"

namespace {

const ArDesc* matrix_of(FileDesc2* file, BlockDesc* block) {
  return file ? FileMatrix(file) : block ? BlockMatrix(block) : nullptr;
}

int record_bytes(FileDesc2* file, BlockDesc* block) {
  if (file) return file->recLength;
  return block ? block->length : 0;
}

void clear_record(FileDesc2* file, BlockDesc* block, void* image) {
  if (file) {
    ClearRecord(file, image);
  } else if (block && block->kind == 1) {
    BlockClear(block, image);
  }
}

void copy_record(FileDesc2* file, BlockDesc* block, void* dst, const void* src) {
  if (file) {
    CopyPost(file, src, dst);
  } else if (block && block->kind == 1) {
    CopySBlock(block, src, dst);
  }
}

void dispose_record(FileDesc2* file, BlockDesc* block, void* image) {
  if (file) {
    DisposePostHandle(file, image);
  } else if (block && block->kind == 1) {
    // A single block owns only its string fields.
    const FieldDesc* fields = BlockFields(block);
    for (int i = 0; fields && i < block->fieldCount; i++) {
      if (BaseType(fields[i].type) != M4Str) continue;
      auto* text = reinterpret_cast<hstring*>(static_cast<char*>(image) + fields[i].fo);
      text->~hstring();
      new (text) hstring();
    }
  } else if (block) {
    // A handle block's image is its rows: free each row's buffers.
    const ArDesc* m = BlockMatrix(block);
    int bytes = HandleSize(static_cast<M4Handle>(image));
    for (int at = 0; m && m->rowLength > 0 && at + m->rowLength <= bytes; at += m->rowLength)
      DisposeRowBuffers(m, static_cast<char*>(image) + at);
  }
}

int block_kind(BlockDesc* block) { return block ? block->kind : 0; }

void* empty_block(BlockDesc* block, M4Handle* handle) {
  if (block && block->kind != 1) {
    *handle = nullptr;
    return nullptr;
  }
  return EmptyBlock(block, handle);
}

void copy_hblock(BlockDesc* block, const void* from, int length, M4Handle* to) { CopyHBlock(block, from, length, to); }

void dispose_block(BlockDesc* block, M4Handle* handle) { DisposeBlock(block, handle); }

int field_count(FileDesc2* file, BlockDesc* block, bool row) {
  if (row) {
    const ArDesc* m = matrix_of(file, block);
    return m ? m->rowFieldCount : 0;
  }
  if (file) return file->fieldTableOff < 0 ? 0 : file->fieldCount;
  return block && block->fieldTableOff >= 0 ? block->fieldCount : 0;
}

int field_number(FileDesc2* file, BlockDesc* block, bool row, const char* name) {
  if (row) return file ? RecordRowFieldNumber(file, name) : block ? BlockRowFieldNumber(block, name) : -1;
  return file ? RecordFieldNumber(file, name) : block ? BlockFieldNumber(block, name) : -1;
}

int field_type(FileDesc2* file, BlockDesc* block, bool row, int n) {
  if (row) {
    const ArDesc* m = matrix_of(file, block);
    return m ? RowFields(m)[n].type : M4NoType;
  }
  const FieldDesc* f = file ? FileFields(file) : block ? BlockFields(block) : nullptr;
  return f ? f[n].type : M4NoType;
}

void* field_ptr(FileDesc2* file, BlockDesc* block, bool row, int n, void* image) {
  if (row) return file ? F4GetRowFP(file, n, image) : B4GetRowFP(block, n, image);
  return file ? F4GetFP(file, n, image) : B4GetFP(block, n, image);
}

void get_text(FileDesc2* file, BlockDesc* block, bool row, const void* image, int n, unsigned char* out) {
  out[0] = 0;
  if (row) {
    if (file) F3RowGet(file, image, n, out);
    else B3RowGet(block, image, n, out);
  } else if (file) {
    F3Get(file, image, n, out, 1);
  } else {
    B3Get(block, image, n, out);
  }
}

void set_text(FileDesc2* file, BlockDesc* block, bool row, void* image, int n, const hstring& text) {
  unsigned char p[256];
  text.topstr(reinterpret_cast<char*>(p), 255);
  if (row) {
    if (file) F3RowSet(file, image, n, p);
    else B4RowSetStr(block, image, n, text);
  } else if (file) {
    F3Set(file, image, n, text);
  } else {
    B3Set(block, image, n, p);
  }
}

void set_value(FileDesc2* file, BlockDesc* block, bool row, void* image, int n, const void* value) {
  if (row) {
    if (file) F4RowSet(file, image, n, value);
    else B4RowSet(block, image, n, value);
  } else if (file) {
    F4SetBool(file, image, n, *static_cast<const unsigned char*>(value));
  } else {
    B4Set(block, image, n, value);
  }
}

void* empty_row(FileDesc2* file, BlockDesc* block, M4Handle* handle) {
  if (file) return EmptyMatRow(file, 1, handle, 1);
  return EmptyBlockRow(block, handle);
}

void copy_row(FileDesc2* file, BlockDesc* block, const void* from, void* to) {
  if (file) CopyMatRow(file, 1, from, to);
  else CopyBlockRow(block, from, to);
}

void dispose_row(FileDesc2* file, BlockDesc* block, M4Handle* handle) {
  if (file) DisposeMatRow(file, 1, handle);
  else DisposeBlockRow(block, handle);
}

bool lookup(const char* name, FileDesc2** file, BlockDesc** block) {
  *file = NameToVc(gdefsp, name);
  *block = *file ? nullptr : NameToBlock(name);
  return *file || *block;
}

bool field_info(FileDesc2* file, const char* name, int* offset, int* type) {
  const FieldDesc* f = file ? FieldNameDescC(file, name) : nullptr;
  if (!f) return false;
  *offset = f->fo;
  *type = f->type;
  return true;
}

template <typename T>
int order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

int compare_data(const void* a, const void* b, int type) {
  switch (BaseType(type)) {
    case M4Str: {
      // At most 255 bytes of each, without regard to case.
      const auto* x = static_cast<const hstring*>(a);
      const auto* y = static_cast<const hstring*>(b);
      hstring cx, cy;
      cx.copy_data(x->data(), x->length() > 255 ? 255 : x->length());
      cy.copy_data(y->data(), y->length() > 255 ? 255 : y->length());
      return cx.ucmp(cy);
    }
    case M4Val:
      return CompM4Val(static_cast<const m4val*>(a), static_cast<const m4val*>(b));
    case M4Long: {
      int32_t x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return order(x, y);
    }
    case M4Int: {
      int16_t x, y;
      std::memcpy(&x, a, 2);
      std::memcpy(&y, b, 2);
      return order(x, y);
    }
    case M4Date:
      return DateComp(static_cast<const m4date*>(a), static_cast<const m4date*>(b));
    case M4Time:
      return TimeComp(static_cast<const M4TimeRec*>(a), static_cast<const M4TimeRec*>(b));
    case M4Duration:
      return DurationComp(static_cast<const M4DurationRec*>(a), static_cast<const M4DurationRec*>(b));
    case M4ULong64: {
      uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return order(x, y);
    }
    case M4UUID:
      return std::memcmp(a, b, 20);
    default: {
      int n = ImageLength(type);
      return n > 0 ? std::memcmp(a, b, size_t(n)) : 0;
    }
  }
}

const RecordAccess kDictionary = {
    record_bytes, clear_record, copy_record, dispose_record, block_kind,  empty_block, copy_hblock,
    dispose_block, field_count, field_number, field_type,   field_ptr,   get_text,    set_text,
    set_value,    empty_row,   copy_row,     dispose_row,  lookup,      field_info,  compare_data,
    ROSendBln2,   true,
};

}  // namespace

const RecordAccess* DictionaryRecordAccess() { return &kDictionary; }
