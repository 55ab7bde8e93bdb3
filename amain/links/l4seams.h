// What the links layer lends to the layers below it: registered once at
// start-up (and by the test set-up) before any other thread runs.
#pragma once

#include "engine/d4hooks.h"
#include "links/l4recid.h"

// The engine's record identifiers (built and read back).
inline void InitLinksSeams() {
  gEngineHooks.buildRecordId = BuildRecordIdStr;
  gEngineHooks.unpackRecordId = UnpackRecordIdStr;
}
