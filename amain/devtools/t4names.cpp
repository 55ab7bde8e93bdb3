#include "devtools/t4names.h"

#include "records/m4progtype.h"

namespace {

const char* const kDeviceTypes[] = {
    "computer",   "nokia_s80",     "windows_ce", "nokia_s90", "nokia_s60",  "nokia_s60ss",
    "nokia_e90",  "iPhone",        "bPadCE",     "windows_ce_ls", "iPad",   "nokia_sym3",
    "android",    "android_tab",   "Windows8Tab",
};
constexpr int kDeviceTypeCount = int(sizeof kDeviceTypes / sizeof kDeviceTypes[0]);
constexpr int kLastProgramType = 73;

}  // namespace

const char* DeviceTypeName(int type) {
  return type >= 0 && type < kDeviceTypeCount ? kDeviceTypes[type] : "unknown";
}

const char* ProgramTypeName(int type) {
  // One buffer per thread: the name stays valid until the thread's next call.
  thread_local char name[64];
  if (type < 0 || type > kLastProgramType) return "unknown";
  ProgramShortName(type, name);
  return name[0] ? name : "unknown";
}
