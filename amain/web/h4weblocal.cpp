#include "web/h4weblocal.h"

#include <sys/stat.h>

#include "users/m4session.h"

namespace {

bool IsLocalFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A request path that may be looked up: relative, not empty, without a
// ".." component (every result stays inside the web folders).
bool WebPathOk(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string GetWebLocalFileName(const std::string& path, bool installRules) {
  (void)installRules;  // no install rules here
  if (!WebPathOk(path)) return std::string();
  for (const char* folder : {"webcust/", "web/", "updateclients/"}) {
    const std::string candidate = folder + path;
    if (IsLocalFile(candidate)) return candidate;
  }
  if (StartsWith(path, "clients/")) {
    std::string rest = path.substr(8);
    // The family's own client package is the macOS one.
    if (rest == "quilo.qa") rest = "macosx.qa";
    const std::string candidate = "updateclients/" + rest;
    if (IsLocalFile(candidate)) return candidate;
  }
  const std::string download = StartsWith(path, "downloadupdateclients/") ? path : "downloadupdateclients/" + path;
  if (IsLocalFile(download)) return download;
  return std::string();
}

void FixupQAPath(std::string* path, m4_slot_id slot) {
  if (!IsLocalFile(*path)) {
    const std::string local = GetWebLocalFileName(*path, false);
    if (!local.empty()) *path = local;
  }
  if (slot < 0) return;
  const std::string base = SlotBaseQa(slot);
  const std::string filtered = SlotFilteredQa(slot);
  if (!base.empty() && base == *path && !filtered.empty()) *path = filtered;
}
