#include "lists/u4fielderr.h"

#include <cstdio>

#include "defs/d8dict.h"
#include "files/f4log.h"
#include "lists/u4usererr.h"
#include "records/m4hooks.h"

FieldErrorLocation& ThreadFieldError() {
  thread_local FieldErrorLocation location;
  return location;
}

void SetREFErr(int message, const char* text, int field, int row, int rowField) {
  char line[400];
  std::snprintf(line, sizeof line, "Field error %d field %d row %d: %s", message, field, row, text ? text : "");
  LogCText(line, kVerbSilent, nullptr);
  // A client request's error goes back to the client in the reply head.
  (void)CollectUserError(message, text);
  FieldErrorLocation& at = ThreadFieldError();
  at.field = int16_t(field);
  at.row = int16_t(row);
  at.rowField = int16_t(rowField);
}

void SetEFErr(int message, const char* text, int field) { SetREFErr(message, text, field, -1, -1); }

void RecordCheckError(int message, const char* text, int row, const char* fieldName) {
  RecordCheckContext& check = ThreadCheckContext();
  if (check.reg) {
    if (check.errorNumber == -1) {
      check.errorNumber = message;
      ThreadLastCheckErrorRow() = row;
    }
    char line[400];
    std::snprintf(line, sizeof line, "RecordCheckError, vc: %s message %d field %s row %d %s", check.reg->cname,
                  message, fieldName ? fieldName : "", row, text ? text : "");
    LogCText(line, kVerbSilent, nullptr);
    return;
  }
  SetREFErr(message, text, -1, row, -1);
}

void UpdateBrowses(const void*) {}
