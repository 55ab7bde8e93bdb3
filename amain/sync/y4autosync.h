// The registers and blocks under automatic synchronisation, per company:
// definition scripts add them (ADDREGISTERTOAUTOSYNC, ADDBLOCKTOAUTOSYNC)
// and the sync task reads them.
//
// Least form until the sync task is built: the lists are kept in memory,
// in the order of adding, under one mutex; readers get copies.
#pragma once

#include <string>
#include <vector>

struct AutoSyncEntry {
  std::string name;
  int value = 0;
};

// Adds the register (or block) to the automatic synchronisation of the
// calling thread's company; a second add of the same name is ignored
// (false).
bool AddRegisterToAutoSync(const std::string& name, int value);
bool AddBlockToAutoSync(const std::string& name, int value);
// Copies of the company's lists.
std::vector<AutoSyncEntry> AutoSyncRegisters(int company);
std::vector<AutoSyncEntry> AutoSyncBlocks(int company);
// Forgets every list (tests).
void ClearAutoSync();
