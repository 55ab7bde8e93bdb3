// Field errors of a record being written: the numbered message against a
// field, the location a window returns to, the errors a register's check
// reports, and moving a window's focus to a named field or a recorded
// location.
//
// The field-error location belongs to the calling thread (a server thread
// reports its own back to its client). While a maintenance run or an
// import runs field errors are dropped; while a sync batch runs they are
// logged (with the name of the register being checked) and not shown.
#pragma once

#include <cstdint>

#include "records/m4fielderr.h"

struct BlockDesc;
struct FileDesc2;

// FieldErrorLocation, ThreadFieldError, SetEFErr, SetREFErr and
// RecordCheckError: records/m4fielderr.h.

// Refreshes the browse lists that show the register (none yet).
void UpdateBrowses(const void* reg);

// Puts the focus of window wn on the control showing the named field
// (length-byte name) of the register or block, in row `row` when not
// negative; without either, or for an unknown register field without a
// matching edit control, on control 1.
void WindowFieldGoto(int wn, FileDesc2* reg, BlockDesc* block, int row, const unsigned char* name, bool select);
// The focus on a recorded location (field numbers, or byte offsets).
void EFFnGoto(int wn, int field, int row, int rowField);
void EFFoGoto(int wn, int offset, int row, int rowOffset, bool select);
// Byte offset of the block's first matrix field; -1 none.
int BlockFileMatHfOff(const BlockDesc* block);
