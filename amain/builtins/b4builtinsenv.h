// The built-in functions' part of the global record (see base/m4baseenv.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/m4slot.h"

#include "devtools/t4devtoolsenv.h"

// One entry of the company table, as far as the start-up stages set it.
constexpr int kCompanyCount = 200;
struct m4company {
  int16_t pollState;
  int32_t socket;           // connection socket, -1 none
  int32_t loggedIn;
  int16_t loggedOut;
  int32_t counter;
  int16_t serverCompany;    // the company's number on the server
  m4_slot_id serverSlot;    // the company's session on the server
  uint8_t rounding[8];      // decimals, step, mode, direction for amounts,
                            //   then the same for currency amounts
  int32_t closing;
};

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
