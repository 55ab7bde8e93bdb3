#include "server/s4records_locks.h"

#include "wire/c4request.h"

bool IsLockRequest(int16_t) { return false; }
int16_t DoLockRequest(int16_t, mem_reader&, m4area*) { return kStatusNotAllowed; }
