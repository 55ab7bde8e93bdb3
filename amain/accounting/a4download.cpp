#include "accounting/a4download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/m4thread.h"
#include "records/m4companies.h"
#include "files/f4log.h"
#include "impex/i4transfile.h"
#include "server/s4transfer_int.h"

namespace {

// Each "/" or "\" after the first character and before the last ends a
// folder name; the text before it is made a folder.
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i + 1 < path.size(); i++) {
    if (path[i] == '/' || path[i] == '\\') (void)mkdir(path.substr(0, i).c_str(), 0755);
  }
}

bool CopyLocally(const std::string& source, const std::string& target) {
  const char* why = nullptr;
  if (!transfer::ServerPathOk(source, true, &why)) {
    transfer::Refuse(why, source);
    return false;
  }
  std::error_code ec;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    const std::string line = "Download of " + source + " failed: " + ec.message();
    LogCText(line.c_str(), kVerbSilent, nullptr);
    (void)unlink(target.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool QSLDownloadFile(const std::string& source, const std::string& target, bool binary) {
  if (target.empty()) return false;
  (void)unlink(target.c_str());
  MakeFolders(target);
  if (CompanyProgMode(GetThreadCompno(), false) != 3) return CopyLocally(source, target);
  const int started = binary ? GetTransFileStartBin(target, source) : GetTransFile(target, source, false);
  if (started != 0) {
    const std::string line = "Download of " + source + " refused by the server";
    LogCText(line.c_str(), kVerbSilent, nullptr);
    return false;
  }
  while (!GetTransFileSeg(source, binary)) {
  }
  return access(target.c_str(), R_OK) == 0;
}
