#include "winmgr/w4dialogs.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/osdesktop.h"
#include "platform/osquestion.h"
#include "platform/osfolders.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "files/f4file.h"
#include "impex/i4export.h"
#include "defs/d8strings.h"
#include "lists/u4strlist.h"
#include "defs/d8usererr.h"
#include "records/m4companyfmt.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "users/u4pwchange.h"
#include "winmgr/w4action.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4toolnames.h"
#include "winmgr/w4window.h"

namespace {

std::string S(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

record Dialog(int wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->ra || !reg) return record();
  return record(reg, d->ra, nullptr);
}

bool HasField(const record& rc, const char* name) { return rc.get_fnr() && rc.field_number(name) >= 0; }

hstring Get(const record& rc, const char* name) {
  hstring out;
  if (HasField(rc, name)) rc.get_string(name, out);
  return out;
}

void Put(record& rc, const char* name, const hstring& text) {
  if (HasField(rc, name)) rc.set_string(name, text);
}

// The selected row's text (empty when none is selected).
bool SelectedRow(int wn, hstring& text) {
  const int row = SelList(wn);
  unsigned char cell[256];
  if (row < 0 || !LM4GetCell(wn, row, cell, nullptr, nullptr)) return false;
  text.copy_data(cell + 1, cell[0]);
  return true;
}

void ListFolder(int wn, record& rc, const hstring& folder) {
  Put(rc, "f3", folder);
  DispOpenFile(wn);
}

// The tool actions of the folder buttons shared by both file dialogs.
bool FolderButton(int wn, int tool) {
  record rc = Dialog(wn);
  hstring folder;
  switch (tool) {
    case kToolFileRoot:
      folder.copyc("/Volumes/");
      break;
    case kToolFileDesktop:
      folder.copyc(GetCurDesktopFolder().c_str());
      break;
    case kToolFileBackupFolder:
      GetCurBackupFolder(folder);
      break;
    default:
      return false;
  }
  ListFolder(wn, rc, folder);
  return true;
}

// A row converted against "f1" and "f3", both stored; whether it named a
// folder.
bool ConvertRow(int wn, const hstring& row) {
  record rc = Dialog(wn);
  hstring name = Get(rc, "f1"), folder = Get(rc, "f3");
  const bool isFolder = ConvFileName(row, &name, folder);
  Put(rc, "f1", name);
  Put(rc, "f3", folder);
  if (isFolder) DispOpenFile(wn);
  return isFolder;
}

// Code 5 in either file dialog: the folder field left lists it again.
void FolderFieldLeft(int wn, void* p1) {
  if (!p1) return;
  hstring field;
  EFGetFnFieldname(wn, *static_cast<int*>(p1), field);
  if (field.eqc("f3")) DispOpenFile(wn);
}

int ToolOf(void* p3) { return p3 ? *static_cast<int16_t*>(p3) : 0; }

}  // namespace

