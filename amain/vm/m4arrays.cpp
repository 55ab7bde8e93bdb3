#include "vm/m4arrays.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "files/f4log.h"
#include "vm/m4rectable.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"

namespace {

// The largest block the allocator hands out.
constexpr int64_t kMaxArrayBytes = 0x1FFFFFF0;

StrBlock* new_str_block() {
  auto* b = static_cast<StrBlock*>(m4malloc(int(sizeof(StrBlock))));
  b->len = 0;
  b->text = nullptr;
  return b;
}

StrBlock* dup_str_block(const StrBlock* from) {
  StrBlock* b = new_str_block();
  if (from && from->len > 0 && from->text) {
    b->text = static_cast<char*>(m4malloc(from->len));
    std::memcpy(b->text, from->text, size_t(from->len));
    b->len = from->len;
  }
  return b;
}

void blank_element(char* at, int type, int size) {
  std::memset(at, 0, size_t(size));
  switch (type) {
    case STYP_STR: {
      StrBlock* b = new_str_block();
      std::memcpy(at, &b, sizeof b);
      break;
    }
    case STYP_LONGINT:
      std::memset(at, 0xFF, 4);
      break;
    case STYP_VAL: {
      m4val v;
      SetM4ValBlank(&v);
      std::memcpy(at, &v, sizeof v);
      break;
    }
    case STYP_TIME:
      std::memset(at, 0xFF, 3);
      break;
    case STYP_DURATION:
      std::memset(at, 0xFF, 4);
      break;
    default:
      break;
  }
}

void refuse_size(int index) {
  char text[120];
  std::snprintf(text, sizeof text, "Array index %d needs more memory than an array can have", index);
  LogCText(text, kVerbSilent, nullptr);
  if (glExecType* exec = GetThreadExec()) DumpCallStack(exec, text, false, false);
}

// A fresh image of the register's (or block's) record length, owned by
// the slot, holding a copy of the source image.
void copy_into_slot(stack_atom* slot, FileDesc2* file, BlockDesc* block, const void* image) {
  const RecordAccess* access = GetRecordAccess();
  if (!slot->rec.image) {
    int bytes = access->RecordBytes(file, block);
    if (bytes <= 0) return;
    void* fresh = m4malloc(bytes);
    std::memset(fresh, 0, size_t(bytes));
    access->ClearRecord(file, block, fresh);
    slot->rec.file = file;
    slot->rec.block = file ? nullptr : block;
    slot->rec.image = fresh;
    slot->rec.owned = fresh;
    slot->rec.mark = -1;
  }
  if (image && image != slot->rec.image) access->CopyRecord(file, block, slot->rec.image, image);
}

}  // namespace

bool GetArrArea(void* buffer, int index, void* dest, int elemSize, int type, FileDesc2** fileOut) {
  int count = buffer ? m4blocksize(buffer) / elemSize : 0;
  if (index >= 0 && index < count) {
    const char* at = static_cast<const char*>(buffer) + int64_t(index) * elemSize;
    if (type == STYP_RECORD) {
      const auto* slot = reinterpret_cast<const stack_atom*>(at);
      if (fileOut) *fileOut = slot->rec.file;
      void* image = slot->rec.image;
      std::memcpy(dest, &image, sizeof image);
    } else {
      std::memcpy(dest, at, size_t(elemSize));
    }
    return false;
  }
  switch (type) {
    case STYP_RECORD: {
      if (fileOut) *fileOut = nullptr;
      void* none = nullptr;
      std::memcpy(dest, &none, sizeof none);
      break;
    }
    case STYP_VAL:
      if (dest) blank_element(static_cast<char*>(dest), type, elemSize);
      break;
    case STYP_DURATION:
      std::memset(dest, 0, size_t(elemSize));
      std::memset(dest, 0xFF, 4);
      break;
    default:
      blank_element(static_cast<char*>(dest), type, elemSize);
      break;
  }
  return true;
}

