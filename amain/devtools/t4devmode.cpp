#include "devtools/t4devmode.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "devtools/t4devtoolsenv.h"


bool DeveloperMode() { return gbasep && gdevtoolsp->devSetByte != 0; }

bool MacroRecording() { return gdevtoolsp && gdevtoolsp->macroRecording != 0; }

void SetMacroRecorderStatus(const std::string& status, bool recording) {
  if (!gdevtoolsp) return;
  gdevtoolsp->macroStatus.copy_data(status.data(), int(status.size()));
  if (recording && !gdevtoolsp->macroRecording) gdevtoolsp->macroRecordStart = MillisecondsSinceStart();
  gdevtoolsp->macroRecording = recording ? 1 : 0;
}

std::string MacroStatusText() {
  if (!gdevtoolsp) return std::string();
  const hstring& status = gdevtoolsp->macroStatus;
  std::string text(status.data() ? status.data() : "", size_t(status.length()));
  if (gdevtoolsp->macroRecording) {
    const uint64_t elapsed = MillisecondsSinceStart() - gdevtoolsp->macroRecordStart;
    const uint64_t minutes = elapsed / 60000, seconds = elapsed / 1000 - minutes * 60;
    char clock[32];
    std::snprintf(clock, sizeof clock, " %02llu:%02llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds));
    text += clock;
  }
  return text;
}

void RecordMacroEfGoto(int, int) {}

void RecordMacroRlSelect(int, int) {}

void RecordMacroRlOK(int, int) {}

void RecordToolClick(int) {}

void RecordMacroOpenPS(int, int) {}

void RecordMacroHTab(int, int) {}

void RecordMacroClick(int, int) {}

void RecordMacroListOK(int, int) {}

void RecordMacroTextInput(int, int, const std::string&, int, int) {}
