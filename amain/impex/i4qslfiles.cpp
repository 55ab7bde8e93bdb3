#include "impex/i4qslfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "base/hstring.h"
#include "base/m4crash.h"
#include "base/m4baseenv.h"
#include "base/m4langstate.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "vm/q4callstack.h"
#include "accounting/m4textbackup.h"
#include "defs/d8usererr.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "impex/i4import.h"
#include "impex/i4impinput.h"
#include "impex/i4tbimport.h"
#include "impex/i4textout.h"
#include "output/r4media.h"
#include "records/m4record.h"

namespace {

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// A call from the wrong place: the line, the script's call stack and the
// native stack.
void Complain(const std::string& line) {
  Log(line);
  QslCallStack();
  OSBacktrace("script import file off the main thread");
}

// The script's import file: its descriptor (the thread's import file of
// the thread that opened it) and the format state saved at the open. The
// import input itself is process-wide, and BeginImportRun keeps a second
// import out while this one is open.
std::mutex g_importMutex;
int g_importFd = -1;            // GUARDED_BY(g_importMutex)
m4LangState g_savedFormat{};    // GUARDED_BY(g_importMutex)
std::atomic<short> g_savedMedium{0};

// The thread's number and date format, kept while an import file that may
// change it (its own language section) is open, and put back at its end.
void SaveFormat() {
  std::lock_guard<std::mutex> hold(g_importMutex);
  SaveLanguageState(&g_savedFormat);
}

void RestoreFormat() {
  m4LangState format{};
  {
    std::lock_guard<std::mutex> hold(g_importMutex);
    format = g_savedFormat;
  }
  RestoreLanguageState(&format, false);
}

// The thread's export write buffer (10,000 bytes, over a second
// descriptor of the thread's export file, so the two share the file
// position) and the export file a script opened on this thread (closed by
// CloseExportQSLFile).
thread_local ExpFile* exportBuffer = nullptr;
thread_local int t_scriptExport = -1;
// Its name as it was opened.
thread_local std::string t_scriptExportName;

}  // namespace

bool DoOpenImportQSLFile(record& criteria, const hstring& path) {
  const std::string name = Text(path);
  const bool hasMedia = criteria.field_offset("Media") >= 0;
  if (hasMedia) g_savedMedium.store(criteria.get_integer("Media"));
  if (!IsMainThread()) Complain("ERROR: Opening an import file from non-main thread: " + name);
  // Two imports would read over the one shared reader state.
  if (!BeginImportRun(name)) {
    QslCallStack();
    OSBacktrace("second import");
    return false;
  }
  int fd = -1;
  const int status = ImpOpen(path, &fd);
  if (status != 0) {
    EndImportRun();
    Log("import file " + name + " cannot be read: " + std::strerror(status));
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(g_importMutex);
    g_importFd = fd;
  }
  SaveFormat();
  SetThreadImportFile(fd);
  if (hasMedia) criteria.set_integer("Media", kMediaExportFile);
  StartImport();
  return true;
}

void CloseImportFile(record& criteria) {
  if (!IsMainThread()) Complain("ERROR: Closing an import file from non-main thread");
  const int fd = GetThreadImportFile();
  {
    std::lock_guard<std::mutex> hold(g_importMutex);
    if (fd < 0 || fd != g_importFd) return;
    g_importFd = -1;
  }
  ImportInputClose();
  close(fd);
  SetThreadImportFile(-1);
  hstring importName;
  if (criteria.field_offset("repname") >= 0) criteria.get_string("repname", importName);
  EndImport(importName, true);
  RestoreFormat();
  EndImportRun();
}

short ScriptImportSavedMedium() { return g_savedMedium.load(); }

void SetupExportBuffers() {
  if (ExpFile* old = exportBuffer) {
    // What the old buffer holds is written out, not dropped with it.
    exportBuffer = nullptr;
    (void)ExpBufFlush(old);
    const int error = old->error;
    if (!DisposeExpFile(old))
      Log(std::string("export buffer: writing what it held failed: ") + std::strerror(error ? error : EIO));
  }
  const int file = GetThreadExportFile();
  if (file < 0) return;
  const int own = fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    Log(std::string("export buffer not set up: ") + std::strerror(errno));
    SelectExpFile(nullptr);
    return;
  }
  exportBuffer = NewExpFile(own);
  SelectExpFile(exportBuffer);
}

bool DoOpenExportQSLFile(const hstring& path, bool append) {
  const std::string name = Text(path);
  const int fd = name.empty() ? -1 : F4OpenRegular(name.c_str(), O_RDWR | O_CREAT);
  if (fd < 0) {
    const std::string reason = std::strerror(name.empty() ? ENOENT : errno);
    Log("export file " + name + " cannot be opened: " + reason);
    // A backup the person chose a file for is told why none is written:
    // the log alone would leave him believing he has one.
    if (BackupAskedHere()) Error1(kBackupNotWrittenMessage, (name + ": " + reason).c_str());
    return false;
  }
  if (t_scriptExport >= 0) (void)CloseExportQSLFile();
  SetThreadExportFile(fd);
  t_scriptExport = fd;
  t_scriptExportName = name;
  SetMedia(kMediaExportFile);
  if (append && lseek(fd, 0, SEEK_END) < 0) Log("export file " + name + ": " + std::strerror(errno));
  SetupExportBuffers();
  return true;
}

std::string ScriptExportFileName() {
  return t_scriptExport >= 0 && GetThreadExportFile() == t_scriptExport ? t_scriptExportName : std::string();
}

bool BackupAskedHere() {
  if (!IsMainThread() || UnattendedRun() || (gbasep && gbasep->cmd.server)) return false;
  const record* criteria = ThreadReportCriteria();
  if (!criteria || criteria->field_offset("repname") < 0) return false;
  hstring name;
  criteria->get_string("repname", name);
  return IsTextBackupExport(name);
}

bool CloseExportQSLFile() {
  bool ok = true;
  int error = 0;
  if (ExpFile* buffer = exportBuffer) {
    exportBuffer = nullptr;
    ok = ExpBufFlush(buffer);
    error = buffer->error;
    if (!DisposeExpFile(buffer) && ok) {
      ok = false;
      error = errno;
    }
  }
  if (t_scriptExport >= 0) {
    if (GetThreadExportFile() == t_scriptExport) SetThreadExportFile(-1);
    if (close(t_scriptExport) != 0 && ok) {
      ok = false;
      error = errno;
    }
    t_scriptExport = -1;
    t_scriptExportName.clear();
  }
  if (!ok) Log(std::string("export file not written whole: ") + std::strerror(error ? error : EIO));
  return ok;
}