bool PutArrArea(void** buffer, int index, const void* value, int elemSize, int type, FileDesc2* file) {
  if (index < 0 || elemSize <= 0) return false;
  int count = *buffer ? m4blocksize(*buffer) / elemSize : 0;
  if (index >= count) {
    // In 64 bits: (index + 1) * size overflows an int for large indexes.
    int64_t bytes = (int64_t(index) + 1) * elemSize;
    if (bytes > kMaxArrayBytes) {
      refuse_size(index);
      return false;
    }
    void* grown = *buffer ? m4realloc(*buffer, int(bytes)) : m4malloc(int(bytes));
    if (!grown) {
      refuse_size(index);
      return false;
    }
    *buffer = grown;
    for (int i = count; i <= index; i++) blank_element(static_cast<char*>(grown) + int64_t(i) * elemSize, type, elemSize);
  }
  char* at = static_cast<char*>(*buffer) + int64_t(index) * elemSize;
  switch (type) {
    case STYP_STR: {
      StrBlock* elem;
      std::memcpy(&elem, at, sizeof elem);
      const auto* from = static_cast<const StrBlock*>(value);
      if (!elem) {
        elem = new_str_block();
        std::memcpy(at, &elem, sizeof elem);
      }
      if (elem == from || (from && elem->text == from->text && elem->len == from->len)) return true;
      char* text = nullptr;
      int len = from && from->text ? from->len : 0;
      if (len > 0) {
        text = static_cast<char*>(m4malloc(len));
        std::memcpy(text, from->text, size_t(len));
      }
      m4free(elem->text);
      elem->text = text;
      elem->len = len;
      return true;
    }
    case STYP_AREA: {
      m4area* old;
      std::memcpy(&old, at, sizeof old);
      m4area* dup = DupM4Area(static_cast<const m4area*>(value));
      std::memcpy(at, &dup, sizeof dup);
      if (old) FreeM4Area(old);
      return true;
    }
    case STYP_RECORD:
      copy_into_slot(reinterpret_cast<stack_atom*>(at), file, nullptr, value);
      return true;
    default:
      std::memcpy(at, value, size_t(elemSize));
      return true;
  }
}

bool AppendArrLongint(void** buffer, int index, int32_t value) {
  int64_t bytes = (int64_t(index) + 1) * 4;
  if (!*buffer || index < 0 || bytes > kMaxArrayBytes) return false;
  void* grown = m4realloc(*buffer, int(bytes));
  if (!grown) return false;
  *buffer = grown;
  // The whole element is written: no blank to lay first.
  std::memcpy(static_cast<char*>(grown) + int64_t(index) * 4, &value, 4);
  return true;
}

void Push_arr(int elemType, FileDesc2* file, BlockDesc* block, short strLen, void* buffer, glExecType* exec) {
  stack_atom* cell = PushCell(exec);
  if (!cell) {
    Dispose_arrvar(elemType, &buffer);
    return;
  }
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_ARR;
  cell->arr.elemType = uint16_t(elemType);
  cell->arr.strLen = uint16_t(strLen);
  cell->arr.buffer = buffer;
  cell->arr.file = file;
  cell->arr.block = block;
}

void* CopyArrBuffer(int elemType, const void* buffer) {
  if (!buffer || buffer == reinterpret_cast<const void*>(~uintptr_t(0))) return nullptr;
  int bytes = m4blocksize(buffer);
  char* copy = static_cast<char*>(m4malloc(bytes));
  std::memcpy(copy, buffer, size_t(bytes));
  switch (elemType) {
    case STYP_STR:
      for (int at = 0; at + 8 <= bytes; at += 8) {
        StrBlock* from;
        std::memcpy(&from, copy + at, sizeof from);
        StrBlock* dup = dup_str_block(from);
        std::memcpy(copy + at, &dup, sizeof dup);
      }
      break;
    case STYP_AREA:
      for (int at = 0; at + 8 <= bytes; at += 8) {
        m4area* from;
        std::memcpy(&from, copy + at, sizeof from);
        m4area* dup = from ? DupM4Area(from) : nullptr;
        std::memcpy(copy + at, &dup, sizeof dup);
      }
      break;
    case STYP_RECORD:
      for (int at = 0; at + 48 <= bytes; at += 48) {
        auto* slot = reinterpret_cast<stack_atom*>(copy + at);
        void* image = slot->rec.image;
        int32_t mark = slot->rec.mark;
        slot->rec.image = nullptr;
        slot->rec.owned = nullptr;
        if (image) copy_into_slot(slot, slot->rec.file, slot->rec.block, image);
        slot->rec.mark = mark;
      }
      break;
    default:
      break;
  }
  return copy;
}
