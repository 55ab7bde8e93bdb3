// The records layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "compiler/q4compilerenv.h"

struct m4recordsenv : m4compilerenv {
  // The local database file (m4localdb.h) and its default data: written on
  // the main thread while the database opens or its defaults are read.
  int16_t dbOpenStatus;           // result of the last open or create
  uint8_t dbFresh;                // created by this run
  uint8_t defaultsPending;        // default data still to be imported
  uint8_t defaultDataReading;     // default data and company list read
  uint8_t sampleDatabase;
  int16_t defaultVATLaw;          // -1 until first needed (m4vatlaw.h)
  // The user's current module ("modServ": the server module), main thread
  // only (CurrentModule in m4companies.h).
  hstring currentModule;
};

inline m4recordsenv* grecordsp = nullptr;
