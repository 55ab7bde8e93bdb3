// Change-sequence look-ups (see y4seqlook.h).
#include "sync/y4seqlook.h"

#include <limits>

#include "defs/d8dict.h"
#include "engine/d4keycmp.h"
#include "records/m4dbread.h"
#include "records/m4record.h"

uint64_t GetLastSequence(record& rec) {
  const FileDesc2* reg = rec.get_fnr();
  if (!reg || !rec.get_dpr() || !(reg->flags & kRegHasSyncIndex)) return 0;
  int32_t recid = -1, position = 0;
  uint64_t seq = 0;
  // Backwards from past every sequence: the newest change comes first.
  if (!m4_ReadLastSequence(rec, kIxMatchFirst, &recid, &position, &seq, std::numeric_limits<uint64_t>::max()))
    return 0;
  return seq;
}
