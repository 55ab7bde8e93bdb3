#include "platform/osfolders.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "files/f4filesenv.h"
#include "files/f4folder.h"
#include "platform/osfiles.h"

namespace {

char g_chosenDataFolder[256];  // empty: none chosen
int g_newLayout = -1;          // -1: not asked yet
bool (*g_isToolProduct)() = nullptr;  // the records layer's answer

void copy_limited(char* dst, const char* src) { snprintf(dst, 256, "%s", src ? src : ""); }

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The folder for data of a program installed for the whole system.
void user_data_folder(hstring& out) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    out.copyc(xdg);
  } else {
    const char* home = std::getenv("HOME");
    out.copyc(home && home[0] ? home : "/tmp").catc("/.local/share");
  }
  out.catc("/").catc(kBundleName);
}

void cut_at_last_slash(hstring& path) {
  for (int i = path.length() - 1; i >= 0; i--) {
    if (path.char_at(i) == '/') {
      path.left(i, path);
      return;
    }
  }
}

}  // namespace

void DoGetAppBundlePath() {
  char exe[PATH_MAX];
  if (!OSExecutablePath(exe)) return;
  hstring installed;
  if (IsTranslocatedURL(exe, &installed)) gfilesp->bundlePath = installed;
  else gfilesp->bundlePath.copyc(exe);
}

bool IsTranslocatedURL(const char*, hstring*) { return false; }

void OSSetStartupDir(const char* programPath) {
  hstring path;
  if (programPath && programPath[0] == '/') {
    path.copyc(programPath);
  } else if (programPath && std::strchr(programPath, '/')) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) path.copyc(cwd).catc("/");
    path.catc(programPath);
  } else {
    // Found through the search path: its own path tells where it is.
    DoGetAppBundlePath();
    path = gfilesp->bundlePath;
  }
  // The executable stands directly in the folder that holds it.
  cut_at_last_slash(path);
  path.topstr(reinterpret_cast<char*>(gfilesp->startupFolder), 255);
  DoGetAppBundlePath();
}

void OSGetAppBundlePath(hstring& out) { out = gfilesp->bundlePath; }

void OSGetProgramFolder(hstring& out) {
  out = gfilesp->bundlePath;
  cut_at_last_slash(out);
}

void GetAppFolder(hstring& out) {
  OSGetProgramFolder(out);
  out.catc("/");
}

void GetCurBackupFolder(hstring& out) {
  out.copyp(reinterpret_cast<const char*>(gfilesp->startupFolder)).catc("/Backup");
}

void OSGetFrameworksFolder(hstring& out) {
  GetAppFolder(out);
  out.catc("lib");
}

bool NewPackageLayout() {
  if (g_newLayout < 0) {
    hstring qob;
    OSGetResourceFolder(qob);
    qob.catc("qob");
    g_newLayout = M4IsDir(qob) ? 1 : 0;
  }
  return g_newLayout == 1;
}

void OSResetPackageLayout() { g_newLayout = -1; }

bool ShouldCopyQobsToDataFolder() { return NewPackageLayout() && !gbasep->cmd.ownQobFolder; }

void SetToolProductTest(bool (*isToolProduct)()) { g_isToolProduct = isToolProduct; }

void OSSetChosenDataFolder(const char* folder) {
  copy_limited(g_chosenDataFolder, folder);
  size_t n = std::strlen(g_chosenDataFolder);
  if (n > 0 && n < 255 && g_chosenDataFolder[n - 1] != '/') std::strcat(g_chosenDataFolder, "/");
}

const char* OSChosenDataFolder() { return g_chosenDataFolder; }

void DefaultDatabaseFolder(char* path, bool toolFlag) {
  hstring folder;
  if (NewPackageLayout()) {
    char program[256];
    gfilesp->bundlePath.tocstr(program, 255);
    if (starts_with(program, "/usr/") || starts_with(program, "/opt/")) {
      user_data_folder(folder);
    } else {
      OSGetProgramFolder(folder);
    }
    folder.catc("/").catc(kBundleName).catc(".qdf/");
  } else if (toolFlag && g_isToolProduct && g_isToolProduct()) {
    user_data_folder(folder);
    folder.catc("/Quilo.qdf/");
  } else {
    GetAppFolder(folder);
  }
  folder.tocstr(path, 255);
}

bool OSSetWorkDirectory() {
  char path[256];
  if (g_chosenDataFolder[0]) {
    copy_limited(path, g_chosenDataFolder);
  } else {
    DefaultDatabaseFolder(path, false);
  }
  copy_limited(gfilesp->workFolder, path);
  return chdir(gfilesp->workFolder) == 0;
}

void OSSetDefaultWorkDirectory() {
  char path[256];
  DefaultDatabaseFolder(path, false);
  copy_limited(gfilesp->workFolder, path);
}

bool OSCreateWorkDirectory() {
  // The work folder ends with '/': every component of it is created.
  F4CreateDirHierarchyC(gfilesp->workFolder);
  return OSSetWorkDirectory();
}

void OSSetQobDir() {
  bool newLayout = NewPackageLayout();
  if (newLayout && gbasep->cmd.ownQobFolder) return;  // --qobfolder wins
  if (!newLayout && !gfilesp->qobFolder.empty()) return;
  hstring base;
  if (newLayout) {
    if (ShouldCopyQobsToDataFolder()) {
      base.copyc(gfilesp->workFolder);
    } else {
      OSGetResourceFolder(base);
    }
  }
  gfilesp->qobFolder = base;
  gfilesp->qobFolder.catc("qob/");
}

void OSGetParametersTxtPath(char* name) {
  char file[256];
  copy_limited(file, name);
  char folder[256];
  if (g_chosenDataFolder[0]) {
    copy_limited(folder, g_chosenDataFolder);
  } else {
    DefaultDatabaseFolder(folder, false);
  }
  hstring path;
  path.copyc(folder).catc(file);
  path.tocstr(name, 255);
  if (F4FileExistsC(name)) return;
  hstring resources;
  OSGetResourceFolder(resources);
  resources.catc(file);
  resources.tocstr(name, 255);
}
