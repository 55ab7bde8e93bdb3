// A fuzz target's own database: a fresh folder under /tmp made the working
// folder (removed with the run, with whatever the target wrote there) and
// a new database in it, with damage counted and logged, never the stop;
// company 1 local and the thread's.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/m4thread.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "records/m4companies.h"

// folderTemplate: a writable "/tmp/...-XXXXXX" that lives as long as the
// run (mkdtemp fills it in).
inline void FuzzOpenTempDatabase(char* folderTemplate) {
  D4Engine& e = D4E();
  e.rawExportDone = 1;
  e.disableFreeSpaceCheck = true;
  e.crashOnDamage = false;
  if (!mkdtemp(folderTemplate)) abort();
  static const char* folder = nullptr;
  folder = folderTemplate;
  std::atexit([] {
    // A program thread may still be removing a file of its own there as
    // the run ends: an entry gone meanwhile is no fault, and a second pass
    // takes what is left.
    std::error_code ignored;
    for (int pass = 0; pass < 2 && std::filesystem::remove_all(folder, ignored) == std::uintmax_t(-1); pass++) {
    }
  });
  if (chdir(folderTemplate) != 0) abort();
  std::string path = std::string(folderTemplate) + "/FUZZ.QDB";
  unsigned char p[256];
  p[0] = uint8_t(path.size());
  path.copy(reinterpret_cast<char*>(p + 1), path.size());
  D4DBInit(4'000'000);
  if (D4SegmentCreate(p, e.MasterDVp) != 1) abort();
  SetCompanyProgMode(1, 0);
  SetThreadCompno(1);
}
