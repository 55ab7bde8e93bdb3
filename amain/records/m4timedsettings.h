// The members of the settings blocks "BackupBlock" and "SyncOptionBlock"
// that the timed operations and the background jobs use, read through a
// loader the records layer installs when a database opens (until then a
// block reads as empty).
#pragma once

#include <cstdint>

#include "base/hstring.h"

// The members of "BackupBlock" used by the idle work.
struct BackupSettings {
  hstring transTime;        // "TransTime", the daily backup time
  hstring closeTime;        // "CloseTime"
  hstring openTime;         // "OpenTime"
  hstring dbCopyTime;       // "DBCopyTime"
  hstring dbCopyTime2;      // "DBCopyTime2"
  uint8_t copyNow = 0;      // start a database copy at the next tick
  int32_t copyParameter = 0;
  int32_t windowTimeout = 0;   // seconds
  int32_t reportTimeout = 0;   // seconds
  int32_t replyWait = 0;
  int16_t textBackup = 0;      // the daily backup writes a text backup
  hstring path;                // "Path", folder of the daily text backup
  hstring dailyQsl;            // "DailyQSL"
  hstring backgroundQsl;       // "BackgroundQSL"
  int32_t backgroundInterval = 0;  // seconds
  hstring zmsConnectionTime;   // "ZMSConnectionTime"
  int32_t einvoiceInterval = 0;    // seconds
};

// The members of "SyncOptionBlock".
struct SyncSettings {
  int16_t activate = 0;
  int32_t interval = 0;
};

// Fills the settings; false when the block cannot be read.
using BackupSettingsLoader = bool (*)(BackupSettings* out);
using SyncSettingsLoader = bool (*)(SyncSettings* out);
void SetBackupSettingsLoader(BackupSettingsLoader loader);
void SetSyncSettingsLoader(SyncSettingsLoader loader);
// The backup settings through the loader (empty without one).
bool LoadBackupSettings(BackupSettings* out);
// The sync options through the loader (out unchanged without one).
bool LoadSyncSettings(SyncSettings* out);
