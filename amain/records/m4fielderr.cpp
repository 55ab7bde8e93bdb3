#include "records/m4fielderr.h"

#include <cstdio>
#include <string>

#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8usererr.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "records/m4hooks.h"

namespace {

// Written once at start-up before other threads run, read after.
FieldErrorHooks g_hooks;

bool Dropping() { return ErrorModes().maintenanceRunning || gbasep->importRunning.load() != 0; }

// The sync log line: the text, a blank and the register being checked.
void LogSyncFieldError(int message, const char* text) {
  const RecordCheckContext& check = ThreadCheckContext();
  std::string line = "Field error " + std::to_string(message) + ": " + (text ? text : "");
  if (check.reg) line += std::string(" ") + check.reg->cname;
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

}  // namespace

void SetFieldErrorHooks(const FieldErrorHooks& hooks) { g_hooks = hooks; }

const FieldErrorHooks& FieldErrorHooksNow() { return g_hooks; }

FieldErrorLocation& ThreadFieldError() {
  thread_local FieldErrorLocation location;
  return location;
}

int SetEFErr(int message, const char* text, int field) {
  if (Dropping()) return -1;
  if (ErrorModes().syncRunning) {
    LogSyncFieldError(message, text);
    return -1;
  }
  if (message != 0) Error1(message, text ? text : "");
  ThreadFieldError() = FieldErrorLocation{int16_t(field), -1, -1};
  return -1;
}

int SetREFErr(int message, const char* text, int field, int row, int rowField) {
  if (Dropping()) return -1;
  if (ErrorModes().syncRunning)
    LogSyncFieldError(message, text);
  else if (message != 0)
    Error1(message, text ? text : "");
  ThreadFieldError() = FieldErrorLocation{int16_t(field), int16_t(row), int16_t(rowField)};
  return -1;
}

void RecordCheckError(int message, const char* text, int row, const char* fieldName) {
  RecordCheckContext& check = ThreadCheckContext();
  if (check.reg) {
    if (check.errorNumber == -1) {
      check.errorNumber = message;
      ThreadLastCheckErrorRow() = row;
    }
    char line[400];
    std::snprintf(line, sizeof line, "%s, vc: %s message %d field %s row %d %s",
                  ErrorModes().syncRunning ? "RecordCheckError during sync" : "RecordCheckError", check.reg->cname,
                  message, fieldName ? fieldName : "", row, text ? text : "");
    LogCText(line, kVerbSilent, nullptr);
    if (ErrorModes().syncRunning) return;
    // The message is shown (or collected for the client) with the field it
    // names, which is where the focus goes after the failed save: the
    // named field, or the row field in the register's matrix.
    FileDesc2* reg = check.reg;
    if (row < 0) {
      SetEFErr(message, text, F4FieldNumber(reg, fieldName ? fieldName : "", 0));
    } else {
      int matrix = -1;
      for (int i = 0; i < reg->fieldCount; i++)
        if (FileFields(reg)[i].type == M4Matrix) {
          matrix = i;
          break;
        }
      SetREFErr(message, text, matrix, row, RecordRowFieldNumber(reg, fieldName ? fieldName : ""));
    }
    g_hooks.logAction(29, -1, message, reg->cname, fieldName ? fieldName : "");
    return;
  }
  SetREFErr(message, text, -1, row, -1);
}
