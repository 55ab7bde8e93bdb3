#include "winmgr/w4wait.h"

#include "platform/osdesktop.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "defs/d8errors.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "compiler/q4windefs.h"
#include "controls/w4fields.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "links/l4archive.h"
#include "impex/i4attach.h"
#include "impex/i4filetransfer.h"
#include "impex/i4transfile.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include "planner/p4planner.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

// Main thread only.
std::string g_lastText;
bool g_autoExport = false;

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

void SetAutoExportRunning(bool on) { g_autoExport = on; }

void DisplayMovWait(const char* message, int kind, const hstring& text) {
  if (!IsMainThread()) return;
  WinGlobals& g = Wst();
  const char* wanted = kind > 10 ? "WaitOrQuitClass" : g_autoExport ? "Wait2Class" : "WaitClass";
  const std::string shown = message ? std::string(message + 1, static_cast<unsigned char>(message[0])) : "";
  if (shown != g_lastText || !WindowDesc(g.waitWn)) {
    hstring line;
    line.copyc("Wait: ").catc(shown.c_str());
    LogText(line, kVerbSilent, nullptr);
    g_lastText = shown;
  }
  // A program without windows (a server, a client run without its window
  // definitions) has the log line only: an open would report a failure.
  if (!WindowTableExists()) return;
  if (WindDesc* d = WindowDesc(g.waitWn)) {
    if (std::strcmp(d->wclass, wanted) != 0) {
      WClose(g.waitWn, 1);
      g.waitWn = 0;
    }
  }
  if (!WindowDesc(g.waitWn)) {
    g.waitWn = WNamedOpen(wanted, nullptr);
    if (g.waitWn <= 0) {
      g.waitWn = 0;
      return;
    }
  }
  if (message) SetWnStrp(g.waitWn, "WaitMessage", reinterpret_cast<const unsigned char*>(message));
  SetWnStr(g.waitWn, "WaitText", text);
  SetUpdate(g.waitWn);
  DisplayNow(g.waitWn);
}

void DisplayMovWait(const char* text) {
  if (!text) return;
  unsigned char p[256];
  const size_t n = std::min<size_t>(std::strlen(text), 255);
  p[0] = static_cast<unsigned char>(n);
  std::memcpy(p + 1, text, n);
  DisplayMovWait(reinterpret_cast<const char*>(p), 0, hstring());
}

void EndWait() {
  if (!IsMainThread()) return;
  WinGlobals& g = Wst();
  g_lastText.clear();
  if (g.waitWn > 0) {
    const int wn = g.waitWn;
    g.waitWn = 0;
    WClose(short(wn), 1);
  }
}

bool WaitWindowOpen() { return WindowDesc(Wst().waitWn) != nullptr; }

bool LanguageIsRTL(const char* code) {
  if (gbasep && gbasep->cmd.forceRtl) return true;
  if (!code) return false;
  const char* base = BaseLanguage(code);
  const std::string lang = base && base[0] ? base : code;
  return EndsWith(lang, "ARB") || EndsWith(lang, "FAR") || EndsWith(lang, "HEB");
}

bool WindowCanBeMirrored(const char*) { return true; }

bool WindowIsMirrored(short wn) {
  if (gbasep && gbasep->cmd.forceMirror) return true;
  WindDesc* d = WindowDesc(wn);
  return d && d->mirrored;
}

void AdjustWindowMirror(short wn, M4Rect* r) {
  if (!r || !WindowIsMirrored(wn)) return;
  M4Rect w{};
  OSWindowRect(wn, &w);
  const int width = r->right - r->left;
  r->left = int16_t(w.left + w.right - r->right);
  r->right = int16_t(r->left + width);
}

void AdjustMirror(short wn, M4Rect* r, short) { AdjustWindowMirror(wn, r); }

void AdjustPosWindowMirror(short wn, short* x) {
  if (!x || !WindowIsMirrored(wn)) return;
  M4Rect w{};
  OSWindowRect(wn, &w);
  *x = short(w.left + w.right - *x);
}

short AdjustRjMirror(m4envtype*, short wn, short type, short just) {
  if (!WindowIsMirrored(wn)) return just;
  const bool numeric = type == M4Val || type == M4Long;
  if (numeric) return just;
  if (just == 0) return 2;
  if (just == 2) return 0;
  return just;
}

