// Thinning of the timed-backup folder by age in three tiers: every backup
// of the last D days, the newest of each week for W weeks, the newest of
// each calendar year for M years; the other timed backups ("TB" YYMMDD
// ".TXT") are deleted. Other files and folders are never touched.
#pragma once

#include <vector>

#include "base/hstring.h"
#include "values/m4date.h"

struct file_entry {
  hstring path;             // folder, '/', file name
  DateM4TimeRec modified;   // local modification date and time
};

// The counts of "BackupSettingsBlock" ("DaysToKeepDaily",
// "WeeksToKeepWeekly", "MonthsToKeepMonthly"). Until settings blocks can be
// read a loader fills them; without one all three are 0 (nothing thinned).
struct BackupRetention {
  int daysDaily = 0;
  int weeksWeekly = 0;
  int yearsMonthly = 0;
};
using BackupRetentionLoader = bool (*)(BackupRetention* out);
void SetBackupRetentionLoader(BackupRetentionLoader loader);

// Lists the files of the folder (hidden names, ".DS_Store" and folders
// left out) with their modification times; false when none was found or
// the folder cannot be listed.
bool GetFileArr(const hstring& folder, std::vector<file_entry>& files);
// Applies the retention rule to the timed backups of the folder. A
// negative count deletes nothing (logged); all counts 0 or an empty folder
// name do nothing.
void CleanFilesFromFolder(const hstring& folder, int daysDaily, int weeksWeekly, int yearsMonthly);
// The rule with the settings' counts on the timed-backup folder
// (--timed-backup-dir).
void DoCleanBackupFolder();

// "TB", six digits and ".TXT", in any case.
bool IsTimedBackupName(const hstring& name);
