#include "platform/ossystem.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4datetypes.h"
#include "base/m4log.h"
#include "engine/d4damage.h"
#include "lists/u4strlist.h"
#include "records/m4setvalues.h"
#include "sync/y4jobs.h"
#include "startup/m4global.h"
#include "platform/osdefaults.h"
#include "platform/osdialogs.h"

namespace {

uint32_t g_version = 0;
int g_darkMode = 0;
void (*g_applyAppearance)(bool dark) = nullptr;

const char kCorrupt[] = "*** corrupt utf-8 data ***";

std::string checked(const char* bytes, size_t length) {
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  if (OSValidUtf8(text)) return text;
  LogCText(kCorrupt, kVerbSilent, nullptr);
  DumpRAM(text.data(), int(std::min<size_t>(text.size(), 4096)));
  return kCorrupt;
}

}  // namespace

bool OSValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + size_t(n) >= s.size()) return false;
    uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1fu) : n == 2 ? (c & 0x0fu) : (c & 0x07u);
    for (int k = 1; k <= n; k++) {
      const unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3fu);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += size_t(n) + 1;
  }
  return true;
}

void InitMachine() { g_version = kOSVersionGate; }

uint32_t OSVersionNumber() { return g_version ? g_version : kOSVersionGate; }

void OSOperatingSystem(char* out, int room) {
  if (!out || room <= 0) return;
  utsname name{};
  std::string text = "Linux ";
  if (uname(&name) == 0) text += name.release;
  const size_t have = strnlen(out, size_t(room));
  if (have >= size_t(room) - 1) return;
  std::snprintf(out + have, size_t(room) - have, "%s", text.c_str());
}

void OSSetDarkMode(int darkMode) { g_darkMode = darkMode; }
bool OSDarkModeOn() { return g_darkMode != 0; }
void OSSetAppearanceApplier(void (*apply)(bool dark)) { g_applyAppearance = apply; }
void UpdateDarkModeSetting() {
  if (g_applyAppearance) g_applyAppearance(OSDarkModeOn());
}

void OSPostOpenLocalDB() {
  if (ggp && ggp->sw.badge.length() > 0) {
    unlink("EnBadge");
    std::ofstream marker("EnBadge", std::ios::binary);
    marker.write(ggp->sw.badge.data(), ggp->sw.badge.length());
  }
  UpdateDarkModeSetting();
}

int DoKeyDowns() {
  MissingStub("DoKeyDowns");
  return 1;
}

void OSGetDefaultCountries(std::string& out) {
  out.clear();
  const std::string all = OSDefaultCountries();
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    std::string item = all.substr(start, comma - start);
    if (!item.empty()) out += (out.empty() ? "" : ",") + item;
    start = comma + 1;
  }
}

int64_t LocalFreeDiskSpace() {
  struct statvfs fs {};
  if (statvfs(".", &fs) != 0) return 0;
  return int64_t((uint64_t(fs.f_bavail) * fs.f_frsize) >> 10);
}

time_t M4DateToNSDate(const m4date& date, const M4TimeRec* time) {
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  if (time) {
    tm.tm_hour = time->hour;
    tm.tm_min = time->minute;
    tm.tm_sec = time->second;
  }
  tm.tm_isdst = -1;
  return mktime(&tm);
}

void NSDateToM4Date(time_t when, m4date* date, M4TimeRec* time) {
  std::tm tm{};
  localtime_r(&when, &tm);
  if (date) *date = m4date{int16_t(tm.tm_mday), int16_t(tm.tm_mon + 1), int16_t(tm.tm_year + 1900), 0};
  if (time) *time = M4TimeRec{int8_t(tm.tm_hour), int8_t(tm.tm_min), int8_t(tm.tm_sec), 0};
}

std::string getnsstrc(const char* text) { return checked(text, text ? std::strlen(text) : 0); }
std::string getcfstrc(const char* text) { return getnsstrc(text); }
std::string getcfstrp(const unsigned char* text) {
  return text ? checked(reinterpret_cast<const char*>(text + 1), text[0]) : std::string();
}

void StringFromCFStr(const std::string* text, hstring& out) {
  out.copyc("");
  if (text && OSValidUtf8(*text)) out.copy_data(text->data(), int(text->size()));
}

void CFStrToPStr(const std::string* text, unsigned char* out) {
  out[0] = 0;
  if (!text) return;
  size_t n = std::min<size_t>(text->size(), 254);
  // Never end inside a character.
  while (n > 0 && n < text->size() && (static_cast<unsigned char>((*text)[n]) & 0xc0) == 0x80) n--;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text->data(), n);
}

void* HandToM4Hand(const void* bytes, size_t size) {
  void* copy = std::malloc(size ? size : 1);
  if (copy && size) std::memcpy(copy, bytes, size);
  return copy;
}

std::string CFSetStr(int n) {
  hstring text;
  USetStr(text, n);
  return getcfstrc(std::string(text.data() ? text.data() : "", size_t(text.length())).c_str());
}

int GetSelectedJob(int window) {
  const int selected = SelList(window);
  if (selected < 0) return -1;
  const std::vector<JobStatusRow> rows = DoCreateStatusRows();
  if (size_t(selected) >= rows.size()) return -1;
  const JobStatusRow& row = rows[size_t(selected)];
  return row.type == 1 || row.type == 2 ? row.serial : -1;
}
