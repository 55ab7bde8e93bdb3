// Record and block locks (see m4locks.cpp).
#pragma once

struct BlockDesc;

// Empties both lock tables (the database layer's start).
void InitLockTables();
// Frees every lock held on the block in the company, whoever holds it (a
// write of the block ends every edit of it).
void Do_ReleaseBlockLock(const BlockDesc* block, int company);
