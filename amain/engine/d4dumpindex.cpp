#include "engine/d4dumpindex.h"

#include <string>

#include "base/m4baseenv.h"
#include "engine/d4desc.h"
#include "engine/d4hooks.h"
#include "engine/d4ixdump.h"
#include "engine/d4key.h"
#include "files/f4log.h"

namespace {

void Log(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

}  // namespace

bool D4DumpIndex(const char* registerName, const char* keyName, int company) {
  const std::string what =
      std::string(keyName) + " of vc " + registerName + " in company " + std::to_string(company);
  if (gbasep->cmd.noIndexDumps) {
    Log("skipping sump of index " + what);
    return true;
  }
  Log("trying to dump index " + what);
  FileDesc2* fd = gEngineHooks.registerByName(registerName);
  if (!fd) return false;
  KeyDesc* kd = nullptr;
  if (!GetCurKeyKdp(fd, keyName, &kd, false, false) || !kd) return false;
  unsigned char full[256];
  if (!GetFullKey(fd, kd->name, full, company)) return false;
  D4PrintIndex(fd, full, company, kd);
  return true;
}
