#include "engine/d4layout.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/m4alloc.h"
#include "engine/d4byteturn.h"
#include "engine/d4slots.h"

namespace {

size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

// The offsets that turn, sorted into the segments of a TurnList.
struct TurnWork {
  std::vector<int32_t> by[5];  // 16, 32, 64-bit values, rows, months
  int overflows = 0;

  void add(int turn, int32_t fo) {
    switch (turn) {
      case ImageLayout::kTurn16:
        by[0].push_back(fo);
        return;
      case ImageLayout::kTurnDate:
        for (int k = 0; k < 3; ++k) by[0].push_back(fo + 2 * k);
        return;
      case ImageLayout::kTurn32:
        by[1].push_back(fo);
        return;
      case ImageLayout::kTurn64:
        by[2].push_back(fo);
        return;
      case ImageLayout::kTurnRows:
        by[3].push_back(fo);
        return;
      case ImageLayout::kTurnStatMonth:
        by[4].push_back(fo);
        return;
      case ImageLayout::kTurnOverflow:
        ++overflows;
        return;
      default:
        return;
    }
  }
  size_t count() const { return by[0].size() + by[1].size() + by[2].size() + by[3].size() + by[4].size(); }
  // Writes the offsets at out and describes them.
  ImageLayout::TurnList place(int32_t* out) const {
    int32_t end[5];
    int32_t n = 0;
    for (int k = 0; k < 5; ++k) {
      std::copy(by[k].begin(), by[k].end(), out + n);
      n += int32_t(by[k].size());
      end[k] = n;
    }
    return {end[0], end[1], end[2], end[3], end[4], overflows, out};
  }
};

}  // namespace

const ImageLayout& MakeImageLayout(const FileDesc2* desc) {
  std::vector<ImageLayout::Owned> owned, rowOwned;
  TurnWork turns, rowTurns;
  const FieldDesc* fields = FileFields(desc);
  const ArDesc* matrix = FileMatrix(desc);
  const int recLength = desc->recLength > 0 ? desc->recLength : 0;
  int matrixFo = -1;
  for (int i = 0; fields && i < desc->fieldCount; ++i) {
    const FieldDesc& f = fields[i];
    // Texts first: no handle type has the text's base type.
    if (BaseType(f.type) == M4Str) owned.push_back({f.fo, ImageLayout::kOwnsText});
    else if (f.type == M4Matrix) owned.push_back({f.fo, ImageLayout::kOwnsRows});
    else if (IsHandleType(f.type)) owned.push_back({f.fo, ImageLayout::kOwnsHandle});
    if (f.type == M4Matrix && matrix && matrixFo < 0) matrixFo = f.fo;
    turns.add(FieldTurnOf(f.type, f.fo, recLength, false), f.fo);
  }
  const bool rowsUniform = matrix && matrix->rowTypes < 2;
  if (matrix) {
    const RowFieldDesc* rf = RowFields(matrix);
    for (int i = 0; i < matrix->rowFieldCount; ++i) {
      const RowFieldDesc& f = rf[i];
      if (rowsUniform) {
        if (BaseType(f.type) == M4Str) rowOwned.push_back({f.fo, ImageLayout::kOwnsText});
        else if (f.type == M4PackedMatrix) rowOwned.push_back({f.fo, ImageLayout::kOwnsHandle});
      }
      if (f.rowType == 1) rowTurns.add(FieldTurnOf(f.type, f.fo, matrix->rowLength, true), f.fo);
    }
  }

  // One block: the header, the lists, the blank image (with room past its
  // end for a field that passes it: its blank is written, not kept).
  const size_t ownedAt = Align8(sizeof(ImageLayout));
  const size_t rowOwnedAt = ownedAt + Align8(owned.size() * sizeof(ImageLayout::Owned));
  const size_t turnsAt = rowOwnedAt + Align8(rowOwned.size() * sizeof(ImageLayout::Owned));
  const size_t rowTurnsAt = turnsAt + Align8(turns.count() * sizeof(int32_t));
  const size_t blankAt = rowTurnsAt + Align8(rowTurns.count() * sizeof(int32_t));
  const size_t total = blankAt + size_t(recLength) + 32;
  auto* block = static_cast<char*>(m4malloc(int(total)));
  std::memset(block, 0, total);
  auto* l = new (block) ImageLayout{};
  l->desc = desc;
  l->recLength = recLength;
  l->matrixFo = matrixFo;
  auto* ownedOut = reinterpret_cast<ImageLayout::Owned*>(block + ownedAt);
  auto* rowOwnedOut = reinterpret_cast<ImageLayout::Owned*>(block + rowOwnedAt);
  std::copy(owned.begin(), owned.end(), ownedOut);
  std::copy(rowOwned.begin(), rowOwned.end(), rowOwnedOut);
  l->ownedCount = int32_t(owned.size());
  l->owned = ownedOut;
  l->turns = turns.place(reinterpret_cast<int32_t*>(block + turnsAt));
  l->matrix = matrix;
  l->rowLength = matrix ? matrix->rowLength : 0;
  l->rowsUniform = rowsUniform;
  l->rowOwnedCount = int32_t(rowOwned.size());
  l->rowOwned = rowOwnedOut;
  l->rowTurns = rowTurns.place(reinterpret_cast<int32_t*>(block + rowTurnsAt));
  // The blank image: zero bytes, then each field that owns nothing takes
  // its blank (strings stay empty, handles null).
  auto* blank = reinterpret_cast<unsigned char*>(block + blankAt);
  for (int i = 0; fields && i < desc->fieldCount; ++i) {
    const FieldDesc& f = fields[i];
    if (unsigned(f.type) >= unsigned(kM4TypeCount) || BaseType(f.type) == M4Str || IsHandleType(f.type)) continue;
    if (f.fo < 0 || f.fo >= recLength) continue;
    d4slot::SetBlank(blank + f.fo, f.type, true);
  }
  l->blank = blank;

  auto slot = std::atomic_ref<const ImageLayout*>(const_cast<FileDesc2*>(desc)->layout);
  const ImageLayout* seen = slot.load(std::memory_order_acquire);
  while (!(seen && seen->desc == desc)) {
    if (slot.compare_exchange_weak(seen, l, std::memory_order_acq_rel, std::memory_order_acquire)) return *l;
  }
  // Another thread's plan came first.
  m4free(block);
  return *seen;
}
