// The developer tools' part of the global record (see base/m4baseenv.h).
#pragma once

#include <cstdint>

#include "web/h4webenv.h"

struct m4devtoolsenv : m4webenv {
  uint8_t devSetByte;             // main thread only
};

inline m4devtoolsenv* gdevtoolsp = nullptr;
