#include "records/m4locks.h"

void InitLockTables() {}
void Do_ReleaseBlockLock(const BlockDesc*, int) {}
