#include "winmgr/w4savefile.h"

#include <cstring>
#include <vector>

#include "base/m4filelock.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "files/f4folder.h"
#include "files/f4path.h"
#include "impex/i4export.h"
#include "output/r4output.h"
#include "base/m4baseenv.h"
#include "winmgr/w4window.h"
#include "platform/osdialogs.h"
#include "platform/oswindows.h"
#include "base/m4runmodes.h"

void FolderFileRows(const char* folder, const std::function<void(const hstring&)>& row) {
  hstring path;
  path.copyc(folder);
  if (path.last_char() != '\\' && path.last_char() != '/') path.catchr('\\');
  void* listing = M4OpenDir(path);
  if (!listing) return;
  // Folders first; the listing leaves out hidden names but "..".
  hstring name;
  std::vector<hstring> files;
  while (M4GetNextFromDir(listing, name, false)) {
    if (name.eqc("..")) {
      row(name);
      continue;
    }
    if (name.char_at(0) == '.') continue;
    if (M4IsDir(path + name)) {
      hstring shown;
      shown.catchr('<').cat(name).catchr('>');
      row(shown);
    } else {
      files.push_back(name);
    }
  }
  M4CloseDir(listing);
  for (const hstring& file : files) row(file);
}

void DispFolderFiles(int list, const char* folder) {
  if (gbasep) gbasep->selectionListWindow = list;
  FolderFileRows(folder, [](const hstring& row) { SysListRow(nullptr, row); });
}

void M4SaveFileDialogPath(unsigned char* out) {
  if (!out || !gbasep || !gbasep->lastSaveFolder[0]) return;
  const size_t n = strnlen(gbasep->lastSaveFolder, 255);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, gbasep->lastSaveFolder, n);
}

hstring CurrentFolder() {
  unsigned char cwd[256];
  GetM4CurPath(cwd);
  hstring folder;
  folder.copyp(reinterpret_cast<const char*>(cwd));
  return folder;
}

FileDialogAsker FileDialogAskerNow() {
  if (OSSavePanelCanAsk()) return FileDialogAsker::kPanel;
  if (gbasep && gbasep->cmd.server) return FileDialogAsker::kServer;
  // Without the panel (no real display, or no desktop running) the
  // program's own window asks, when the application defines one.
  if (!UnattendedRun()) return FileDialogAsker::kWindow;
  return FileDialogAsker::kNobody;
}

bool AskInFileWindow(const char* windowClass, M4SaveFileFields& fields, bool* shown) {
  if (gbasep) gbasep->saveFileCancelled = 0;
  const int window = OpenNamedView(windowClass, 0, &fields, 0, 0, 0);
  if (shown) *shown = window >= 1;
  if (window < 1) return false;
  ModalAction(window);
  EFDesel(window);
  const bool chosen = !(gbasep && gbasep->saveFileCancelled);
  WClose(window);
  return chosen;
}

namespace {

void KeepSaveFolder(const hstring& folder) {
  if (gbasep) folder.tocstr(gbasep->lastSaveFolder, 255);
}

// The folder a save starts in: the last save folder, else the current
// folder.
hstring StartFolder() {
  if (!gbasep || !gbasep->lastSaveFolder[0]) return CurrentFolder();
  hstring folder;
  folder.copyc(gbasep->lastSaveFolder);
  return folder;
}

// The platform's save panel: the chosen path into name; its folder is
// kept as the last save folder, chosen or not.
bool AskInPanel(unsigned char* name, const char* fileType) {
  const bool chosen = M4OSXSaveFileDialog(name, 0, fileType ? fileType : "", 0);
  unsigned char folder[256] = {0};
  M4OSXSaveFileDialogPath(folder);
  if (folder[0]) {
    hstring kept;
    kept.copyp(reinterpret_cast<const char*>(folder));
    KeepSaveFolder(kept);
  }
  return chosen;
}

// A server asks nobody: the proposed name in the start folder. The name
// stays one file name there (its separators become "_"), as a client's
// request may have named it; a path longer than 255 bytes is none.
bool DefaultPath(unsigned char* name) {
  if (name[0] == 0) return false;
  hstring file;
  file.copyp(reinterpret_cast<const char*>(name));
  for (int i = 0; i < file.length(); i++)
    if (file.char_at(i) == '/' || file.char_at(i) == '\\') file.set_char_at(i, '_');
  MakePathWFile(name, StartFolder(), file);
  return name[0] != 0;
}

// The window "SaveFileWClass", run modally; false when it is not there or
// the user cancelled it.
bool AskInWindow(unsigned char* name, hstring& choice) {
  M4SaveFileFields fields;
  fields.f1.copyp(reinterpret_cast<const char*>(name));
  fields.f3 = StartFolder();
  fields.f4 = choice;
  bool shown = false;
  const bool chosen = AskInFileWindow("SaveFileWClass", fields, &shown);
  if (shown) KeepSaveFolder(fields.f3);
  if (chosen) {
    MakePathWFile(name, fields.f3, fields.f1);
    choice = fields.f4;
  }
  return chosen;
}

}  // namespace

bool M4SaveFileDialog(unsigned char* name, char* extra, const char* fileType, hstring& choice) {
  if (extra) extra[0] = 0;
  bool chosen = false;
  switch (FileDialogAskerNow()) {
    case FileDialogAsker::kPanel: chosen = AskInPanel(name, fileType); break;
    case FileDialogAsker::kServer: chosen = DefaultPath(name); break;
    case FileDialogAsker::kWindow: chosen = AskInWindow(name, choice); break;
    case FileDialogAsker::kNobody: break;
  }
  // Any other unattended run has nobody to ask: it counts as cancelled.
  if (!chosen) {
    name[0] = 0;
    CancelReportOnce("M4SaveFileDialog(): User canceled");
  }
  return chosen;
}
