// Field errors of a record being written: the numbered message against a
// field, the location a window returns to, and the errors a register's
// check reports. Moving a window's focus to them: lists/u4fielderr.h.
//
// The field-error location belongs to the calling thread (a server thread
// reports its own back to its client). While a maintenance run or an
// import runs field errors are dropped; while a sync batch runs they are
// logged (with the name of the register being checked) and not shown.
#pragma once

#include <cstdint>

struct FieldErrorLocation {
  int16_t field = -1;
  int16_t row = -1;
  int16_t rowField = -1;
};
FieldErrorLocation& ThreadFieldError();

// Reports a field error of the record being written and records the field
// (row and row field -1); -1, so that a check can return it.
int SetEFErr(int message, const char* text, int field);
// The same for a matrix field (the location is recorded also while
// syncing).
int SetREFErr(int message, const char* text, int field, int row, int rowField);
// A field error found by a register's check: with a register being checked
// its check error number becomes the message (the first one wins) and a
// line "RecordCheckError, vc: " is logged; otherwise the field of the
// register being written is reported (SetEFErr).
void RecordCheckError(int message, const char* text, int row, const char* fieldName);
// What reporting them asks of the layers above, registered at start-up
// (and in the test set-ups) before other threads run: the action log's
// line for a check error (unset: none), and refreshing the record lists
// that show a written register (unset: nothing).
struct FieldErrorHooks {
  void (*logAction)(int kind, int value1, int value2, const char* windowClass, const char* field) =
      [](int, int, int, const char*, const char*) {};
  void (*updateBrowses)(const void* reg) = [](const void*) {};
};
void SetFieldErrorHooks(const FieldErrorHooks& hooks);
const FieldErrorHooks& FieldErrorHooksNow();
