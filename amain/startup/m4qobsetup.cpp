#include "startup/m4qobsetup.h"

#include <cstdio>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "startup/m4global.h"
#include "defs/d8lang.h"
#include "startup/m4stages.h"
#include "defs/d8version.h"
#include "platform/osfiles.h"
#include "platform/osfolders.h"

namespace {

// A folder path without its trailing separators.
hstring without_slash(const hstring& path) {
  int n = path.length();
  while (n > 1 && path.char_at(n - 1) == '/') n--;
  return path.left(n);
}

}  // namespace

void KeepQobFolderFile(const hstring& folder, const char* name, bool restore) {
  hstring kept;
  kept.copyc("tmp/").catc(name);
  hstring original = folder;
  original.catc(name);
  if (restore) {
    if (F4FileExists(kept)) F4Copy(kept, original, F4COPY_TRUNCATE);
    return;
  }
  // A copy left by an earlier start must not come back in place of a file
  // that is gone since.
  F4Delete(kept);
  F4CreateCDir("tmp");
  F4Copy(original, kept, F4COPY_TRUNCATE);
}

void CopyQobFolder(bool workFolderExisted) {
  if (!ShouldCopyQobsToDataFolder()) return;
  uint64_t start = MillisecondsSinceStart();
  const hstring& destination = ggp->qobFolder;
  hstring marker = destination;
  marker.catc("qdf.copied.").catlong(kBuildNumber);
  if (F4FileExists(marker)) return;
  if (!workFolderExisted) OSCreateWorkDirectory();

  hstring source;
  OSGetResourceFolder(source);
  source.catc("qob/");
  if (without_slash(source).cmp(without_slash(destination)) == 0) return;

  KeepQobFolderFile(destination, "serverip.dat", false);
  KeepQobFolderFile(destination, "clientfiles.dat", false);
  F4DeleteRecursive(without_slash(destination));
  F4Copy(without_slash(source), without_slash(destination), 0);
  F4CreateDirHierarchy(marker);
  int file = F4Open(marker, F4FILE_READ | F4FILE_WRITE | F4FILE_CREATE | F4FILE_TRUNCATE);
  if (F4IsValid(file)) F4Close(file);
  KeepQobFolderFile(destination, "serverip.dat", true);
  KeepQobFolderFile(destination, "clientfiles.dat", true);

  uint64_t ms = MillisecondsSinceStart() - start;
  if (ms > 1000 && IsMainThread()) {
    char line[96];
    snprintf(line, sizeof line, "TIMINGS: CopyQobFolder took %d.%d seconds", int(ms / 1000), int(ms / 100 % 10));
    LogCText(line, kVerbDebugDetailed, nullptr);
  }
}

bool TestQDBFolderWrite(bool showError) {
  int file = F4OpenC("writetest.tmp", F4FILE_READ | F4FILE_WRITE | F4FILE_CREATE | F4FILE_TRUNCATE);
  if (F4IsValid(file)) F4Close(file);
  if (F4FileExistsC("writetest.tmp")) {
    F4DeleteC("writetest.tmp");
    return true;
  }
  if (showError) {
    hstring text;
    UIText(text, 23110, "The data folder cannot be written to.");
    unsigned char ptext[256];
    text.topstr(reinterpret_cast<char*>(ptext), 255);
    ErrorStr(ptext);
  }
  return false;
}
