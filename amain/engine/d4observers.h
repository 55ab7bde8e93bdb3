// Data observers: watches set up by scripts on the records of a register,
// run after every insert, update and delete of one of its records.
//
// Stand-in until observers are built: none can be set up; the call is seen
// by the write-path test hook (d4history.h).
#pragma once

#include "engine/d4history.h"

class record;

// The write-path hook; for an insert or a delete both records are the same.
void RunDataObservers(record& newRec, record& oldRec, kDbAction action);
