#include "sync/y4livesync.h"

namespace {

struct LiveSyncView {
  std::string text;
  int pattern = 2;
  bool passRunning = false;
};

LiveSyncView& View() {
  static LiveSyncView view;
  return view;
}

}  // namespace

void LiveSyncCurModeString(std::string& text, int* pattern) {
  text = View().text;
  if (pattern) *pattern = View().pattern;
}

void SetLiveSyncMode(const std::string& text, int pattern) {
  View().text = text;
  View().pattern = pattern;
}

bool SyncPassRunning() { return View().passRunning; }
void SetSyncPassRunning(bool running) { View().passRunning = running; }
