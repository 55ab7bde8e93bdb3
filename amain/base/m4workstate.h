// What the program is doing now, as scripts ask it: a maintenance run, an
// import and the name of its file, a full backup being imported, a store
// of synchronised records; and two values of the installation: the import
// version text and the upgrade type.
//
// Each lives for the run and is not stored. All may be read and written
// from any thread: the flags are counts (atomics) so that nested or
// parallel runs keep them set until the last one ends; the texts are kept
// under a mutex and read as copies.
#pragma once

#include <cstdint>
#include <string>

// Set while a maintenance run runs (Do_Maint).
class MaintenanceScope {
 public:
  MaintenanceScope();
  ~MaintenanceScope();
  MaintenanceScope(const MaintenanceScope&) = delete;
  MaintenanceScope& operator=(const MaintenanceScope&) = delete;
};
bool MaintenanceRunning();

// Set while received synchronised records are stored.
class SyncStoreScope {
 public:
  SyncStoreScope();
  ~SyncStoreScope();
  SyncStoreScope(const SyncStoreScope&) = delete;
  SyncStoreScope& operator=(const SyncStoreScope&) = delete;
};
bool SyncStoreRunning();

// The file of the last import opened (kept after it ends, as the import
// opener remembers it); empty at start.
void SetImportFileName(const std::string& path);
std::string ImportFileName();

// The flag an import sets while it reads a full company backup: the
// text-backup import sets it when the file's mark reads "tb".
void SetImportingTextBackup(bool on);
bool ImportingTextBackup();

// The import version text; empty at start.
void SetImportVersion(const std::string& text);
std::string ImportVersion();

// The upgrade kind of the installation's download defaults: 0 not given,
// 1 "locally", 2 "tocloud"; 0 at start.
void SetUpgradeType(int32_t type);
int32_t UpgradeType();
