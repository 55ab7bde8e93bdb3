// What the dictionary lends to the storage engine below it: registered
// once at start-up (and by the test set-up) before any other thread runs.
#pragma once

#include "defs/d8dict.h"
#include "defs/d8keyver.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "engine/d4hooks.h"

// Collation tables, registers by name and by place, blocks and fields by
// name, key versions.
inline void InitDefsSeams() {
  gEngineHooks.setCollation = SetQCTs;
  gEngineHooks.registerByName = [](const char* name) { return NameToVc(nullptr, name); };
  gEngineHooks.blockByName = [](const char* name) { return NameToBlock(name); };
  gEngineHooks.fieldByName = FieldNameDescC;
  gEngineHooks.fieldNumber = [](const FileDesc2* reg, const hstring& name) { return F4FieldNumber(reg, name, 0); };
  gEngineHooks.rowFieldNumber = [](const FileDesc2* reg, const hstring& name) {
    return F4RowFieldNumber(reg, name, 0);
  };
  gEngineHooks.rowFieldNumberC = [](const FileDesc2* reg, const char* name) {
    return F4RowFieldNumber(reg, name, 0);
  };
  gEngineHooks.registerCount = RegisterCount;
  gEngineHooks.registerAt = GetFideFromInr;
  gEngineHooks.keyVersion = KeyVersion;
}
