#include "devtools/t4macroplay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osdialogs.h"
#include "platform/osrunloop.h"
#include "platform/osautomate.h"
#include "base/m4log.h"
#include "devtools/t4devmode.h"

namespace {

// A recording larger than this is not played.
constexpr off_t kMaxMacroBytes = off_t(16) << 20;
constexpr size_t kMaxField = 255;

int g_steps = 0;
int g_skipped = 0;

// The player's state (main thread only).
std::vector<std::string> gMacroLines;
size_t gMacroNext = 0;
bool gMacroPlaying = false;
bool gMacroReadNewLine = true;
int gMacroSubState = 0;
long gMacroTicks = 0;
std::string gMacroCommand;
std::vector<std::string> gMacroFields;  // the fields after the event name
int gMacroWn = -1;
int gMacroEditorWaits = 0;  // 10 ms checks of a field editor not yet ready
// The current event's fields by what they mean, read with its line (see
// ReadEventFields): window class, control or field number, row, tab,
// typed text and its selection, operations-menu item and group, and a
// report drill-down's routine, link text and reference.
std::string gMacroWname;
int gMacroCn = 0;
int gMacroRwn = 0;
int gMacroTile = 0;
std::string gMacroText;
int gMacroOssel[2] = {0, 0};
std::string gMacroQslRoutine;
int mtype = 0;
std::string cdblroutine, ptext, ref;

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return out;
}

std::string Field(size_t n) {
  std::string text = n < gMacroFields.size() ? UnescapeMacroText(gMacroFields[n]) : std::string();
  if (text.size() > kMaxField) text.resize(kMaxField);
  return text;
}
int Number(size_t n) { return n < gMacroFields.size() ? std::atoi(gMacroFields[n].c_str()) : 0; }

// The first open window of the class; -1 when none.
const MacroWindowOps& Ops() { return gMacroWindowOps; }

bool Open(int wn) { return wn >= 1 && wn <= 100 && Ops().open && Ops().open(wn); }

const char* ClassOf(int wn) {
  const char* c = Open(wn) && Ops().windowClass ? Ops().windowClass(wn) : nullptr;
  return c ? c : "";
}

int FindWindowOfClass(const std::string& wclass) {
  for (int wn = 1; wn <= 100; wn++)
    if (Open(wn) && wclass == ClassOf(wn)) return wn;
  return -1;
}

// The centre of what the event concerns (what: 0 control, 1 record-list
// row, 2 list row, 3 archive row, 4 close button) clicked there.
void ClickAt(int wn, int what, int n, int row) {
  OSRectF rect{};
  if (!gOSPointerShell.screenRect || !gOSPointerShell.postClick) return;
  if (!gOSPointerShell.screenRect(wn, what, n, row, 0, &rect)) return;
  gOSPointerShell.postClick(rect.x + rect.width / 2, rect.y + rect.height / 2);
}

// Takes the event's fields into the player's state, by the event's
// layout (each field after the event name in its column).
void ReadEventFields() {
  const std::string& c = gMacroCommand;
  gMacroWname = Field(0);
  gMacroCn = gMacroRwn = gMacroTile = mtype = 0;
  gMacroOssel[0] = gMacroOssel[1] = 0;
  gMacroText.clear();
  gMacroQslRoutine.clear();
  cdblroutine.clear();
  ptext.clear();
  ref.clear();
  if (c == "initwn") {
    gMacroWn = Number(0);
    gMacroWname = Field(1);
  } else if (c == "click" || c == "openps") {
    gMacroCn = Number(1);
  } else if (c == "list-dblclick" || c == "archive-ok" || c == "rl-dblclick" || c == "rl-select") {
    gMacroRwn = Number(1);
  } else if (c == "htab") {
    gMacroTile = Number(1);
  } else if (c == "textinput") {
    gMacroCn = Number(1);
    gMacroText = Field(2);
    gMacroOssel[0] = Number(3);
    gMacroOssel[1] = Number(4);
  } else if (c == "opsmenu") {
    gMacroQslRoutine = Field(2);
    mtype = Number(3);
  } else if (c == "efgoto") {
    gMacroCn = Number(2);
  } else if (c == "repdbl") {
    cdblroutine = Field(2);
    ptext = Field(3);
    ref = Field(4);
  }
}

