// The web layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include "base/hstring.h"
#include "winmgr/w4winmgrenv.h"

struct m4webenv : m4winmgrenv {
  // Set during start-up, read-only after.
  hstring slaveExecutable;        // set: the helper executable to start
};

inline m4webenv* gwebp = nullptr;
