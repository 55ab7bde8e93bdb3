// Look-ups of a synchronised register's change sequence.
#pragma once

#include <cstdint>

class record;

// The sequence number of the register's last record in sequence order
// (its last change); 0 when the register is empty or keeps no sequence
// index (it is not synchronised). The record is the caller's scratch: it
// is overwritten with the record found (cleared when none).
uint64_t GetLastSequence(record& rec);