// Reads the next line; false at the end of the recording.
bool ReadLine() {
  if (gMacroNext >= gMacroLines.size()) return false;
  const std::vector<std::string> parts = SplitTabs(gMacroLines[gMacroNext++]);
  gMacroTicks = std::max(0L, std::atol(parts[0].c_str()));
  gMacroCommand = parts.size() > 1 ? parts[1].substr(0, kMaxField) : std::string();
  gMacroFields.assign(parts.begin() + std::min<size_t>(2, parts.size()), parts.end());
  gMacroSubState = 0;
  gMacroEditorWaits = 0;
  ReadEventFields();
  return true;
}

void Skip(const char* why) {
  g_skipped++;
  Log("Macro: " + gMacroCommand + " line skipped: " + why);
}

// Performs the current phase of the current event; the delay before the
// next step, and whether the event is finished.
int Act(bool* finished) {
  const long delay = gMacroTicks;
  const std::string& c = gMacroCommand;
  *finished = true;
  if (c == "init") {
    if (Ops().closeAll) Ops().closeAll();
    return int(delay);
  }
  if (c == "initwn") {
    if (FindWindowOfClass(gMacroWname) < 0 && Ops().openWindow)
      Ops().openWindow(gMacroWn, gMacroWname, Field(4), Number(2), Number(3));
    return int(delay);
  }
  if (c == "initmodule" || c == "selectmodule") {
    if (Ops().setModule) Ops().setModule(Field(0));
    return int(delay);
  }
  if (c == "click" || c == "list-dblclick" || c == "archive-ok" || c == "rl-dblclick" || c == "rl-select") {
    const int what = c == "click" ? 0 : c == "list-dblclick" ? 2 : c == "archive-ok" ? 3 : 1;
    const int n = what == 0 ? gMacroCn : gMacroRwn;
    if (gMacroSubState == 0) {
      gMacroWn = FindWindowOfClass(gMacroWname);
      if (!Open(gMacroWn)) {
        if (c == "rl-dblclick") return int(delay);
        *finished = false;
        gMacroSubState = 1;
        return std::max(0, int(delay) - 10);
      }
      const int glide = std::max(0, int(delay) - 20);
      if (what == 0) OSMoveMouseCursorToControl(gMacroWn, n, glide);
      else if (what == 1) OSMoveMouseCursorToRlRow(gMacroWn, c == "rl-dblclick" ? n - 1 : n, glide);
      else if (what == 2) OSMoveMouseCursorToSListRow(gMacroWn, n, glide);
      else OSMoveMouseCursorToArchiveRow(gMacroWn, n, glide);
      *finished = false;
      gMacroSubState = 1;
      return 10;
    }
    if (Open(gMacroWn)) {
      const int row = c == "rl-dblclick" ? n - 1 : n;
      ClickAt(gMacroWn, what, what == 0 ? n : 0, row);
      if (c == "rl-dblclick" || c == "list-dblclick") ClickAt(gMacroWn, what, 0, row);
    }
    return 10;
  }
  if (c == "htab") {
    if (gMacroSubState == 0) {
      *finished = false;
      gMacroSubState = 1;
      return int(delay);
    }
    const int wn = FindWindowOfClass(gMacroWname);
    if (Open(wn) && Ops().showTab) Ops().showTab(wn, gMacroTile);
    return 0;
  }
  if (c == "openps" || c == "efgoto") {
    if (gMacroSubState == 0) {
      gMacroWn = FindWindowOfClass(gMacroWname);
      *finished = false;
      gMacroSubState = 1;
      return int(delay);
    }
    if (Open(gMacroWn)) {
      if (c == "openps") {
        if (Ops().focusField) Ops().focusField(gMacroWn, gMacroCn + 1);
        if (Ops().pasteSpecial) Ops().pasteSpecial(gMacroWn);
      } else if (Ops().focusField) {
        Ops().focusField(gMacroWn, gMacroCn);
      }
    }
    return 0;
  }
  if (c == "closewindow") {
    const int half = delay <= 1000 ? int(delay / 2) : int(delay - 500);
    if (gMacroSubState == 0) {
      gMacroWn = FindWindowOfClass(gMacroWname);
      if (Open(gMacroWn)) OSMoveMouseCursorToCloseWindowButton(half, gMacroWn);
      *finished = false;
      gMacroSubState = 1;
      return delay <= 1000 ? int(delay / 2) : 500;
    }
    if (Open(gMacroWn) && gMacroWname == ClassOf(gMacroWn) && Ops().closeWindow) Ops().closeWindow(gMacroWn);
    return 0;
  }
  if (c == "textinput") {
    if (gMacroSubState == 0) {
      gMacroWn = FindWindowOfClass(gMacroWname);
      if (Open(gMacroWn) && Ops().focusField) Ops().focusField(gMacroWn, gMacroCn + 1);
      *finished = false;
      gMacroSubState = 2;
      return int(std::max(delay, 10L));
    }
    // The field's editor may take a moment to open: checked every 10 ms
    // (at most a second), then the text is typed.
    if (Open(gMacroWn) && Ops().editorReady && !Ops().editorReady(gMacroWn) && ++gMacroEditorWaits <= 100) {
      *finished = false;
      return 10;
    }
    gMacroEditorWaits = 0;
    if (Open(gMacroWn) && Ops().typeText && !gMacroText.empty())
      Ops().typeText(gMacroWn, gMacroCn, gMacroText, gMacroOssel[0], gMacroOssel[1]);
    return 0;
  }
  if (c == "opsmenu") {
    const std::string& item = gMacroQslRoutine;
    const int group = mtype;
    const int glide = std::max(0, int(delay / 2) - 10);
    if (gMacroSubState == 0) {
      gMacroWn = FindWindowOfClass(gMacroWname);
      OSRectF rect{};
      int index = -1;
      // Only an item of that window's own operations menu is chosen.
      if (!Open(gMacroWn) || !gOSPointerShell.opsMenuButton ||
          !gOSPointerShell.opsMenuButton(gMacroWn, item, group, &rect, &index)) {
        Skip(("no operations-menu item " + item + " in " + gMacroWname).c_str());
        return int(delay);
      }
      OSMoveMouseCursorToOpsMenu(glide, gMacroWn, item, group);
      *finished = false;
      gMacroSubState = 1;
      return 10;
    }
    if (Open(gMacroWn)) OSOpenOpsMenu(glide, gMacroWn, item, group);
    return 10;
  }
  if (c == "repdbl") {
    // A recorded drill-down names any routine: not run from a recording.
    Skip(("report drill-downs are not replayed (" + cdblroutine + ")").c_str());
    return int(delay);
  }
  return int(delay);  // "okalert" no alert took, and unknown events
}

