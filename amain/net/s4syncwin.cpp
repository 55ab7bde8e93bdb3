#include "net/s4syncwin.h"

#include <cstdint>

#include "base/m4time.h"
#include "net/s4nethooks.h"

namespace {

int64_t g_lastRefresh = -1;

}  // namespace

void UpdateSyncWn() {
  const int64_t now = int64_t(MillisecondsSinceStart());
  if (g_lastRefresh >= 0 && now - g_lastRefresh <= 1000) return;
  g_lastRefresh = now;
  gNetHooks.repaintSyncWindow();
}
