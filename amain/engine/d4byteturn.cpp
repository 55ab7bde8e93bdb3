#include "engine/d4byteturn.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/m4exit.h"
#include "engine/d4hooks.h"
#include "engine/d4layout.h"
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

// What turns in a field of a type (see the header's table).
enum TurnOp : uint8_t { kTurnNone, kTurn16, kTurn32, kTurn64, kTurnDate };

constexpr TurnOp TurnOf(int type) {
  switch (type) {
    case M4Long:
    case M4NLong:
    case M4longDateTime:
      return kTurn32;
    case M4Date:
      return kTurnDate;
    case M4Int:
    case M4Mark:
    case M4Set:
    case M4Duration:
    case M4Image:
      return kTurn16;
    case M4ULong64:
      return kTurn64;
    default:
      return kTurnNone;
  }
}

inline void Apply(TurnOp op, void* value) {
  switch (op) {
    case kTurn16:
      Turn16(value);
      return;
    case kTurn32:
      Turn32(value);
      return;
    case kTurn64:
      Turn64(value);
      return;
    case kTurnDate: {
      auto* p = static_cast<char*>(value);
      Turn16(p);
      Turn16(p + 2);
      Turn16(p + 4);
      return;
    }
    case kTurnNone:
      return;
  }
}

constexpr int ImageOf(int type) {
  const int base = d4types_detail::kTypes[type].base;
  return base >= 1 ? d4types_detail::kTypes[base].image : 0;
}

// What a walk over fields does with a field of each type, decided once
// here so that the walks make one table look-up per field instead of a
// chain of type tests.
enum FieldStep : uint8_t {
  kChecked,     // turned by op when its image bytes lie within the image
  kSkip,        // texts and text fields: nothing, never reported
  kWord,        // M4Set: its 16-bit value, unchecked
  kMatrixRows,  // records only: the rows of the matrix handle
  kStatMonth,   // records only: the first 16-bit value of the handle
};
struct TurnStep {
  FieldStep step;
  TurnOp op;
  uint8_t image;
};

// The step of a record field; rows take texts and M4Set the same way and
// have no handles that turn.
constexpr TurnStep PostStepOf(int type) {
  if (type == M4Matrix) return {kMatrixRows, kTurnNone, 0};
  if (type == M4StatMat) return {kStatMonth, kTurnNone, 0};
  if (type == M4TextField || d4types_detail::kTypes[type].base == M4Str) return {kSkip, kTurnNone, 0};
  if (type == M4Set) return {kWord, kTurn16, 2};
  return {kChecked, TurnOf(type), uint8_t(ImageOf(type))};
}
constexpr TurnStep RowStepOf(int type) {
  if (d4types_detail::kTypes[type].base == M4Str) return {kSkip, kTurnNone, 0};
  if (type == M4Set) return {kWord, kTurn16, 2};
  return {kChecked, TurnOf(type), uint8_t(ImageOf(type))};
}

template <TurnStep (*Of)(int)>
constexpr std::array<TurnStep, kM4TypeCount> StepTable() {
  std::array<TurnStep, kM4TypeCount> table{};
  for (int t = 0; t < kM4TypeCount; ++t) table[size_t(t)] = Of(t);
  return table;
}
constexpr auto kPostSteps = StepTable<PostStepOf>();
constexpr auto kRowSteps = StepTable<RowStepOf>();

// A type outside the table turns nothing; its image length is 0.
inline TurnStep StepOf(const std::array<TurnStep, kM4TypeCount>& table, int type) {
  return unsigned(type) < unsigned(kM4TypeCount) ? table[size_t(type)] : TurnStep{kChecked, kTurnNone, 0};
}

// One row's fields of row type stp, turned field by field.
void TurnRowFields(const ArDesc* a, char* row, int stp) {
  const RowFieldDesc* fields = RowFields(a);
  for (int i = 0; i < a->rowFieldCount; ++i) {
    const RowFieldDesc& f = fields[i];
    if (f.rowType != stp) continue;
    const TurnStep s = StepOf(kRowSteps, f.type);
    if (s.step == kSkip) continue;
    if (s.step == kChecked && f.fo + s.image > a->rowLength) ReportOverflow("ByteTurnMatrix field overflow");
    else Apply(s.op, row + f.fo);
  }
}

// Turns the 16-, 32- and 64-bit values of a layout plan's list.
inline void TurnValues(const ImageLayout::TurnList& t, char* base) {
  const int32_t* at = t.at;
  int i = 0;
  for (; i < t.end16; ++i) Turn16(base + at[i]);
  for (; i < t.end32; ++i) Turn32(base + at[i]);
  for (; i < t.end64; ++i) Turn64(base + at[i]);
}

