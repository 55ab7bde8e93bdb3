// The layout plan of a register's images: what the image operations
// (clearing, copying, disposing, turning the byte order, putting rows)
// need of a register, worked out once from its descriptor so that each
// operation walks only the fields that own memory or turn, and clears an
// image with one copy of its blank form.
//
// A plan is made at the first operation that asks for it and hung on the
// descriptor (FileDesc2::layout). Descriptors never change once ended and
// are never freed, so neither are plans. Two threads that ask at once may
// both make one: the first stored is kept, the other freed. A header
// copied from another descriptor (a register extended by a later
// definition) carries that one's plan: a plan names the descriptor it was
// made for, and one made for another is replaced.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/d4desc.h"

struct ImageLayout {
  // A field that owns a separate buffer.
  enum Owner : uint8_t {
    kOwnsText,    // an hstring: its block, when not held in place
    kOwnsRows,    // the M4Matrix handle: the rows and what they own
    kOwnsHandle,  // any other handle slot (a row: a packed matrix)
  };
  struct Owned {
    int32_t fo;
    Owner kind;
  };
  // What turning the byte order does with a field (engine/d4byteturn.h).
  enum Turn : uint8_t {
    kTurn16,
    kTurn32,
    kTurn64,
    kTurnDate,       // three 16-bit values
    kTurnRows,       // the rows of the M4Matrix handle
    kTurnStatMonth,  // the first 16-bit value of the M4StatMat handle
    kTurnOverflow,   // a field whose bytes pass the image's end: reported
  };
  // The fields that turn, by what turns: at[0, end16) are offsets of
  // 16-bit values (a date gives three), then up to end32 of 32-bit values,
  // up to end64 of 64-bit values, up to endRows of M4Matrix slots, up to
  // endStat of M4StatMat slots. Fields do not overlap, so the order of the
  // turns does not matter. overflows: the fields that pass the end.
  struct TurnList {
    int32_t end16, end32, end64, endRows, endStat;
    int32_t overflows;
    const int32_t* at;
  };

  const FileDesc2* desc;  // the descriptor it was made for
  int32_t recLength;
  // The rows' slot: the first M4Matrix field, when the register has a
  // matrix; -1 otherwise.
  int32_t matrixFo;
  // The fields that own a buffer, in definition order.
  int32_t ownedCount;
  const Owned* owned;
  TurnList turns;
  // recLength bytes: the image as clearing leaves it (texts empty, handles
  // null, every other field its blank).
  const unsigned char* blank;

  // The register's matrix; null without one (the row fields below empty).
  const ArDesc* matrix;
  int32_t rowLength;
  // True for a matrix with one row type: every row owns buffers in the
  // rowOwned fields (texts and packed matrices). False: each row's own
  // type decides (walk its fields).
  bool rowsUniform;
  int32_t rowOwnedCount;
  const Owned* rowOwned;
  // Turning rows of a matrix with one row type: the fields of row type 1
  // (no slots among them).
  TurnList rowTurns;
};

// The plan of a register's images. REQUIRES: desc not null and ended.
const ImageLayout& MakeImageLayout(const FileDesc2* desc);
inline const ImageLayout& LayoutOf(const FileDesc2* desc) {
  const ImageLayout* l =
      std::atomic_ref<const ImageLayout*>(const_cast<FileDesc2*>(desc)->layout).load(std::memory_order_acquire);
  return l && l->desc == desc ? *l : MakeImageLayout(desc);
}
