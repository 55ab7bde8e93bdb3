// The register whose records the record check walks, and the walk's
// position. SETRECORDCHECKVC chooses it; the check task reads it.
//
// Least form until the check task and its client request are built: the
// choice is kept in this process (a client does not pass it on to its
// server yet), under one mutex; readers get copies.
#pragma once

#include <cstdint>
#include <string>

// Chooses the register (by name) and sets the check position back to the
// start.
void Do_SetRecordCheckVc(const std::string& name);
void SetRecordCheckVc(const std::string& name);
// The chosen register's name ("" none) and the check position.
std::string RecordCheckVc();
int64_t RecordCheckPosition();