void ToggleGrid(short wn) {
  WinGlobals& g = Wst();
  g.layoutGrid = !g.layoutGrid;
  if (wn > 0) {
    SetUpdate(wn);
    return;
  }
  for (int w = 1; w <= kLastWindow; w++)
    if (WindowDesc(w)) SetUpdate(w);
}

void ToggleMirror(short wn, unsigned char all) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  EFDesel(wn);
  d->mirrored = d->mirrored ? 0 : 1;
  LoadTodos();
  ReTile(wn, 0, 1);
  SetUpdate(wn);
  EFGoto(wn, 1, 1);
  if (all) ReRunAllWindowDefs();
}

void ToggleDateFormat(short wn) {
  EFDesel(wn);
  if (m4LangState* st = CurrentLangState()) {
    const int f = st->dateOrder;
    st->dateOrder = int16_t(f == 7 ? 2 : f == 6 ? 1 : 7);
  }
  WindowLoadGeneral(wn, 1);
  SetUpdate(wn);
  EFGoto(wn, 1, 1);
}

void ShowTransferProgress(int64_t positionKB, int64_t totalKB, int type) {
  const std::string line = "File transfer (" + std::to_string(type) + "): " + std::to_string(positionKB) + " of " +
                           std::to_string(totalKB) + " KB";
  LogCText(line.c_str(), kVerbDebug, nullptr);
}

void FireUpFile(const char* path) {
  const std::string line = std::string("Downloaded file ready: ") + (path ? path : "");
  LogCText(line.c_str(), kVerbSilent, nullptr);
  if (!path || !*path) return;
  // Handed to the desktop as a file (never as an address): OpenFile opens
  // regular files only. A download's path is relative to the data folder
  // ("tmp/Invoice 5.pdf"); the desktop gets it whole from the root, which
  // it reads as a file's name, blanks and "#" included.
  std::string file = path;
  if (file[0] != '/') {
    char here[4096];
    if (getcwd(here, sizeof here)) file = std::string(here) + "/" + file;
  }
  OpenFile(file.c_str());
}

void UpdateAllArchives() {
  if (!WindowTableExists()) return;
  for (int wn = 1; wn <= kLastWindow; wn++) {
    WindDesc* d = WindowDesc(wn);
    // Archive windows are those that list a record's links.
    if (d && (d->archiveId.length() > 0 || std::strncmp(d->wclass, "MasterWClass", sizeof d->wclass) == 0))
      FillArchiveW2(wn);
  }
}

namespace {
std::mutex g_downloadedMutex;
std::string g_downloaded;
}  // namespace

std::string DownloadedFilePath() {
  std::lock_guard<std::mutex> lock(g_downloadedMutex);
  return g_downloaded;
}

int Download2File(const record& attachment, bool open) {
  if (!attachment.get_fnr()) return -1;
  if (attachment.field_offset("Uploading") >= 0 && attachment.get_integer("Uploading") != 0) return -1;
  hstring stored, fileName;
  GetAttachName(attachment, stored);
  if (stored.length() <= 0) return -1;
  if (attachment.field_offset("FileName") >= 0) attachment.get_string("FileName", fileName);
  const std::string shown(fileName.data() ? fileName.data() : "", size_t(std::max(fileName.length(), 0)));
  const std::string local = MakeTmpFileName(shown.empty() ? std::string(stored.data(), size_t(stored.length())) : shown);
  (void)mkdir("tmp", 0755);
  const std::string remote(stored.data(), size_t(stored.length()));
  if (IsRemoteRegister(attachment.get_fnr())) {
    new FileTransfer(remote, local, FileTransfer::kDownload, nullptr, nullptr, GetThreadCompno(), false, nullptr, open);
  } else {
    if (!LocalGetTransFile(local, remote)) {
      // The person asked for the file: say that it did not come.
      ErrorC(("The file could not be copied out to be opened: " + (shown.empty() ? remote : shown)).c_str());
      return -1;
    }
    if (open) FireUpFile(local.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(g_downloadedMutex);
    g_downloaded = local;
  }
  return open ? 0 : 1;
}
