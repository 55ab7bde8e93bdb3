#include "records/m4timedsettings.h"

namespace {

// Set when a database opens, on the main thread, before the idle work
// reads them.
BackupSettingsLoader gBackupLoader = nullptr;
SyncSettingsLoader gSyncLoader = nullptr;

}  // namespace

void SetBackupSettingsLoader(BackupSettingsLoader loader) { gBackupLoader = loader; }
void SetSyncSettingsLoader(SyncSettingsLoader loader) { gSyncLoader = loader; }

bool LoadBackupSettings(BackupSettings* out) {
  *out = BackupSettings();
  return gBackupLoader ? gBackupLoader(out) : false;
}

bool LoadSyncSettings(SyncSettings* out) { return gSyncLoader ? gSyncLoader(out) : false; }
