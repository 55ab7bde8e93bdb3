// Report cancel, tab-separated field writes and the shutdown's wait for
// background writers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "accounting/m4textbackup.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4name.h"
#include "files/f4shutdown.h"
#include "startup/m4backup.h"
#include "startup/m4global.h"
#include "startup/m4idle.h"
#include "testenv.h"
#include "testtext.h"

namespace {

TEST(ReportCancel, LogsTheFirstReasonOnly) {
  LogCapture log;
  SetThreadRepCancel(0);
  SetRepCancel("");
  EXPECT_TRUE(GetThreadRepCancel());
  EXPECT_EQ(log.count("GetThreadRepCancel() = true"), 0);
  SetThreadRepCancel(0);
  SetRepCancel("first reason");
  SetRepCancel("second reason");
  EXPECT_EQ(log.count("GetThreadRepCancel() = true -- first reason"), 1);
  EXPECT_EQ(log.count("second reason"), 0);
  SetThreadRepCancel(0);
}

TEST(TabSeparatedOutput, FieldsEndWithATabAndAFailedWriteCancelsOnce) {
  TempFolder dir;
  int file = F4CreateC(dir.file("out.txt").c_str());
  ASSERT_NE(file, -1);
  SetThreadRepCancel(0);
  EXPECT_EQ(M4WriteTab(file, H("name")), 0);
  EXPECT_EQ(M4WriteTab(file, H("")), 0);
  F4Close(file);
  EXPECT_EQ(ReadWholeFile(dir.file("out.txt")), "name\t\t");
  EXPECT_FALSE(GetThreadRepCancel());

  LogCapture log;
  int readOnly = F4OpenC(dir.file("out.txt").c_str(), F4FILE_READ);
  EXPECT_NE(M4WriteTab(readOnly, H("x")), 0);
  EXPECT_NE(M4WriteTab(readOnly, H("y")), 0);
  F4Close(readOnly);
  EXPECT_TRUE(GetThreadRepCancel());
  EXPECT_EQ(log.count("GetThreadRepCancel() = true -- M4WriteTab(): F2Write() failed"), 1);
  SetThreadRepCancel(0);
}

std::atomic<bool> gExportStarted{false};
bool SlowExport(int file, const TextBackupSpec&) {
  ExpTBMark(file);
  gExportStarted = true;
  usleep(300000);
  return MarkBackupCompleted(file);
}

TEST(Shutdown, WaitsForARunningThreadedBackupBeforeClosing) {
  TempFolder dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::filesystem::create_directory("Backup");
  InitIdleTasks(1);  // installs the built-in actions and their shutdown waits
  RemoveAllTask();
  SetTextBackupExporter(SlowExport);
  gExportStarted = false;
  ASSERT_TRUE(DoTimedBackup(1, 0, H("Backup/"), "TB240101.TXT", 1965, 0, 1, 0));
  for (int i = 0; i < 5000 && !gExportStarted; i++) usleep(1000);
  {
    LogCapture log;
    CloseThings();
    EXPECT_EQ(log.count("Waiting for threaded text backups to finish"), 1);
  }
  EXPECT_EQ(RunningThreadedBackups(), 0);
  EXPECT_EQ(ReadWholeFile("Backup/TB240101.TXT").substr(0, 10), "en=2\t\rtb\t\r");
  ggp->quitting = 0;
  SetTextBackupExporter(nullptr);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
