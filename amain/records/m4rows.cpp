#include "records/m4rows.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4runmodes.h"
#include "records/m4companies.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"
#include "engine/d4layout.h"

namespace {

// A refused negative row: logged for a remote client, traced otherwise.
void ReportNegative(const char* logText, const char* traceText, int row) {
  if (ServingClient()) LogCText(logText, kVerbSilent, nullptr);
  else M4Trace(traceText, &row, M4Long);
}

// The matrix slot of a record image; null without matrix.
void* MatrixSlot(const FileDesc2* desc, const void* image) {
  if (!desc || !image) return nullptr;
  const int fo = LayoutOf(desc).matrixFo;
  return fo < 0 ? nullptr : const_cast<char*>(static_cast<const char*>(image) + fo);
}

// The slot's handle; the not-loaded marker counts as none.
M4Handle RowsOf(const void* slot) {
  M4Handle h = GetSlot(slot);
  return IsLoadedHandle(h) ? h : nullptr;
}

char* RowAt(M4Handle h, int row, int length) { return reinterpret_cast<char*>(h) + int64_t(row) * length; }

// Rows a matrix gets room for when its first row is put: a record built
// row by row then moves its rows only from the fifth on.
constexpr int kFirstRoomRows = 4;

// Makes the handle hold at least (row + 1) rows, new bytes zero. The size
// stays the rows in use; the block grows geometrically (room for twice the
// rows it held, for kFirstRoomRows at first), so rows added one by one
// move only now and then.
void GrowTo(M4Handle* h, int row, int length) {
  if (*h == NotLoadedMarker()) *h = nullptr;
  const int need = (row + 1) * length;
  const int old = HandleSize(*h);
  if (old >= need) return;
  if (*h && m4resize_in_place(*h, need)) {
    std::memset(reinterpret_cast<char*>(*h) + old, 0, size_t(need - old));
    return;
  }
  int room = old <= need / 2 || old > (1 << 29) ? need : 2 * old;
  if (old == 0 && need < kFirstRoomRows * int64_t(length) && kFirstRoomRows * int64_t(length) <= (1 << 29))
    room = kFirstRoomRows * length;
  SetM4HandleSize(h, room);
  if (room != need && !m4resize_in_place(*h, need)) SetM4HandleSize(h, need);
}

void DeleteRow(const ArDesc* a, int length, M4Handle* h, int row) {
  const int count = length > 0 ? HandleSize(*h) / length : 0;
  if (row < 0 || row >= count) return;
  DisposeRowBuffers(a, RowAt(*h, row, length));
  std::memmove(RowAt(*h, row, length), RowAt(*h, row + 1, length), size_t((count - row - 1) * length));
  HM2SetSize(h, (count - 1) * length);
}

}  // namespace

int MatRowCnt(const FileDesc2* desc, short, const void* image) {
  void* slot = MatrixSlot(desc, image);
  const int length = slot ? FileMatrix(desc)->rowLength : 0;
  return slot && length > 0 ? HandleSize(RowsOf(slot)) / length : 0;
}

int MatHSize(const FileDesc2* desc, short, const void* image) {
  void* slot = MatrixSlot(desc, image);
  return slot ? HandleSize(RowsOf(slot)) : -1;
}

void* MatRowRef(const FileDesc2* desc, void* image, int row, bool* error) {
  void* slot = MatrixSlot(desc, image);
  if (row < 0 || !slot) {
    if (ServingClient()) {
      LogCText("MatRowGet with rowno < 0", kVerbSilent, nullptr);
    } else if (!slot && desc) {
      M4Trace("MatRowRef with rowno < 0", desc->cname, M4CStr);
    } else {
      M4Trace("MatRowRef with rowno < 0", &row, M4Long);
    }
    if (error) *error = true;
    return nullptr;
  }
  const int length = FileMatrix(desc)->rowLength;
  M4Handle h = RowsOf(slot);
  if (length <= 0 || row >= HandleSize(h) / length) return nullptr;
  return RowAt(h, row, length);
}

void MatRowGet(const FileDesc2* desc, short, void* image, int row, void* to) {
  bool error = false;
  void* from = MatRowRef(desc, image, row, &error);
  if (error || !to) return;
  ClearRow2(to, desc, 0);
  if (!from) return;
  const ArDesc* a = FileMatrix(desc);
  std::memcpy(to, from, size_t(a->rowLength));
  FixupRow(a, to);
}

void MatRowPut(const FileDesc2* desc, short, void* image, int row, const void* from) {
  if (row < 0) return ReportNegative("MatRowPut with rownr < 0", "MatRowPut with rownr < 0", row);
  if (!desc || !image || !from) return;
  const ImageLayout& l = LayoutOf(desc);
  if (l.matrixFo < 0) return;
  void* slot = static_cast<char*>(image) + l.matrixFo;
  const int length = l.rowLength;
  if (length <= 0) return;
  M4Handle h = GetSlot(slot);
  const bool existed = IsLoadedHandle(h) && row < HandleSize(h) / length;
  GrowTo(&h, row, length);
  SetSlot(slot, h);
  char* target = RowAt(h, row, length);
  if (target == from) return;
  if (existed) DisposeRowBuffers(l.matrix, target);
  std::memcpy(target, from, size_t(length));
  FixupRowOf(l, target);
}

