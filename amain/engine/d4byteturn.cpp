#include "engine/d4byteturn.h"

#include <cstring>

#include "base/m4exit.h"
#include "engine/d4hooks.h"
#include "files/f4log.h"
#include "engine/d4slots.h"

namespace {

void Turn16(void* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, 2);
}

void Turn32(void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

void Turn64(void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

void ReportOverflow(const char* text) { gEngineHooks.reportOverflow(text); }

// The row type of a row read as a big-endian number.
int BigEndianStp(const void* row) {
  const auto* b = static_cast<const unsigned char*>(row);
  return int16_t(uint16_t(b[0] << 8 | b[1]));
}

bool IsDeclaredRowType(const ArDesc* a, int type) {
  const RowFieldDesc* fields = RowFields(a);
  for (int i = 0; i < a->rowFieldCount; ++i)
    if (fields[i].rowType == type) return true;
  return false;
}

// One field's bytes turned; inline in the image and row walks.
inline void TurnField(int type, void* value) {
  switch (type) {
    case M4Long:
    case M4NLong:
    case M4longDateTime:
      Turn32(value);
      return;
    case M4Date: {
      auto* p = static_cast<char*>(value);
      Turn16(p);
      Turn16(p + 2);
      Turn16(p + 4);
      return;
    }
    case M4Int:
    case M4Mark:
    case M4Set:
    case M4Duration:
    case M4Image:
      Turn16(value);
      return;
    case M4ULong64:
      Turn64(value);
      return;
    default:
      return;
  }
}

}  // namespace

void ByteTurnField(int type, int, void* value) { TurnField(type, value); }

void ByteTurnMatrix(const ArDesc* a, void* rows, int size, kTurnDirection direction) {
  if (!a || !rows || a->rowLength <= 0 || a->rowFieldCount == 0) return;
  const int count = size / a->rowLength;
  const RowFieldDesc* fields = RowFields(a);
  for (int r = 0; r < count; ++r) {
    char* row = static_cast<char*>(rows) + r * a->rowLength;
    int stp = 1;
    if (a->rowTypes >= 2) {
      // Rows with row types stay in host order when stored (see the header).
      if (direction == kTurnToStored) continue;
      stp = BigEndianStp(row);
      if (!IsDeclaredRowType(a, stp)) continue;
    }
    for (int i = 0; i < a->rowFieldCount; ++i) {
      const RowFieldDesc& f = fields[i];
      if (f.rowType != stp) continue;
      if (f.type == M4Set || BaseType(f.type) == M4Str || f.fo + ImageLength(f.type) <= a->rowLength)
        TurnField(f.type, row + f.fo);
      else
        ReportOverflow("ByteTurnMatrix field overflow");
    }
  }
}

void Do_ByteTurnPost(const FileDesc2* desc, void* image, kTurnDirection direction) {
  if (!desc || !image) return;
  const FieldDesc* fields = FileFields(desc);
  for (int i = 0; i < desc->fieldCount; ++i) {
    const FieldDesc& f = fields[i];
    char* field = static_cast<char*>(image) + f.fo;
    switch (f.type) {
      case M4Matrix: {
        M4Handle h = GetSlot(field);
        if (IsLoadedHandle(h)) ByteTurnMatrix(FileMatrix(desc), h, HandleSize(h), direction);
        continue;
      }
      case M4StatMat: {
        M4Handle h = GetSlot(field);
        if (HandleSize(h) >= 2) Turn16(h);
        continue;
      }
      case M4TextField:
        continue;
      case M4Set:
        Turn16(field);
        continue;
      default:
        break;
    }
    if (BaseType(f.type) == M4Str) continue;
    // The image length decides: a declared length (a "10" on an M4Long)
    // says nothing about the bytes the field takes.
    if (f.fo + ImageLength(f.type) > desc->recLength) {
      ReportOverflow("ByteTurnPost field overflow");
      continue;
    }
    TurnField(f.type, field);
  }
}

void ByteTurnRow(const FileDesc2* desc, const BlockDesc*, void* rows, int size, kTurnDirection direction) {
  if (desc) ByteTurnMatrix(FileMatrix(desc), rows, size, direction);
}

void DBTurnStaticBlock(const BlockDesc* block, void* image) {
  if (!block || !image) return;
  const FieldDesc* fields = BlockFields(block);
  for (int i = 0; fields && i < block->fieldCount; ++i)
    ByteTurnField(fields[i].type, fields[i].length, static_cast<char*>(image) + fields[i].fo);
}

void SetStatMonth(int16_t* word, int month) {
  if (word) *word = int16_t(month);
}

int GetStatMonth(const int16_t* word) { return word ? *word : 0; }
