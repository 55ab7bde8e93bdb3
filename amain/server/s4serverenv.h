// The server layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include <cstdint>

#include "client/m4clientenv.h"
#include "values/m4date.h"

struct m4serverenv : m4clientenv {
  // The system list's date (m4syslist.h): main thread only.
  m4date sysListDate;
};

inline m4serverenv* gserverp = nullptr;