void* MatRowInsert(const ArDesc* a, int length, M4Handle* handle, int row, const void* from) {
  if (row < 0 || length <= 0 || !from) return nullptr;
  if (*handle == NotLoadedMarker()) *handle = nullptr;
  const int64_t offset = int64_t(row) * length;
  const int old = HandleSize(*handle);
  const int64_t size = length + (old > offset ? old : offset);
  // from may lie inside the handle that is about to move.
  char saved[1024];
  std::vector<char> big;
  char* copy = saved;
  if (length > int(sizeof saved)) {
    big.resize(size_t(length));
    copy = big.data();
  }
  std::memcpy(copy, from, size_t(length));
  SetM4HandleSize(handle, int(size));
  char* base = reinterpret_cast<char*>(*handle);
  if (old > offset) std::memmove(base + offset + length, base + offset, size_t(old - offset));
  std::memcpy(base + offset, copy, size_t(length));
  (void)a;
  return base + offset;
}

void MatRowInsert(const FileDesc2* desc, short, void* image, int row, const void* from) {
  if (row < 0) return ReportNegative("MatRowInsert with rownr < 0", "MatRowInsert with rownr < 0", row);
  void* slot = MatrixSlot(desc, image);
  if (!slot) return;
  const ArDesc* a = FileMatrix(desc);
  M4Handle h = GetSlot(slot);
  void* added = MatRowInsert(a, a->rowLength, &h, row, from);
  SetSlot(slot, h);
  if (added) FixupRow(a, added);
}

void MatRowDelete(const FileDesc2* desc, short, void* image, int row) {
  void* slot = MatrixSlot(desc, image);
  if (!slot || !IsLoadedHandle(GetSlot(slot))) return;
  M4Handle h = GetSlot(slot);
  DeleteRow(FileMatrix(desc), FileMatrix(desc)->rowLength, &h, row);
  SetSlot(slot, h);
}

int MatRowStp(const FileDesc2* desc, short, const void* image, int row) {
  void* slot = MatrixSlot(desc, image);
  if (!slot) return 0;
  M4Handle h = RowsOf(slot);
  if (!h) return 1;
  const int length = FileMatrix(desc)->rowLength;
  if (row < 0 || length <= 0 || row >= HandleSize(h) / length) {
    ReportNegative("MatRowStp with bad rownr", "MatRowStp with bad rownr", row);
    return 0;
  }
  int16_t stp;
  std::memcpy(&stp, RowAt(h, row, length), 2);
  return stp;
}

// ---------------------------------------------------------------------------
// Row blocks

int BlockRowCnt(const BlockDesc* block, M4Handle handle) {
  if (!block || block->length <= 0) return 0;
  return HandleSize(handle) / block->length;
}

void BlockRowGet(const BlockDesc* block, M4Handle handle, int row, void* to) {
  if (!block || !to) return;
  if (row < 0) return ReportNegative("BlockRowGet with rownr < 0", "BlockRowGet with rownr < 0", row);
  ClearBlockRow(block, to);
  if (row < BlockRowCnt(block, handle)) {
    CopyBlockRow(block, RowAt(handle, row, block->length), to);
    return;
  }
  std::memset(to, 0, size_t(block->length));
}

void BlockRowGetP(const BlockDesc* block, const void* data, int row, void* to) {
  if (!block || !data || !to) return;
  if (row < 0) return ReportNegative("BlockRowGetP with rownr < 0", "BlockRowGetP with rownr < 0", row);
  CopyBlockRow(block, static_cast<const char*>(data) + int64_t(row) * block->length, to);
}

void BlockRowPut(const BlockDesc* block, M4Handle* handle, int row, const void* from) {
  if (!block || !from || block->length <= 0) return;
  if (row < 0) return ReportNegative("BlockRowPut with rownr < 0", "BlockRowPut with rownr < 0", row);
  GrowTo(handle, row, block->length);
  CopyBlockRow(block, from, RowAt(*handle, row, block->length));
}

void BlockRowInsert(const BlockDesc* block, M4Handle* handle, int row, const void* from) {
  if (!block) return;
  if (row < 0) return ReportNegative("BlockRowInsert with rownr < 0", "BlockRowInsert with rownr < 0", row);
  void* added = MatRowInsert(BlockMatrix(block), block->length, handle, row, from);
  if (added) FixupRow(BlockMatrix(block), added);
}

void BlockRowDelete(const BlockDesc* block, M4Handle* handle, int row) {
  if (!block || !handle) return;
  if (row < 0) return ReportNegative("BlockRowDelete with rownr < 0", "BlockRowDelete with rownr < 0", row);
  DeleteRow(BlockMatrix(block), block->length, handle, row);
}