// The rows of a register's matrix, by its plan.
void TurnRows(const ImageLayout& l, void* rows, int size, kTurnDirection direction) {
  const ArDesc* a = l.matrix;
  if (!a || !rows || l.rowLength <= 0 || a->rowFieldCount == 0) return;
  if (a->rowTypes >= 2) return ByteTurnMatrix(a, rows, size, direction);
  const ImageLayout::TurnList t = l.rowTurns;
  const int length = l.rowLength;
  char* row = static_cast<char*>(rows);
  char* const end = row + int64_t(size / length) * length;
  for (; row != end; row += length) {
    TurnValues(t, row);
    for (int k = 0; k < t.overflows; ++k) ReportOverflow("ByteTurnMatrix field overflow");
  }
}

}  // namespace

int FieldTurnOf(int type, int fo, int length, bool inRow) {
  const TurnStep s = StepOf(inRow ? kRowSteps : kPostSteps, type);
  switch (s.step) {
    case kChecked:
      if (fo + s.image > length) return ImageLayout::kTurnOverflow;
      break;
    case kSkip:
      return -1;
    case kWord:
      return ImageLayout::kTurn16;
    case kMatrixRows:
      return ImageLayout::kTurnRows;
    case kStatMonth:
      return ImageLayout::kTurnStatMonth;
  }
  switch (s.op) {
    case kTurn16:
      return ImageLayout::kTurn16;
    case kTurn32:
      return ImageLayout::kTurn32;
    case kTurn64:
      return ImageLayout::kTurn64;
    case kTurnDate:
      return ImageLayout::kTurnDate;
    case kTurnNone:
      break;
  }
  return -1;
}

void ByteTurnField(int type, int, void* value) { Apply(TurnOf(type), value); }

void ByteTurnMatrix(const ArDesc* a, void* rows, int size, kTurnDirection direction) {
  if (!a || !rows || a->rowLength <= 0 || a->rowFieldCount == 0) return;
  const int count = size / a->rowLength;
  if (a->rowTypes >= 2) {
    // Rows with row types stay in host order when stored (see the header).
    if (direction == kTurnToStored) return;
    for (int r = 0; r < count; ++r) {
      char* row = static_cast<char*>(rows) + r * a->rowLength;
      const int stp = BigEndianStp(row);
      if (IsDeclaredRowType(a, stp)) TurnRowFields(a, row, stp);
    }
    return;
  }
  // Every row has the same fields: what turns is listed once (the fields
  // of row type 1 that turn and fit), then applied to each row; a field
  // that does not fit is reported once per row, as a walk per row would.
  struct Turn {
    int fo;
    TurnOp op;
  };
  Turn list[32];
  int turns = 0, overflows = 0;
  const RowFieldDesc* fields = RowFields(a);
  for (int i = 0; i < a->rowFieldCount; ++i) {
    const RowFieldDesc& f = fields[i];
    if (f.rowType != 1) continue;
    const TurnStep s = StepOf(kRowSteps, f.type);
    if (s.step == kSkip) continue;
    if (s.step == kChecked && f.fo + s.image > a->rowLength) ++overflows;
    else if (s.op != kTurnNone) {
      if (turns == int(std::size(list))) {
        // More turning fields than the list holds: field by field.
        for (int r = 0; r < count; ++r) TurnRowFields(a, static_cast<char*>(rows) + r * a->rowLength, 1);
        return;
      }
      list[turns++] = {f.fo, s.op};
    }
  }
  for (int r = 0; r < count; ++r) {
    char* row = static_cast<char*>(rows) + r * a->rowLength;
    for (int k = 0; k < turns; ++k) Apply(list[k].op, row + list[k].fo);
    for (int k = 0; k < overflows; ++k) ReportOverflow("ByteTurnMatrix field overflow");
  }
}

void Do_ByteTurnPost(const FileDesc2* desc, void* image, kTurnDirection direction) {
  if (!desc || !image) return;
  const ImageLayout& l = LayoutOf(desc);
  char* base = static_cast<char*>(image);
  TurnValues(l.turns, base);
  const int32_t* at = l.turns.at;
  for (int i = l.turns.end64; i < l.turns.endRows; ++i) {
    M4Handle h = GetSlot(base + at[i]);
    if (IsLoadedHandle(h)) TurnRows(l, h, HandleSize(h), direction);
  }
  for (int i = l.turns.endRows; i < l.turns.endStat; ++i) {
    M4Handle h = GetSlot(base + at[i]);
    if (HandleSize(h) >= 2) Turn16(h);
  }
  // The image length decides: a declared length (a "10" on an M4Long)
  // says nothing about the bytes the field takes.
  for (int i = 0; i < l.turns.overflows; ++i) ReportOverflow("ByteTurnPost field overflow");
}

void ByteTurnRow(const FileDesc2* desc, const BlockDesc*, void* rows, int size, kTurnDirection direction) {
  if (desc) TurnRows(LayoutOf(desc), rows, size, direction);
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
