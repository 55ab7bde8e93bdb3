#include "sync/y4autosync.h"

#include <map>
#include <mutex>

#include "base/m4thread.h"

namespace {

struct CompanyLists {
  std::vector<AutoSyncEntry> registers;
  std::vector<AutoSyncEntry> blocks;
};

std::mutex g_mutex;
bool g_taskExists = false;        // GUARDED_BY(g_mutex)
int g_recounts = 0;               // GUARDED_BY(g_mutex)
int g_wanted = 0;                 // GUARDED_BY(g_mutex)
LiveSyncSwitches g_switches;      // GUARDED_BY(g_mutex)
std::map<int, CompanyLists>& Lists() {  // GUARDED_BY(g_mutex)
  static auto* lists = new std::map<int, CompanyLists>();
  return *lists;
}

bool Add(std::vector<AutoSyncEntry> CompanyLists::*list, const std::string& name, int value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<AutoSyncEntry>& entries = Lists()[GetThreadCompno()].*list;
  for (const AutoSyncEntry& e : entries)
    if (e.name == name) return false;
  entries.push_back(AutoSyncEntry{name, value});
  return true;
}

std::vector<AutoSyncEntry> Copy(std::vector<AutoSyncEntry> CompanyLists::*list, int company) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto at = Lists().find(company);
  return at == Lists().end() ? std::vector<AutoSyncEntry>{} : at->second.*list;
}

}  // namespace

bool AddRegisterToAutoSync(const std::string& name, int value) { return Add(&CompanyLists::registers, name, value); }
bool AddWhsRegisterToAutoSync(const std::string& name, int value) {
  return Add(&CompanyLists::registers, name, value);
}
bool AddBlockToAutoSync(const std::string& name, int value) { return Add(&CompanyLists::blocks, name, value); }
std::vector<AutoSyncEntry> AutoSyncRegisters(int company) { return Copy(&CompanyLists::registers, company); }
std::vector<AutoSyncEntry> AutoSyncBlocks(int company) { return Copy(&CompanyLists::blocks, company); }

void CreateAutosyncTaskIfNeeded() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_taskExists = true;
}
bool AutosyncTaskExists() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_taskExists;
}
void UpdateSyncLeftToDo() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recounts++;
}
int SyncLeftToDoRecounts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_recounts;
}
void SetSyncWantedStatus(int status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_wanted = status;
}
int SyncWantedStatus() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_wanted;
}
LiveSyncSwitches GetLiveSyncSwitches() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_switches;
}
void SetLiveSyncSwitches(const LiveSyncSwitches& switches) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_switches = switches;
}

void ClearAutoSync() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Lists().clear();
  g_taskExists = false;
  g_recounts = 0;
  g_wanted = 0;
  g_switches = LiveSyncSwitches();
}