void StopPlaying() {
  gMacroPlaying = false;
  gMacroLines.clear();
  gMacroNext = 0;
  SetMacroRecorderStatus("", false);
}

// The error alert while playing: the next line (expected "okalert") is
// the alert's; its delay closes the alert.
long NextAlertDelay() {
  if (!gMacroPlaying || gMacroNext >= gMacroLines.size()) return 0;
  const std::vector<std::string> parts = SplitTabs(gMacroLines[gMacroNext++]);
  return std::max(0L, std::atol(parts[0].c_str()));
}

}  // namespace

void MacroSleep(int ms) {
  if (ms <= 0) return;
  const uint64_t until = OSNowMs() + uint64_t(ms);
  while (OSNowMs() < until) OSRunLoopRunOnce(kOSModeDefault, until);
}

bool MacroPlaying() { return gMacroPlaying; }

bool PlayMacro() {
  if (gMacroPlaying) return false;
  const int fd = open("macro.txt", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  std::string text;
  bool ok = fd >= 0;
  if (ok) {
    const off_t size = lseek(fd, 0, SEEK_END);
    ok = size >= 0 && size <= kMaxMacroBytes && lseek(fd, 0, SEEK_SET) == 0;
    char buffer[65536];
    ssize_t n;
    while (ok && (n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(fd);
  }
  if (!ok) {
    Log("Macro: macro.txt cannot be played (missing, unreadable or larger than 16 MiB)");
    return false;
  }
  gMacroLines.clear();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) gMacroLines.push_back(std::move(line));
    at = end + 1;
  }
  gMacroNext = 0;
  gMacroPlaying = true;
  gMacroReadNewLine = true;
  g_skipped = 0;
  SetMacroRecorderStatus("playing", false);
  StepMacro();
  return true;
}

void StepMacro() {
  g_steps++;
  if (!gMacroPlaying) return;
  if (gMacroReadNewLine && !ReadLine()) {
    StopPlaying();
    return;
  }
  bool finished = true;
  const int after = Act(&finished);
  gMacroReadNewLine = finished;
  if (finished && gMacroNext >= gMacroLines.size() && after <= 0) {
    StopPlaying();
    return;
  }
  OSScheduleNextMacro(after);
}

int MacroStepsRun() { return g_steps; }
int MacroLinesSkipped() { return g_skipped; }

void InstallMacroPlayerHooks() {
  if (!gOSPointerShell.sleep) gOSPointerShell.sleep = MacroSleep;
  gOSAlertMacroHooks.playing = [] { return gMacroPlaying; };
  gOSAlertMacroHooks.nextAlertDelayMs = NextAlertDelay;
  gOSAlertMacroHooks.alertConfirmed = RecordMacroOkAlert;
}
