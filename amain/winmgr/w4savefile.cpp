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
#include "platform/oswindows.h"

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

bool M4SaveFileDialog(unsigned char* name, char* extra, const char* fileType, hstring& choice) {
  if (extra) extra[0] = 0;
  M4SaveFileFields fields;
  fields.f1.copyp(reinterpret_cast<const char*>(name));
  if (gbasep && gbasep->lastSaveFolder[0]) {
    fields.f3.copyc(gbasep->lastSaveFolder);
  } else {
    unsigned char cwd[256];
    GetM4CurPath(cwd);
    fields.f3.copyp(reinterpret_cast<const char*>(cwd));
  }
  fields.f4 = choice;
  if (gbasep) gbasep->saveFileCancelled = 0;

  int window = OpenNamedView("SaveFileWClass", 0, &fields, 0, 0, 0);
  bool chosen = false;
  if (window >= 1) {
    ModalAction(window);
    if (gbasep) fields.f3.tocstr(gbasep->lastSaveFolder, 255);
    EFDesel(window);
    chosen = !(gbasep && gbasep->saveFileCancelled);
    if (chosen) {
      MakePathWFile(name, fields.f3, fields.f1);
      choice = fields.f4;
    }
    WClose(window);
  }
  if (!chosen) {
    name[0] = 0;
    CancelReportOnce("M4SaveFileDialog(): User canceled");
  }
  return chosen;
}
