// Fuzz target of the planner views' buffer readers and layout: the first
// byte picks the buffer (0 a time-box buffer of a day or week view, 1 a
// pipeline buffer, 2 a day list), the rest is the buffer as a script would hand it. The
// readers must stop at the buffer's end and never crash; the layout of
// every group read must not overflow either. No drawing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_init.h"
#include "planner/p4calviews.h"
#include "planner/p4hitgeom.h"
#include "planner/p4pipecells.h"
#include "planner/p4pipeline.h"
#include "planner/p4timebox.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

namespace {

void TimeBoxes(const std::vector<uint8_t>& buffer) {
  PlannerCursor cursor{&buffer, 0};
  int32_t groups = 0;
  if (!cursor.Long(&groups)) return;
  const M4Rect area{42, 60, 600, 400};
  // At most one group per group header the buffer can hold.
  for (int32_t g = 0; g < groups && g < 7 * 64; g++) {
    int32_t indent = 0;
    std::vector<TimeBoxEntry> entries;
    bool truncated = false;
    if (!ReadTimeBoxGroup(&cursor, &indent, &entries, &truncated)) break;
    for (int mode : {0, 1}) {
      TimeBoxReader r = MakeTimeBoxReader(mode, 1, g % 24, 23 - g % 24, indent, area);
      r.entries = entries;
      for (int i = 0; i < int(entries.size()) && i < 64; i++) {
        TimeBox box;
        (void)ReadOneTimebox(r, indent, i, area, &box);
      }
    }
    if (cursor.pos > int(buffer.size())) abort();
    if (truncated) break;
  }
}

void Pipeline(const std::vector<uint8_t>& buffer) {
  PipelineBoard board;
  (void)ReadPipelineBuffer(buffer.data(), int32_t(buffer.size()), &board);
  size_t cards = 0;
  for (const auto& column : board.cards) cards += column.size();
  // Every card read takes at least 36 bytes of the buffer.
  if (cards * 36 > buffer.size()) abort();
  for (const auto& h : board.headers) {
    (void)PipelineLowerColor(h.colnr);
    (void)PipelineLowerColor(h.prevColnr);
  }
}

void DayList(const std::vector<uint8_t>& buffer) {
  PlannerCursor cursor{&buffer, 0};
  int32_t count = 0;
  if (!cursor.Long(&count)) return;
  DayListEntry e;
  size_t rows = 0;
  for (int32_t i = 0; i < count && ReadDayListEntry(&cursor, &e); i++) {
    rows += 1 + e.shown.size();
    if (cursor.pos > int(buffer.size())) abort();
  }
  // Every row read takes at least two bytes of the buffer.
  if (rows * 2 > buffer.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  // A copy of exactly the buffer's size, so that a read past it is seen.
  const std::vector<uint8_t> buffer(data + 1, data + size);
  switch (data[0] % 3) {
    case 0: TimeBoxes(buffer); break;
    case 1: Pipeline(buffer); break;
    default: DayList(buffer); break;
  }
  return 0;
}
