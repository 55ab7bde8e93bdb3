#include "impex/i4importfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/osdialogs.h"
#include "platform/osfiles.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8sources.h"
#include "defs/d8winpredicates.h"
#include "files/f4log.h"
#include "impex/i4export.h"
#include "impex/i4impinput.h"
#include "impex/i4textout.h"
#include "records/m4dbapi.h"
#include "records/m4progtype.h"
#include "impex/i4impexhooks.h"
#include "records/m4settext.h"
#include "users/u4recidtext.h"
#include "values/m4date.h"
#include "lists/u4strlist.h"
#include "winmgr/w4savefile.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

std::mutex g_lists_mutex;
std::map<short, std::vector<std::string>> g_lists;

void AddRow(short wn, const std::string& row) {
  {
    std::lock_guard<std::mutex> lock(g_lists_mutex);
    g_lists[wn].push_back(row);
  }
  // An open list window shows the row (the import selections read their
  // rows back from the window's list).
  if (WindowOpen(wn)) LSetStr(wn, 0, hstring().copyc(row.c_str()));
}

bool EndsWithNoCase(const std::string& name, const char* tail) {
  const size_t n = std::strlen(tail);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != tail[i]) return false;
  return true;
}

std::string S(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

// The scramble mode a file's prologue names ("en=N" or "enq").
int PrologueMode(int fd) {
  char head[5] = {0};
  if (pread(fd, head, 4, 0) != 4) return 0;
  if (std::memcmp(head, "enq", 3) == 0) return 1;
  if (std::memcmp(head, "en=", 3) == 0 && head[3] >= '0' && head[3] <= '2') return head[3] - '0';
  return 0;
}

}  // namespace

bool SearchForComment(const char* path, std::string* comment) {
  comment->clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool found = false;
  if (fstat(fd, &st) == 0 && ImportInputOpen(fd, int64_t(st.st_size), PrologueMode(fd), path)) {
    for (int tags = 0; tags < 200 && !M4Eof(); tags++) {
      hstring tag;
      M4ImpField(tag, 255);
      if (tag.eqc("commentstring")) {
        M4SkipToEOL();
        hstring value;
        M4ILGetString(value);
        *comment = S(value).substr(0, 60);
        found = true;
        break;
      }
      M4SkipToEOL();
    }
    ImportInputClose();
  }
  close(fd);
  return found;
}

std::vector<std::string> FileListRows(short wn) {
  std::lock_guard<std::mutex> lock(g_lists_mutex);
  auto at = g_lists.find(wn);
  return at == g_lists.end() ? std::vector<std::string>{} : at->second;
}

void ClearFileList(short wn) {
  std::lock_guard<std::mutex> lock(g_lists_mutex);
  g_lists.erase(wn);
}

int AddFolderFiles(short wn, const char* folder, bool flag) {
  std::string dir = folder ? folder : "";
  if (dir.empty() || dir.back() != '/') dir += '/';
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (EndsWithNoCase(e->d_name, ".txt")) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  int added = 0;
  for (const std::string& name : names) {
    if (GetThreadRepCancel()) break;
    const std::string path = dir + name;
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) continue;
    struct tm local{};
    const time_t when = st.st_mtime;
    localtime_r(&when, &local);
    const m4date date{int16_t(local.tm_mday), int16_t(local.tm_mon + 1), int16_t(local.tm_year + 1900), 0};
    unsigned char text[256] = {0};
    DateToStr(&date, text);
    std::string comment;
    (void)SearchForComment(path.c_str(), &comment);
    AddRow(wn, AddImportFileComment(comment, std::string(reinterpret_cast<char*>(text + 1), text[0]), path, name,
                                    flag));
    added++;
  }
  SetThreadRepCancel(0);
  return added;
}

void DispImportFiles(short wn) {
  const bool product = IsQuilo() || IsVantorelProduct();
  hstring resources;
  OSGetResourceFolder(resources);
  std::string root = S(resources);
  if (!root.empty() && root.back() == '/') root.pop_back();
  std::vector<std::string> folders;
  hstring chosen;
  if (glExecType* exec = GetThreadExec()) GetWnVar(wn, hstring().copyc("cdir"), chosen, exec, STYP_STR);
  if (!chosen.empty()) {
    folders.push_back(S(chosen));
    if (product && !root.empty()) folders.push_back(root + "/" + S(chosen));
  } else {
    folders = {"Backup", "Backup2", "Setup", "."};
    if (product && !root.empty()) {
      hstring law;
      VATLawCode(gImpexHooks.vatLaw(), law);
      const std::string base = law.empty() ? root : root + "/" + S(law);
      folders.push_back(base);
      folders.push_back(base + "/Setup");
    }
  }
  for (const std::string& folder : folders) {
    if (GetThreadRepCancel()) break;
    (void)AddFolderFiles(wn, folder.c_str(), false);
  }
}

int DispDemoFiles(short wn) { return AddFolderFiles(wn, "Sample", false); }

void DispQSLFiles(short wn) {
  for (int i = 0; i < SourceFileCount(); i++) {
    std::string path;
    int level = 0;
    if (!SourceFileAt(i, &path, &level) || !EndsWithNoCase(path, ".qsl")) continue;
    AddRow(wn, path);
  }
}

void M4OpenFileDialog(char* path, const char* types, bool restrict) {
  if (!path) return;
  path[0] = 0;
  unsigned char chosen[256] = {0};
  switch (FileDialogAskerNow()) {
    case FileDialogAsker::kPanel:
      if (!OsXM4OpenFileDialog(chosen, restrict && types ? types : "")) chosen[0] = 0;
      break;
    case FileDialogAsker::kWindow: {
      M4SaveFileFields fields;
      fields.f3 = CurrentFolder();
      if (AskInFileWindow("OpenFileWClass", fields)) MakePathWFile(chosen, fields.f3, fields.f1);
      break;
    }
    case FileDialogAsker::kServer:
    case FileDialogAsker::kNobody:
      // Nobody can answer here: nothing is chosen.
      break;
  }
  std::memcpy(path, chosen + 1, chosen[0]);
  path[chosen[0]] = 0;
}

bool OpenAnyFile(char* path) {
  M4OpenFileDialog(path, "", false);
  return path && path[0] != 0;
}

void DoLogText(const char* text, const char* logname) {
  if (!logname || !*logname) return;
  const int fd = open(logname, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  m4date today{};
  GetCurDate(&today);
  short h = 0, m = 0;
  GetCurTime(&h, &m, nullptr, nullptr);
  unsigned char date[256] = {0};
  DateToStr(&today, date);
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d", h, m);
  const std::string line =
      std::string(reinterpret_cast<char*>(date + 1), date[0]) + " " + time + " -- " + (text ? text : "") + "\r";
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

void ImportLog(const char* text) { DoLogText(text, "import.log"); }

void DoTraceStr(const char* text, short) {
  if (text && *text) LogCText(text, kVerbSilent, nullptr);
}

void TraceExp(const void* value, M4Type type, short n) { DoTraceStr(TraceValueText(value, type).c_str(), n); }