std::vector<std::string> FolderRows(const std::string& folder) {
  std::vector<std::string> folders, files;
  std::string dir = folder.empty() ? "." : folder;
  if (dir.back() != '/') dir += '/';
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      struct stat st{};
      if (lstat((dir + name).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        folders.push_back("<" + name + ">");
      else
        files.push_back(name);
    }
    closedir(d);
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  std::vector<std::string> rows{".."};
  rows.insert(rows.end(), folders.begin(), folders.end());
  rows.insert(rows.end(), files.begin(), files.end());
  return rows;
}

void DispOpenFile(int wn) {
  record rc = Dialog(wn);
  hstring folder = Get(rc, "f3");
  if (folder.length() > 255) folder.copy_data(folder.data(), 255);
  LM4DelAllRows(wn);
  if (DialogNameAllowed(folder))
    for (const std::string& row : FolderRows(S(folder))) LSetStr(wn, 0, hstring().copyc(row.c_str()));
  LM4SetSelect(wn, 0, 0);
  SetUpdate(short(wn));
}

bool DialogNameAllowed(const hstring& text) {
  for (int i = 0; i < text.length(); i++) {
    const unsigned char c = static_cast<unsigned char>(text.data()[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool ConvFileName(const hstring& row, hstring* out, hstring& folder) {
  const std::string r = S(row);
  std::string f = S(folder);
  if (r == "..") {
    const size_t slash = f.rfind('/');
    if (slash != std::string::npos) f.resize(slash);
    folder.copyc(f.c_str());
    return true;
  }
  if (r.size() >= 2 && r.front() == '<' && r.back() == '>') {
    if (!f.empty() && f.back() != '/') f += '/';
    f += r.substr(1, r.size() - 2);
    if (f.empty() || f.back() != '/') f += '/';
    folder.copyc(f.c_str());
    return true;
  }
  if (out) *out = row;
  return false;
}

bool SaveFileAccept(record& dialog) {
  const hstring name = Get(dialog, "f1"), folder = Get(dialog, "f3");
  unsigned char path[256];
  MakePathWFile(path, folder, name);
  if (path[0] == 0 || name.length() == 0) {
    Error1(0, "Enter file name please");
    return false;
  }
  if (!DialogNameAllowed(name) || !DialogNameAllowed(folder)) {
    Error1(0, "The file name holds a character that is not allowed");
    return false;
  }
  if (F4FileExists(path)) {
    unsigned char question[256];
    USetStr(question, 1700);
    const std::string text(reinterpret_cast<char*>(question + 1), question[0]);
    const int answer = M4YesNoCancel(text.c_str());
    Wst().dialogFinished = true;
    return answer == kAnswerYes;
  }
  return true;
}

int apOpenFileW(int wn, int code, void* p1, void*, void* p3, void*) {
  if (code == kWaButtonAfter && p3) {
    const int tool = ToolOf(p3);
    EFDesel(wn);
    if (!WindowOpen(wn)) return 1;
    hstring row;
    const bool selected = SelectedRow(wn, row);
    if (tool == kToolRestore) {
      if (gbasep) gbasep->saveFileCancelled = 1;
      QuitModal();
    } else if (tool == kToolOK) {
      hstring folder = Get(Dialog(wn), "f3");
      if (!(selected && row.length() > 0 && ConvFileName(row, nullptr, folder) && ConvertRow(wn, row))) QuitModal();
    } else if (FolderButton(wn, tool)) {
    } else if (tool == kToolSaveSelect) {
      if (selected && row.length() > 0 && !ConvertRow(wn, row)) QuitModal();
    }
  } else if (code == kWaAfterEdit) {
    FolderFieldLeft(wn, p1);
  } else if (code == kWaOK) {
    hstring row;
    if (!SelectedRow(wn, row) || row.length() == 0 || !ConvertRow(wn, row)) QuitModal();
  }
  return 1;
}

int apSaveFileW(int wn, int code, void* p1, void*, void* p3, void*) {
  if (code == kWaButtonAfter && p3) {
    const int tool = ToolOf(p3);
    EFDesel(wn);
    if (!WindowOpen(wn)) return 1;
    record rc = Dialog(wn);
    if (tool == kToolRestore) {
      QuitModal();
      if (gbasep) gbasep->saveFileCancelled = 1;
    } else if (tool == kToolOK) {
      if (SaveFileAccept(rc)) QuitModal();
    } else if (FolderButton(wn, tool)) {
    } else if (tool == kToolSaveSelect) {
      if (Get(rc, "f1").length() > 0 && SaveFileAccept(rc)) QuitModal();
    }
  } else if (code == kWaAfterEdit) {
    FolderFieldLeft(wn, p1);
  } else if (code == kWaOK) {
    record rc = Dialog(wn);
    if (p1 && *static_cast<int*>(p1) != 0) {
      if (Get(rc, "f1").length() > 0 && SaveFileAccept(rc)) QuitModal();
    } else {
      hstring row;
      if (SelectedRow(wn, row) && row.length() > 0) {
        hstring folder = Get(rc, "f3");
        if (ConvFileName(row, nullptr, folder)) ListFolder(wn, rc, folder);
      }
    }
  }
  return 1;
}

int apPrintPSW(int wn, int code, void*, void*, void* p3, void*) {
  if (code == kWaButtonAfter && p3) {
    EFDesel(wn);
    QuitModal();
    if (ToolOf(p3) == kToolRestore && gbasep) gbasep->saveFileCancelled = 1;
  } else if (code == kWaEnterKey) {
    QuitModal();
  } else if (code == kWaOK) {
    EFDesel(wn);
    QuitModal();
  }
  return 1;
}

int apModalError(int, int code, void*, void*, void*, void*) {
  if (code == kWaButtonAfter || code == kWaEnterKey || code == kWaOK) QuitModal();
  return 1;
}

void ImportFileN(int wn, int row) {
  if (row < 0) return;
  unsigned char first[256], second[256];
  if (!LM4GetCell(wn, row, first, second, nullptr)) return;
  const int16_t company = int16_t(GetThreadCompno());
  const bool demo = WindowIsNamedClass(short(wn), "ImportDemoSClass");
  if (Wst().modalLoop && Wst().modalWn == wn) {
    Wst().dialogFinished = true;
    QuitModal();
    if (demo) WClose(short(wn), 1);
  } else {
    WClose(short(wn), 1);
  }
  hstring path;
  if (second[0] > 0)
    path.copy_data(second + 1, second[0]);
  else if (first[0] > 62)
    path.copy_data(first + 1 + 62, first[0] - 62);
  if (path.length() > 0) ReadNamedFile(path, true);
  ResetTempCompany(company);
}

bool PasswordCorrect(int wn) {
  record rc = Dialog(wn);
  if (!HasField(rc, "FirstAcc")) return true;
  const PasswordRules rules = ReadPasswordRules(GetThreadCompno());
  const std::string password = S(Get(rc, "FirstAcc"));
  const int32_t failed = PasswordRuleFailure(password, rules);
  if (failed == 0) return true;
  unsigned char text[256];
  std::string message;
  USetStr(text, failed);
  message.assign(reinterpret_cast<char*>(text + 1), text[0]);
  if (failed == kRuleTooShort) {
    USetStr(text, 21423);
    message += ' ';
    message += std::to_string(rules.minLength);
    message += ' ';
    message.append(reinterpret_cast<char*>(text + 1), text[0]);
  }
  Put(rc, "FirstAcc", hstring());
  Put(rc, "LastAcc", hstring());
  Error1(1029, message.c_str());
  return false;
}
