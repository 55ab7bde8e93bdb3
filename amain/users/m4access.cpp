#include "users/m4access.h"

#include <cstdio>

#include "files/f4log.h"

#include "users/m4session.h"
#include "users/u4access.h"

// A slot without an access record (no users in the database, or the
// server's own work) has full access; kAccessNone (5) refuses.
int SlotRegisterLevel(m4_slot_id slot, const char* registerName) {
  const SlotAccessRec* access = SlotAccessHere(slot);
  if (!access) return kAccessFull;
  return RegisterLevelOf(access, registerName);
}

int SlotBlockLevel(m4_slot_id slot, const char* blockName) {
  const SlotAccessRec* access = SlotAccessHere(slot);
  if (!access) return kAccessFull;
  return ARFuncAccess(access, 3, blockName ? blockName : "", access->defaultLevel);
}

int SlotRegisterAccess(m4_slot_id slot, const char* registerName) {
  const int level = SlotRegisterLevel(slot, registerName);
  return level >= kAccessNone ? kAccessNone : level;
}

int SlotBlockAccess(m4_slot_id slot, const char* blockName) {
  const int level = SlotBlockLevel(slot, blockName);
  return level >= kAccessNone ? kAccessNone : level;
}

bool AccessLevelAllowsInsert(int level) { return level != 2 && level != kAccessNone; }

bool AccessLevelAllowsChange(int level) { return level != 2 && level != 3 && level != kAccessNone; }

bool SlotRefusesRegister(m4_slot_id slot, const char* registerName, int use) {
  const int level = SlotRegisterLevel(slot, registerName);
  const bool refused = use == 0   ? level == kAccessNone
                       : use == 1 ? !AccessLevelAllowsInsert(level)
                                  : !AccessLevelAllowsChange(level);
  if (!refused) return false;
  static const char* const kUses[] = {"read", "add records to", "change records of"};
  char line[200];
  std::snprintf(line, sizeof line, "Session slot %d may not %s register %.60s (access level %d)", int(slot),
                kUses[use < 0 || use > 2 ? 2 : use], registerName ? registerName : "", level);
  LogCText(line, kVerbSilent, nullptr);
  return true;
}

bool SlotRefusesBlock(m4_slot_id slot, const char* blockName, int use) {
  const int level = SlotBlockLevel(slot, blockName);
  const bool refused = use == 0 ? level == kAccessNone : !AccessLevelAllowsChange(level);
  if (!refused) return false;
  char line[200];
  std::snprintf(line, sizeof line, "Session slot %d may not %s block %.60s (access level %d)", int(slot),
                use == 0 ? "read" : "change", blockName ? blockName : "", level);
  LogCText(line, kVerbSilent, nullptr);
  return true;
}
