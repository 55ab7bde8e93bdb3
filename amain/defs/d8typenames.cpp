#include "defs/d8typenames.h"

#include "defs/d8progtype.h"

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
  if (unsigned(type) > unsigned(kLastProgramType)) return "unknown";
  const char* name = ProgramShortNameText(type);
  return name[0] ? name : "unknown";
}
