#include "users/m4access.h"

int SlotRegisterAccess(m4_slot_id, const char*) { return kAccessFull; }

int SlotBlockAccess(m4_slot_id, const char*) { return kAccessFull; }
