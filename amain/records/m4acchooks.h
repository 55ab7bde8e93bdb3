// What the database operations ask of accounting: the field-action
// functions of registers, the serial-number check, the duplicate tests of
// inserts and updates, the checks of settings blocks and the extended
// texts of the wildcard search. Accounting registers them once at start-up
// (and in the test set-ups) before other threads run; a hook not
// registered answers as noted in brackets.
#pragma once

#include <cstdint>

#include "records/m4hooks.h"  // FAFunction

struct BlockDesc;
struct FileDesc2;
struct handle_dummy_struct;

struct AccountingHooks {
  // The field-action function of a register name (null).
  FAFunction (*faFunc)(const char* registerName) = [](const char*) -> FAFunction { return nullptr; };
  // The field actions of synchronised registers, of other registers and
  // the client check of a window write (none).
  FAFunction autosync = nullptr;
  FAFunction onWCheck = nullptr;
  FAFunction onWCheckClient = nullptr;
  // Whether the record's serial number lies in a free number series
  // (passes).
  void (*checkSerNr)(FileDesc2* reg, void* newRec, void* oldRec, int16_t state) = [](FileDesc2*, void*, void*,
                                                                                      int16_t) {};
  // The duplicate tests of an insert and of an update (no duplicate).
  void (*dupTest)(FileDesc2* reg, void* image, bool* duplicate) = [](FileDesc2*, void*, bool*) {};
  void (*dupTest2)(FileDesc2* reg, void* image, int32_t recid, bool* duplicate) = [](FileDesc2*, void*, int32_t,
                                                                                      bool*) {};
  // A settings block's check and import test (0: accepted) and the work
  // after it is stored (nothing).
  int16_t (*blockCheck)(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement) =
      [](BlockDesc*, const void*, int, handle_dummy_struct**) { return int16_t(0); };
  int16_t (*blockImport)(BlockDesc* block, const void* data, int len, handle_dummy_struct** replacement) =
      [](BlockDesc*, const void*, int, handle_dummy_struct**) { return int16_t(0); };
  void (*blockUpdate)(BlockDesc* block, const void* data, int len) = [](BlockDesc*, const void*, int) {};
  // The extended search texts of "TRVc" and "LiqInfoVc" records (none).
  bool (*transactionText)(const FileDesc2* reg, const void* image, unsigned char* out) =
      [](const FileDesc2*, const void*, unsigned char*) { return false; };
  bool (*liquidityText)(const FileDesc2* reg, const void* image, unsigned char* out) =
      [](const FileDesc2*, const void*, unsigned char*) { return false; };
};
void SetAccountingHooks(const AccountingHooks& hooks);
const AccountingHooks& AccountingHooksNow();
