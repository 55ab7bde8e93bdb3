#include "impex/i4runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "base/hstring.h"
#include "files/f4log.h"
#include "impex/i4import.h"

namespace {

std::mutex g_mutex;
std::vector<ExportRun> g_exports;
int32_t g_importEnd = 0;

}  // namespace

bool DoServerImport(const std::string& importName, const std::string& path, bool flag) {
  hstring file;
  file.copyc(path.c_str());
  return Do2Import(importName, file, false, flag);
}

int16_t Do4Import(const std::string&, bool) { return 0; }

void SetImportEOF(int32_t position) { g_importEnd = position; }

int16_t DoExport2(const std::string& exportName, const std::string& path, bool) {
  mkdir(kExportFolder, 0755);
  // O_NOFOLLOW: an export never writes through a link planted in the folder.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogCText(("export: cannot create " + path).c_str(), kVerbSilent, nullptr);
    return 0;
  }
  close(fd);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_exports.size() >= 100) g_exports.erase(g_exports.begin());
  g_exports.push_back({exportName, path});
  return 0;
}

std::vector<ExportRun> ExportRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_exports;
}

void ClearExportRuns() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_exports.clear();
}

void Do_GetRecordImage(FileDesc2*, int32_t, handle_dummy_struct** image, int16_t* kind) {
  *image = nullptr;
  *kind = 0;
}
