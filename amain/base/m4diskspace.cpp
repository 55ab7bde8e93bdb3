#include "base/m4diskspace.h"

#include <sys/statvfs.h>

#include <string>

#include "base/hstring.h"

bool GetDiskSpace64(const hstring& path, uint64_t* availableKiB, uint64_t* totalKiB) {
  *availableKiB = 0;
  *totalKiB = 0;
  const std::string p(path.data() ? path.data() : "", size_t(path.length()));
  struct statvfs fs;
  if (statvfs(p.empty() ? "." : p.c_str(), &fs) != 0) return false;
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  *availableKiB = uint64_t(fs.f_bavail) * unit / 1024;
  *totalKiB = uint64_t(fs.f_blocks) * unit / 1024;
  return true;
}
