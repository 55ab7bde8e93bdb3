// The built-in functions' part of the global record (see base/m4baseenv.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "devtools/t4devtoolsenv.h"

struct m4builtinsenv : m4devtoolsenv {
  // Build identity and look switches: definition scripts set them while
  // other threads read them, so they are atomics.
  std::atomic<uint8_t> calendarSwitch;   // the calendar is on
  std::atomic<uint8_t> whiteLabel;       // white-label look, 0 at start
  std::atomic<int32_t> buildProgramType; // 75: not set
  // Start-up settings and the company table: set on the main thread during
  // start-up, read-only after.
  uint8_t singleUserBlocks;       // 1; --no-singleuserblocks clears it
  struct m4company* companyTable; // kCompanyCount entries
  int16_t activeWindow;           // main thread only
};

inline m4builtinsenv* gbuiltinsp = nullptr;
