#include "sync/y4livesync.h"

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "records/m4companies.h"
#include "sync/y4autosync.h"

namespace {

bool g_passRunning = false;

std::string Str(int number) {
  hstring s;
  HSetStr(s, number);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

}  // namespace

void LiveSyncCurModeString(std::string& text, int* pattern) {
  text.clear();
  int colour = 2;
  switch (CompanyProgMode(GetThreadCompno(), 1)) {
    case 0:
      text = Str(27620);
      colour = 7;
      break;
    case 3:
      text = Str(27621);
      colour = 7;
      break;
    case 4: {
      int waiting = 0;
      for (auto& e : SyncList().regs) waiting += e->recordsLeft;
      const std::string count = " (" + std::to_string(waiting) + " " + Str(27624) + ")";
      if (SyncState().connected && SyncState().loggedIn) {
        text = Str(27622);
        colour = waiting < 1 ? 7 : 9;
        if (waiting >= 1) text += count;
      } else {
        text = Str(27623);
        colour = 2;
        if (waiting > 0) text += count;
      }
      break;
    }
    default:
      break;
  }
  if (pattern) *pattern = colour;
}

bool SyncPassRunning() { return g_passRunning; }
void SetSyncPassRunning(bool running) { g_passRunning = running; }
