// Timed operations settings: the times, intervals and routine names of the
// timed daily actions and the background jobs, copied into the idle state
// (m4idlestate.h) from the settings blocks "BackupBlock" and
// "SyncOptionBlock".
//
// Until settings blocks can be read, a loader fills the members this layer
// uses (the pattern of SetClassConversionLoader); without a loader the
// block reads as empty.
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

// Parses "H:M" or "H.M": hour before the separator, minute after. Without
// a separator (also an empty text) the minute becomes 0 and the hour stays.
// A time outside 0..23 / 0..59 leaves both unset (-1) and is logged.
void StringToTime(const hstring& text, short* hour, short* minute);
// Copies the times and values of the backup settings (the block-change
// hook of "BackupBlock").
void SetTimedOperations(const BackupSettings* settings);
// Copies the background routine and interval; its period starts now.
void SetQSLBackground(const BackupSettings* settings);
// At company start: the background routine, the e-invoice settings and the
// up-time record.
void SetTheTimedOperations();
void SetSyncOptions(const SyncSettings* settings);
void SetTheSyncOptions();
