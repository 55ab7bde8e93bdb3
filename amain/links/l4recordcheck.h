// The register whose records the record check walks, and the walk's
// position. SETRECORDCHECKVC chooses it; the check task reads it.
//
// Least form until the check task and its client request are built: the
// choice is kept in this process (a client does not pass it on to its
// server yet), under one mutex; readers get copies.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"

struct handle_dummy_struct;
struct stack_atom;

// Chooses the register (by name; none for an unknown name) and sets the
// check position back to the start; field errors of later checks on the
// calling thread name it, and its last check error becomes -1. A client
// of a server sends request 168 with the name instead.
void Do_SetRecordCheckVc(const std::string& name);
void SetRecordCheckVc(const std::string& name);
// The chosen register's name ("" none) and the check position.
std::string RecordCheckVc();
int64_t RecordCheckPosition();

// Sends the client of the slot a progress message (smUpdateProgress: an
// empty text, value, maximum, -1 and the caption's text number); nothing
// for slot -1 or a slot without a socket.
void UpdateServerOperationProgress(m4_slot_id slot, int32_t value, int32_t maximum, int32_t textNumber);
// Fills the script array (a record array: its register is the array's)
// with the records of the record ids (native 32-bit ids) from element 0
// on; an id that reads nothing gives a blank record. A client asks its
// server (request 2024). An empty id list leaves the array as it is. The
// number of elements stored.
int GetRecordIDsAsVmArray(handle_dummy_struct* ids, stack_atom* array);
