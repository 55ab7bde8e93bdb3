// The developer tools' part of the global record (see base/m4baseenv.h).
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "web/h4webenv.h"

struct m4devtoolsenv : m4webenv {
  uint8_t devSetByte;             // main thread only
  // The macro recorder: its status text, whether it records and when the
  // recording began (milliseconds since start-up). Main thread only.
  hstring macroStatus;
  uint8_t macroRecording;
  uint64_t macroRecordStart;
};

inline m4devtoolsenv* gdevtoolsp = nullptr;
