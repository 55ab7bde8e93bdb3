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
bool AddBlockToAutoSync(const std::string& name, int value) { return Add(&CompanyLists::blocks, name, value); }
std::vector<AutoSyncEntry> AutoSyncRegisters(int company) { return Copy(&CompanyLists::registers, company); }
std::vector<AutoSyncEntry> AutoSyncBlocks(int company) { return Copy(&CompanyLists::blocks, company); }

void ClearAutoSync() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Lists().clear();
}
