#include "impex/i4export.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4time.h"
#include "impex/i4regexport.h"

void LogDetailedExport() { LogRegisterExports(); }

void InstallExportLogHook() { SetEndJobTimerHook(LogDetailedExport); }

void MakePathWFile(unsigned char* out, const hstring& folder, const hstring& name) {
  out[0] = 0;
  if (name.empty()) return;
  int folderLength = folder.length();
  bool slash = folderLength > 0 && folder.data()[folderLength - 1] != '/';
  int total = folderLength + (slash ? 1 : 0) + name.length();
  if (total > 255) return;
  unsigned char* at = out + 1;
  if (folderLength > 0) std::memcpy(at, folder.data(), size_t(folderLength));
  at += folderLength;
  if (slash) *at++ = '/';
  std::memcpy(at, name.data(), size_t(name.length()));
  out[0] = static_cast<unsigned char>(total);
}
