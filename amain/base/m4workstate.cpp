#include "base/m4workstate.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<int32_t> g_maintenances{0};
std::atomic<int32_t> g_syncStores{0};
std::atomic<bool> g_importingTextBackup{false};
std::atomic<int32_t> g_upgradeType{0};
std::mutex g_textMutex;
std::string g_importFileName;
std::string g_importVersion;

}  // namespace

MaintenanceScope::MaintenanceScope() { g_maintenances++; }
MaintenanceScope::~MaintenanceScope() { g_maintenances--; }
bool MaintenanceRunning() { return g_maintenances.load() > 0; }

SyncStoreScope::SyncStoreScope() { g_syncStores++; }
SyncStoreScope::~SyncStoreScope() { g_syncStores--; }
bool SyncStoreRunning() { return g_syncStores.load() > 0; }

void SetImportFileName(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_textMutex);
  g_importFileName = path;
}

std::string ImportFileName() {
  std::lock_guard<std::mutex> lock(g_textMutex);
  return g_importFileName;
}

void SetImportingTextBackup(bool on) { g_importingTextBackup = on; }
bool ImportingTextBackup() { return g_importingTextBackup.load(); }

void SetImportVersion(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_textMutex);
  g_importVersion = text;
}

std::string ImportVersion() {
  std::lock_guard<std::mutex> lock(g_textMutex);
  return g_importVersion;
}

void SetUpgradeType(int32_t type) { g_upgradeType = type; }
int32_t UpgradeType() { return g_upgradeType.load(); }
