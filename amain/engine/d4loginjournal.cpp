#include "engine/d4loginjournal.h"

void AddToLoginJournal(m4_slot_id, bool) {}
