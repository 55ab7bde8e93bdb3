#include "net/s4portsettings.h"

#include <mutex>

namespace {
std::mutex g_portSettingsMutex;
ServerPortSettings g_portSettings;
}  // namespace

ServerPortSettings GetServerPortSettings() {
  std::lock_guard<std::mutex> lock(g_portSettingsMutex);
  return g_portSettings;
}

void SetServerPortSettings(const ServerPortSettings& settings) {
  std::lock_guard<std::mutex> lock(g_portSettingsMutex);
  g_portSettings = settings;
}
