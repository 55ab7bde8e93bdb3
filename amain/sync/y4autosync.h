// The registers and blocks under automatic synchronisation, per company:
// definition scripts add them (ADDREGISTERTOAUTOSYNC, ADDBLOCKTOAUTOSYNC)
// and the sync task reads them.
//
// Least form until the sync task is built: the lists are kept in memory,
// in the order of adding, under one mutex; readers get copies. The task
// itself, the recount of work left and the wanted status are recorded
// (counted) for the set-up that calls them.
#pragma once

#include <string>
#include <vector>

#include "records/m4livesync.h"

struct AutoSyncEntry {
  std::string name;
  int value = 0;
};

// Adds the register (or block) to the automatic synchronisation of the
// calling thread's company; a second add of the same name is ignored
// (false).
bool AddRegisterToAutoSync(const std::string& name, int value);
bool AddBlockToAutoSync(const std::string& name, int value);
// As AddRegisterToAutoSync for a register named by the warehouse poll
// list ("PollRegWithSyncVc").
bool AddWhsRegisterToAutoSync(const std::string& name, int value);
// Copies of the company's lists.
std::vector<AutoSyncEntry> AutoSyncRegisters(int company);
std::vector<AutoSyncEntry> AutoSyncBlocks(int company);
// Creates the automatic sync task when it does not exist (the first call
// creates it); how many calls were made.
void CreateAutosyncTaskIfNeeded();
bool AutosyncTaskExists();
// Recounts the work left to synchronise; how many recounts were asked.
void UpdateSyncLeftToDo();
int SyncLeftToDoRecounts();
// The sync-wanted status (0 none, 1 wanted).
void SetSyncWantedStatus(int status);
int SyncWantedStatus();

// The sync switches of the run (records/m4livesync.h).
LiveSyncSwitches GetLiveSyncSwitches();
void SetLiveSyncSwitches(const LiveSyncSwitches& switches);

// Forgets every list, the task, the counts and the switches (tests).
void ClearAutoSync();
