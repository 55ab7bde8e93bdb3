// Thinning the timed-backup folder by age, on files with set modification
// times.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "files/f4backupclean.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

struct Dated {
  std::string name;
  int daysAgo;
};

// Creates the files in a fresh folder with their times set so many days
// back (at noon local time), thins the folder and returns what is left.
std::set<std::string> Thin(const std::vector<Dated>& files, int days, int weeks, int years, TempFolder& dir) {
  time_t now = time(nullptr);
  for (const Dated& f : files) {
    std::string path = dir.file(f.name);
    std::ofstream(path) << "en=2\rtb\r";
    tm local{};
    time_t t = now - time_t(f.daysAgo) * 86400;
    localtime_r(&t, &local);
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    timeval times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    utimes(path.c_str(), times);
  }
  fs::create_directory(dir.file("TB990101.TXT.dir"));
  hstring folder;
  folder.copyc(dir.path().c_str());
  CleanFilesFromFolder(folder, days, weeks, years);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
  return left;
}

// Today's date at noon, local time.
tm TodayAtNoon() {
  time_t now = time(nullptr);
  tm today{};
  localtime_r(&now, &today);
  today.tm_hour = 12;
  today.tm_min = today.tm_sec = 0;
  today.tm_isdst = -1;
  return today;
}

TEST(BackupFolderThinning, TiersKeepDaysWeeksAndYears) {
  {
    TempFolder dir;
    auto left = Thin({{"TB000007.TXT", 7}, {"TB000006.TXT", 6}, {"TB000000.TXT", 0}, {"TB00000F.TXT", -3}}, 7, 0, 0,
                     dir);
    // 7 days ago goes; 6 days ago, today and a date in the future stay. The
    // name with a letter is no timed backup and is never touched.
    EXPECT_EQ(left.count("TB000007.TXT"), 0u);
    EXPECT_EQ(left.count("TB000006.TXT"), 1u);
    EXPECT_EQ(left.count("TB000000.TXT"), 1u);
    EXPECT_EQ(left.count("TB00000F.TXT"), 1u);
  }
  {
    TempFolder dir;
    // Weeks count from the day numbers' epoch (1 January 1980 is day 1):
    // two files in one week two weeks back, the newer stays.
    tm epoch{};
    epoch.tm_year = 80;
    epoch.tm_mday = 1;
    epoch.tm_hour = 12;
    epoch.tm_isdst = -1;
    tm today = TodayAtNoon();
    int dayNumber = int((mktime(&today) - mktime(&epoch) + 43200) / 86400) + 1;
    int weekStart = (dayNumber / 7 - 2) * 7;
    auto left = Thin({{"TB000001.TXT", dayNumber - weekStart - 1}, {"TB000002.TXT", dayNumber - weekStart},
                      {"TB000003.TXT", 100}},
                     0, 4, 0, dir);
    EXPECT_EQ(left.count("TB000001.TXT"), 1u);
    EXPECT_EQ(left.count("TB000002.TXT"), 0u);
    EXPECT_EQ(left.count("TB000003.TXT"), 0u);
  }
  {
    TempFolder dir;
    // Years count by the calendar: today, and the first of July of last
    // year, of two and of three years back (day counts of 366 or 731 would
    // reach a year further back on the first days of January).
    tm today = TodayAtNoon();
    const time_t noon = mktime(&today);
    auto julyOf = [&](int yearsBack) {
      tm july{};
      july.tm_year = today.tm_year - yearsBack;
      july.tm_mon = 6;
      july.tm_mday = 1;
      july.tm_hour = 12;
      july.tm_isdst = -1;
      return int((noon - mktime(&july) + 43200) / 86400);
    };
    auto left = Thin({{"TB000010.TXT", 0}, {"TB000011.TXT", julyOf(1)}, {"TB000012.TXT", julyOf(2)},
                      {"TB000013.TXT", julyOf(3)}},
                     0, 0, 2, dir);
    EXPECT_EQ(left.count("TB000010.TXT"), 1u);
    EXPECT_EQ(left.count("TB000011.TXT"), 1u);
    EXPECT_EQ(left.count("TB000012.TXT"), 1u);
    EXPECT_EQ(left.count("TB000013.TXT"), 0u);
  }
}

TEST(BackupFolderThinning, OnlyTimedBackupsAreEverDeletedAndBadCountsDeleteNothing) {
  struct Case {
    int days, weeks, years;
    bool thins;
  };
  for (Case c : {Case{1, 0, 0, true}, Case{0, 0, 0, false}, Case{-5, 3, 3, false}, Case{3, -1, 0, false}}) {
    SCOPED_TRACE(c.days * 100 + c.weeks * 10 + c.years);
    TempFolder dir;
    LogCapture log;
    auto left = Thin({{"TB000001.TXT", 400}, {"Notes.TXT", 400}, {"autobackup.txt", 400}, {".DS_Store", 400}},
                     c.days, c.weeks, c.years, dir);
    EXPECT_EQ(left.count("TB000001.TXT"), c.thins ? 0u : 1u);
    EXPECT_EQ(left.count("Notes.TXT"), 1u);
    EXPECT_EQ(left.count("autobackup.txt"), 1u);
    EXPECT_EQ(left.count(".DS_Store"), 1u);
    EXPECT_EQ(left.count("TB990101.TXT.dir"), 1u);
    EXPECT_EQ(log.count("negative retention counts"), c.days < 0 || c.weeks < 0 ? 1 : 0);
  }
}

// A file of another name takes no place in the tiers: the only backup of a
// week, or of a year, stays beside a newer file of another name from then.
TEST(BackupFolderThinning, OtherFilesDoNotStandInForTheNewestBackupOfAWeekOrYear) {
  tm epoch{};
  epoch.tm_year = 80;
  epoch.tm_mday = 1;
  epoch.tm_hour = 12;
  epoch.tm_isdst = -1;
  tm today = TodayAtNoon();
  const time_t noon = mktime(&today);
  const int dayNumber = int((noon - mktime(&epoch) + 43200) / 86400) + 1;
  // The first day of the week two weeks back, and the day after it.
  const int weekFirst = dayNumber - (dayNumber / 7 - 2) * 7;
  tm july{};
  july.tm_year = today.tm_year - 1;
  july.tm_mon = 6;
  july.tm_mday = 1;
  july.tm_hour = 12;
  july.tm_isdst = -1;
  const int lastJuly = int((noon - mktime(&july) + 43200) / 86400);
  struct Case {
    const char* name;
    int weeks, years;
    std::vector<Dated> files;
  };
  const Case cases[] = {
      {"week", 4, 0, {{"Notes.TXT", weekFirst - 1}, {"TB000001.TXT", weekFirst}}},
      {"year", 0, 2, {{"TB000000.TXT", 0}, {"Notes.TXT", lastJuly - 1}, {"TB000001.TXT", lastJuly}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    auto left = Thin(c.files, 0, c.weeks, c.years, dir);
    EXPECT_EQ(left.count("TB000001.TXT"), 1u);
    EXPECT_EQ(left.count("Notes.TXT"), 1u);
  }
}

}  // namespace
