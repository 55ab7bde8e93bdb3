#include "devtools/t4devmode.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/oswindows.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "base/m4time.h"
#include "devtools/t4devtoolsenv.h"
#include "devtools/t4macroplay.h"


bool DeveloperMode() { return gbasep && gdevtoolsp->devSetByte != 0; }

bool MacroRecording() { return gdevtoolsp && gdevtoolsp->macroRecording != 0; }

void SetMacroRecorderStatus(const std::string& status, bool recording) {
  if (!gdevtoolsp) return;
  gdevtoolsp->macroStatus.copy_data(status.data(), int(status.size()));
  if (recording && !gdevtoolsp->macroRecording) gdevtoolsp->macroRecordStart = MillisecondsSinceStart();
  gdevtoolsp->macroRecording = recording ? 1 : 0;
  // The status label of an open macro window shows the change at once:
  // the label takes its text when the window's data are refreshed, and
  // nothing else refreshes them when recording or playing starts or ends.
  for (int wn = 1; wn <= 100; wn++) {
    if (!gMacroWindowOps.open || !gMacroWindowOps.windowClass || !gMacroWindowOps.open(wn)) continue;
    const char* wclass = gMacroWindowOps.windowClass(wn);
    if (wclass && std::strcmp(wclass, "MacroWClass") == 0) UpdateRecordData(wn, true);
  }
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

MacroWindowOps gMacroWindowOps;

namespace {

int g_macroFile = -1;           // "macro.txt" while recording (main thread only)
uint64_t g_lastEventMs = 0;     // the time of the last recorded event

bool Open(int wn) { return wn >= 0 && wn <= 100 && gMacroWindowOps.open && gMacroWindowOps.open(wn); }

const char* ClassOf(int wn) {
  const char* c = Open(wn) && gMacroWindowOps.windowClass ? gMacroWindowOps.windowClass(wn) : nullptr;
  return c ? c : "";
}

bool IsMacroWindow(int wn) { return std::strcmp(ClassOf(wn), "MacroWClass") == 0; }

void WriteLine(const std::string& line) {
  if (g_macroFile < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(g_macroFile, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LogCText("macro.txt: a line could not be written", kVerbSilent, nullptr);
      return;
    }
    done += size_t(n);
  }
}

// One event: the delay since the previous one, the name and the fields,
// TAB-separated.
void Record(const char* event, std::initializer_list<std::string> fields) {
  if (!MacroRecording() || g_macroFile < 0) return;
  const uint64_t now = MillisecondsSinceStart();
  std::string line = std::to_string(now - g_lastEventMs) + "\t" + event;
  for (const std::string& f : fields) line += "\t" + f;
  line += "\n";
  WriteLine(line);
  g_lastEventMs = now;
}

std::string N(int n) { return std::to_string(n); }

}  // namespace

std::string EscapeMacroText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeMacroText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

void StartRecordingMacro() {
  if (MacroRecording()) {
    M4Beep();
    return;
  }
  const int fd = open("macro.txt", O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogCText("macro.txt could not be created, nothing is recorded", kVerbSilent, nullptr);
    return;
  }
  g_macroFile = fd;
  SetMacroRecorderStatus("recording", true);
  g_lastEventMs = MillisecondsSinceStart();
  WriteLine("0\tinit\n");
  const MacroWindowOps& ops = gMacroWindowOps;
  for (int wn = 0; wn <= 100; wn++) {
    if (!Open(wn) || std::strcmp(ClassOf(wn), "BGWClass") == 0) continue;
    const int mother = ops.mother ? ops.mother(wn) : 0, rs = ops.recordState ? ops.recordState(wn) : 0;
    const std::string subset = ops.subset ? ops.subset(wn) : std::string();
    WriteLine("0\tinitwn\t" + N(wn) + "\t" + ClassOf(wn) + "\t" + N(mother) + "\t" + N(rs) + "\t" +
              EscapeMacroText(subset) + "\n");
  }
  WriteLine("0\tinitmodule\t" + (ops.currentModule ? ops.currentModule() : std::string()) + "\n");
}

void StopRecordingMacro() {
  if (!MacroRecording()) return;
  if (g_macroFile >= 0) close(g_macroFile);
  g_macroFile = -1;
  SetMacroRecorderStatus("", false);
}

void RecordMacroClick(int wn, int cn) {
  if (IsMacroWindow(wn)) return;
  Record("click", {ClassOf(wn), N(cn)});
}

void RecordToolClick(int code) {
  // The master window's button that carries the tool action.
  int master = -1;
  for (int wn = 0; wn <= 100 && master < 0; wn++)
    if (std::strcmp(ClassOf(wn), "MasterWClass") == 0) master = wn;
  const bool button = master >= 0 && gMacroWindowOps.toolButton;
  Record("click", {"MasterWClass", N(button ? gMacroWindowOps.toolButton(master, code) : code)});
}

void RecordMacroSelectModule(const std::string& module) { Record("selectmodule", {module}); }

void RecordMacroHTab(int wn, int tn) {
  if (IsMacroWindow(wn)) return;
  Record("htab", {ClassOf(wn), N(tn)});
}

void RecordMacroListOK(int wn, int row) { Record("list-dblclick", {ClassOf(wn), N(row)}); }
void RecordMacroArchiveOK(int wn, int row) { Record("archive-ok", {ClassOf(wn), N(row)}); }
void RecordMacroRlOK(int wn, int row) { Record("rl-dblclick", {ClassOf(wn), N(row)}); }
void RecordMacroRlSelect(int wn, int row) { Record("rl-select", {ClassOf(wn), N(row)}); }
void RecordMacroOpenPS(int wn, int fo) { Record("openps", {ClassOf(wn), N(fo)}); }
void RecordMacroCloseWindow(int wn) { Record("closewindow", {ClassOf(wn), N(wn)}); }

void RecordMacroTextInput(int wn, int fo, const std::string& text, int start, int end) {
  // What is typed into a password field is never written down.
  const bool secret = MacroRecording() && gMacroWindowOps.passwordField && gMacroWindowOps.passwordField(wn, fo);
  Record("textinput", {ClassOf(wn), N(fo), secret ? std::string() : EscapeMacroText(text), N(start), N(end)});
}

void RecordMacroOpsMenu(int wn, const std::string& item, int group) {
  Record("opsmenu", {ClassOf(wn), N(wn), EscapeMacroText(item), N(group)});
}

void RecordMacroOkAlert() {
  if (MacroPlaying()) return;
  Record("okalert", {});
}

void RecordMacroEfGoto(int wn, int fn) { Record("efgoto", {ClassOf(wn), N(wn), N(fn)}); }

void RecordMacroRepDbl(int wn, const std::string& routine, const std::string& link, int32_t reference) {
  Record("repdbl", {ClassOf(wn), N(wn), EscapeMacroText(routine), EscapeMacroText(link), std::to_string(reference)});
}
