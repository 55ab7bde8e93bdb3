// What the dictionary lends to the storage engine below it: registered
// once at start-up (and by the test set-up) before any other thread runs.
#pragma once

#include "defs/d8dict.h"
#include "defs/d8keyver.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "engine/d4hooks.h"

// Collation tables, registers by name and by place, key versions.
inline void InitDefsSeams() {
  gEngineHooks.setCollation = SetQCTs;
  gEngineHooks.registerByName = [](const char* name) { return NameToVc(nullptr, name); };
  gEngineHooks.registerCount = RegisterCount;
  gEngineHooks.registerAt = GetFideFromInr;
  gEngineHooks.keyVersion = KeyVersion;
}
