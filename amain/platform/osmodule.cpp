#include "platform/osmodule.h"

#include <dlfcn.h>
#include <limits.h>

#include <cstring>

#include "platform/osfiles.h"

void* OSModuleEntryIn(const std::string& folder, const char* file, const char* entry, std::string* why) {
  if (folder.empty() || folder[0] != '/') {
    if (why) *why = "no folder";
    return nullptr;
  }
  // A path with a slash: the loader looks nowhere else.
  const std::string path = folder + "/" + file;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    if (why) *why = reason ? reason : path + ": not loaded";
    return nullptr;
  }
  void* found = dlsym(handle, entry);
  if (!found && why) *why = path + ": no entry point " + entry;
  return found;
}

std::string OSExecutableFolder() {
  char exe[PATH_MAX];
  if (!OSExecutablePath(exe)) return {};
  char* slash = std::strrchr(exe, '/');
  if (!slash || slash == exe) return {};
  *slash = 0;
  return exe;
}

void* OSModuleEntry(const char* file, const char* entry, const std::string& buildFolder, std::string* why) {
  std::string ownWhy;
  const std::string own = OSExecutableFolder();
  if (void* found = OSModuleEntryIn(own, file, entry, &ownWhy)) return found;
  if (!buildFolder.empty() && buildFolder != own) {
    std::string buildWhy;
    if (void* found = OSModuleEntryIn(buildFolder, file, entry, &buildWhy)) return found;
    ownWhy += "; " + buildWhy;
  }
  if (why) *why = ownWhy;
  return nullptr;
}
