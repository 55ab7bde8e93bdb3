#include "files/f4backupclean.h"

#include <algorithm>
#include <cstdio>

#include "base/m4baseenv.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "base/hstring.h"
#include "values/m4date.h"

namespace {

BackupRetentionLoader gLoader = nullptr;

m4date date_of(const DateM4TimeRec& dt) { return m4date{dt.day, dt.month, dt.year, 0}; }

int32_t day_number(const m4date& date) {
  int32_t days = 0;
  DateM42Days(&date, &days);
  return days;
}

}  // namespace

void SetBackupRetentionLoader(BackupRetentionLoader loader) { gLoader = loader; }

bool GetFileArr(const hstring& folder, std::vector<file_entry>& files) {
  files.clear();
  void* dir = M4OpenDir(folder);
  if (!dir) return false;
  hstring name;
  while (M4GetNextFromDir(dir, name, false)) {
    if (name.eqc(".DS_Store")) continue;
    file_entry entry;
    entry.path = folder;
    entry.path.add_trailing_if_missing('/');
    entry.path.cat(name);
    if (M4IsDir(entry.path)) continue;
    m4date date{};
    if (!GetFileChangedDate(entry.path, &date, &entry.modified)) continue;
    files.push_back(entry);
  }
  M4CloseDir(dir);
  return !files.empty();
}

void CleanFilesFromFolder(const hstring& folder, int daysDaily, int weeksWeekly, int yearsMonthly) {
  if (daysDaily < 0 || weeksWeekly < 0 || yearsMonthly < 0) {
    char line[160];
    snprintf(line, sizeof line, "Backup folder thinning skipped: negative retention counts %d, %d, %d", daysDaily,
             weeksWeekly, yearsMonthly);
    LogCText(line, kVerbSilent, nullptr);
    return;
  }
  if (daysDaily + weeksWeekly + yearsMonthly == 0 || folder.empty()) return;
  DateM4TimeRec now{};
  GetCurrentDateTime(&now);
  m4date today = date_of(now);
  int32_t todayDays = day_number(today);
  int32_t todayWeek = todayDays / 7;
  std::vector<file_entry> files;
  if (!GetFileArr(folder, files)) return;
  std::sort(files.begin(), files.end(),
            [](const file_entry& a, const file_entry& b) { return DateTimeComp(&a.modified, &b.modified) > 0; });
  int32_t previousWeek = 0;
  int previousYear = 0;
  for (const file_entry& f : files) {
    m4date date = date_of(f.modified);
    int32_t week = day_number(date) / 7;
    int year = date.year;
    int slash = -1;
    for (int i = 0; i < f.path.length(); i++)
      if (f.path.data()[i] == '/') slash = i;
    hstring name;
    f.path.right(f.path.length() - slash - 1, name);
    // Other files stay and take no place in the tiers: a newer one of
    // another name must not count as the newest backup of its week or year.
    if (!IsTimedBackupName(name)) continue;
    m4date until{};
    AddDate(&date, daysDaily, &until);
    bool keep = DateComp(&until, &today) > 0;
    if (!keep) keep = week != previousWeek && todayWeek - week <= weeksWeekly;
    if (!keep) keep = year != previousYear && today.year - year <= yearsMonthly;
    if (!keep) (void)F4Delete(f.path);
    previousWeek = week;
    previousYear = year;
  }
}

void DoCleanBackupFolder() {
  BackupRetention counts;
  if (gLoader) (void)gLoader(&counts);
  CleanFilesFromFolder(gbasep->cmd.timedBackupDir, counts.daysDaily, counts.weeksWeekly, counts.yearsMonthly);
}

bool IsTimedBackupName(const hstring& name) {
  if (name.length() != 12) return false;
  const char* p = name.data();
  if ((p[0] != 'T' && p[0] != 't') || (p[1] != 'B' && p[1] != 'b')) return false;
  for (int i = 2; i < 8; i++)
    if (p[i] < '0' || p[i] > '9') return false;
  return name.right(4).ueqc(".TXT");
}
