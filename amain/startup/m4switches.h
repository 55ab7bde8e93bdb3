// Marker-file and settings switches: four stages of the start-up sequence
// read the marker files of the program folder (m4marker.h) and the module
// settings, and store the results in the global record (ggp->sw). They are
// read once per start; a marker file created or removed while the program
// runs takes effect at the next start.
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "base/m4switchsettings.h"

// The settings that stage 4 reads from the settings blocks "ModuleBlock",
// "ProgramStatusBlock" and "LocalMachineBlock", by role.
struct m4startsettings {
  uint8_t serverRequests, documentPrinting, reports, openTcpAccess1, openTcpAccess2;
  uint8_t idleWork, userList, oneClientTest, noMailFetchers, langStateFlag;
  uint8_t storeMachineAddress, distributeQslcustAtLogin, exportWithSeqnos;
  uint8_t documentPrintRecord, backgroundDocPrinting, openTcpModule;
  int16_t reportParallelism;
  int32_t execAreas, webRequestThreads, httpThreads;
  int32_t clientQuitMinutes;      // default of "EnabTCSD"
  uint8_t htmlReports, newReportWindows;
  int32_t maxWebPostK;            // "MaxWebPost", thousands of bytes; -1 unset
  int32_t matEditing;
  int64_t dbCacheSizeK;           // "DBCacheSize", KiB
  uint8_t blockCloudDownloads;    // "CloudSecurityBlock"
};

// The field of "ModuleBlock" holding the report parallelism kind: 0 runs
// a client's report at once on the serving thread, 1 in steps of the idle
// pass, 2 on a script thread with its own database version.
constexpr const char* kReportParallelismField = "ReportParallelism";

// Where the settings come from: by default the installation's stored
// settings blocks (a field not declared keeps its default, 0 or
// "MaxWebPost" unset); a loader set here fills the record instead, and
// when it returns false every setting is 0 and "MaxWebPost" counts as
// unset. nullptr restores the default.
void SetStartupSettingsLoader(bool (*loader)(m4startsettings& out));

void CheckMachineMode();
void TestForStartupEnablers();
// The two above from one listing of the folders, as the start does.
void CheckMachineModeAndStartupEnablers();
void TestForPreDBEnablers();
void TestForEnablers();
// Keeps "ServerSettings/BlockDownloads" in step with the cloud security
// setting "BlockCloudDownloads".
void UpdateExternalSettings();
void DoUpdateExternalSettings(bool blockCloudDownloads);
// The database cache size in bytes: "DBCacheSize" (KiB) when above 0,
// --db-cache= when nonzero (it wins), else defaultSize; never below 10000.
uint64_t GetCacheSize(uint64_t defaultSize);
