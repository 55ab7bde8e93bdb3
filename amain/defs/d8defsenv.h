// The definitions layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/hstring.h"
#include "defs/d8dbcnames.h"
#include "engine/d4engineenv.h"

struct m4defsenv : m4engineenv {
  // The local database and the data dictionary: written on the main thread
  // while the database opens, closes or its definitions are rebuilt;
  // request threads read them only while it stays open.
  uint8_t localDBOpen;            // the local database is open
  uint8_t dbOpenedBefore;
  m4dbcnames dbc;                 // fixed register and block slots
  uint8_t recompileInProgress;
  uint8_t uiReloadRunning;        // a user-interface reload runs
  uint8_t uiReloadPending;        // a reload waits for the idle tick
                                  //   (1, 2: full; d8strings.h)
  hstring productName;            // from "init.obj"
  // User-interface texts (d8lang.h): set at start-up, read-only after.
  struct LangStructType* mainLangStruct;  // fallback of every text look-up
  // Menu titles marked the Windows way: definition scripts set it while
  // other threads read it, so it is an atomic.
  std::atomic<int32_t> windowMode;
};

inline m4defsenv* gdefsp = nullptr;
