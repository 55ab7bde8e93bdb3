// The backups a server makes by itself, through the tarno binary: the
// backup settings stored before it starts ask for a database copy at once
// and a daily text backup; a client on loopback stores records the whole
// time. Each backup, restored into a fresh folder, is a whole committed
// state: the consistency check passes and the records stored in pairs
// stand there in whole pairs, numbered without a gap. The timed-backup
// folder is thinned as the backup settings say.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/d4check.h"
#include "procfixture.h"
#include "testenv.h"

namespace backup_run_test {

namespace fs = std::filesystem;

// Notes and tags, stored in pairs by the client (note n, then tag n); the
// backup settings; the copy's pace (64 KiB every 20 ms: it runs while the
// client writes, and catches up with the file the client makes grow).
const char kDataDef[] = R"(RecordBegin("NoteVc", "-", "notevc");
RecordField("SerNr", 5, 0, "");
RecordField("Text", 1, 60, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("TagVc", "-", "tagvc");
RecordField("SerNr", 5, 0, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
BlockBegin("BackupBlock", "-", "backupblock");
RecordField("TransTime", 1, 10, "");
RecordField("CloseTime", 1, 10, "");
RecordField("OpenTime", 1, 10, "");
RecordField("DBCopyTime", 1, 10, "");
RecordField("CopyNow", 10, 0, "");
RecordField("TextBackup", 10, 0, "");
RecordField("Path", 1, 200, "");
EndBlock;
BlockBegin("BackupSettingsBlock", "-", "backupsettings");
RecordField("DaysToKeepDaily", 10, 0, "");
RecordField("WeeksToKeepWeekly", 10, 0, "");
RecordField("MonthsToKeepMonthly", 10, 0, "");
EndBlock;
BlockBegin("ModuleBlock", "-", "module");
RecordField("DBCopyBufferSize", 5, 0, "");
RecordField("DBCopyDelay", 5, 0, "");
EndBlock;
SOURCEFILE("qsl", 0);
)";

const char kScripts[] = R"(GLOBAL UPDATING PROCEDURE StorePair(LONGINT n)
BEGIN
  RECORD NoteVc note;
  RECORD TagVc tag;
  RECORDNEW(note);
  note.SerNr = n;
  note.Text = "note " & n;
  IF RECORDINSERT(note, false) = false BEGIN LogText(0, "note " & n & " not stored"); END;
  RECORDNEW(tag);
  tag.SerNr = n;
  IF RECORDINSERT(tag, false) = false BEGIN LogText(0, "tag " & n & " not stored"); END;
END;

GLOBAL UPDATING PROCEDURE Seed(STRING count)
BEGIN
  LONGINT n;
  n = 1;
  WHILE n <= StringToLongInt(count) BEGIN StorePair(n); n = n + 1; END;
END;

// Stores pairs after the last one until the file "stop" appears.
GLOBAL UPDATING PROCEDURE Post()
BEGIN
  RECORD NoteVc note;
  LONGINT n;
  n = 1;
  note.SerNr = 2147483647;
  IF READLASTMAIN(note, 1, false) BEGIN n = note.SerNr + 1; END;
  LogTextToFile("post.log", "posting from " & n);
  WHILE FileExists("stop") = false AND n < 1000000 BEGIN StorePair(n); n = n + 1; END;
END;

GLOBAL UPDATING PROCEDURE AskForBackups(STRING dailyAt, STRING copyNow, STRING folder)
BEGIN
  RECORD BackupBlock b;
  RECORD ModuleBlock m;
  BLOCKLOAD(b);
  b.TransTime = dailyAt;
  b.CopyNow = StringToInt(copyNow);
  b.TextBackup = 1;
  b.Path = folder;
  BLOCKSTORE(b);
  BLOCKLOAD(m);
  m.DBCopyBufferSize = 65536;
  m.DBCopyDelay = 20000;
  BLOCKSTORE(m);
END;

GLOBAL UPDATING PROCEDURE KeepDays(STRING days)
BEGIN
  RECORD BackupSettingsBlock b;
  BLOCKLOAD(b);
  b.DaysToKeepDaily = StringToInt(days);
  BLOCKSTORE(b);
END;

// "pairs N" when notes and tags are 1 to N without a gap, a note N + 1
// without its tag allowed; else what is wrong.
GLOBAL PROCEDURE Verify(STRING logname)
BEGIN
  RECORD NoteVc note;
  RECORD TagVc tag;
  LONGINT notes, tags;
  BOOLEAN whole;
  whole = true;
  notes = 0;
  WHILE LOOPMAIN(note, 1, true) BEGIN
    notes = notes + 1;
    IF note.SerNr <> notes OR note.Text <> "note " & notes BEGIN whole = false; END;
  END;
  tags = 0;
  WHILE LOOPMAIN(tag, 1, true) BEGIN
    tags = tags + 1;
    IF tag.SerNr <> tags BEGIN whole = false; END;
  END;
  IF whole AND (notes = tags OR notes = tags + 1) BEGIN
    LogTextToFile(logname, "pairs " & tags);
  END ELSE BEGIN
    LogTextToFile(logname, "broken: " & notes & " notes, " & tags & " tags");
  END;
END;
)";

bool MakeFolder(const TempFolder& dir) {
  return procfix::MakeScriptFolder(dir, kDataDef, {{"qsl/backup.qsl", kScripts}});
}

// The pairs a folder's database holds whole, -1 when they are not whole.
long VerifiedPairs(const TempFolder& dir) {
  RunResult r = procfix::RunRoutine(dir.path(), "Verify", {"verify.log"});
  const std::string said = procfix::LoggedTexts(dir.file("verify.log"));
  long pairs = -1;
  if (r.status != 0 || std::sscanf(said.c_str(), "pairs %ld", &pairs) != 1) {
    ADD_FAILURE() << said << ReadWholeFile(dir.file("tarno.log"));
    return -1;
  }
  return pairs;
}

void ExpectSound(const std::string& db) {
  const D4CheckResult check = D4CheckDatabase(db.c_str());
  EXPECT_TRUE(check.opened) << db;
  EXPECT_TRUE(check.errors.empty()) << db << ": " << (check.errors.empty() ? "" : check.errors.front());
}

// The time of day ten to seventy seconds from now, "HH:MM": the server is
// listening before it comes.
std::string ComingMinute(time_t* at) {
  *at = time(nullptr) + 70;
  tm local{};
  localtime_r(at, &local);
  *at -= local.tm_sec;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

std::string TodaysName(time_t at) {
  tm local{};
  localtime_r(&at, &local);
  char text[32];
  std::snprintf(text, sizeof text, "TB%02d%02d%02d.TXT", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
  return text;
}

// Starts the server of the folder and a client storing pairs into it until
// the server's log says what is waited for; then both end. The pairs the
// server's database holds at the end (-1 when not whole).
long WhileAClientWrites(const TempFolder& server, const std::string& waitedFor) {
  TempFolder client;
  if (!MakeFolder(client)) {
    ADD_FAILURE() << "no client folder";
    return -1;
  }
  int port = nettest::free_port();
  procfix::ListeningProcess run = procfix::StartListening(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck"};
  });
  if (!run.listening) {
    ADD_FAILURE() << run.failures;
    return -1;
  }
  {
    TarnoProcess poster(client.path(),
                        {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport", std::to_string(port),
                         "--autouser", "admin", "--autocompany", "1", "--autoqsl", "Post"},
                        {"TARNO_AUTOPASSWORD=unchecked"});
    EXPECT_TRUE(poster.WaitForText(client.file("post.log"), "posting from 3001", 60000))
        << ReadWholeFile(client.file("tarno.log"));
    const std::string log = server.file("tarno.log");
    EXPECT_TRUE(run->WaitForText(log, waitedFor, 150000)) << ReadWholeFile(log);
    WriteFile(client.file("stop"), "");
    EXPECT_EQ(poster.Wait(60000), 0) << ReadWholeFile(client.file("tarno.log"));
  }
  EXPECT_EQ(run->Stop(SIGTERM), 0);
  const std::string serverLog = ReadWholeFile(server.file("tarno.log"));
  EXPECT_EQ(serverLog.find("CRASING"), std::string::npos) << serverLog;
  const long last = VerifiedPairs(server);
  EXPECT_GT(last, 3000);
  return last;
}

TEST(ServerBackups, TheCopyIsAWholeStateWhileAClientWrites) {
  TempFolder server, fromCopy;
  ASSERT_TRUE(MakeFolder(server) && MakeFolder(fromCopy));
  ASSERT_EQ(procfix::RunRoutine(server.path(), "Seed", {"3000"}).status, 0) << ReadWholeFile(server.file("tarno.log"));
  ASSERT_EQ(procfix::RunRoutine(server.path(), "AskForBackups", {"", "1", ""}).status, 0)
      << ReadWholeFile(server.file("tarno.log"));
  const long last = WhileAClientWrites(server, "Database Copy Finished");
  fs::copy_file(server.file("TARNO.QDB.COPY"), fromCopy.file("TARNO.QDB"));
  ExpectSound(fromCopy.file("TARNO.QDB"));
  const long copied = VerifiedPairs(fromCopy);
  EXPECT_GE(copied, 3000);
  EXPECT_LE(copied, last);
}

TEST(ServerBackups, TheDailyBackupIsAWholeStateWhileAClientWrites) {
  TempFolder server, fromText;
  ASSERT_TRUE(MakeFolder(server) && MakeFolder(fromText));
  // The daily backup's folder has a space and quotes in its name.
  const std::string daily = server.file("daily 'backups\"") + "/";
  fs::create_directories(daily);
  ASSERT_EQ(procfix::RunRoutine(server.path(), "Seed", {"3000"}).status, 0) << ReadWholeFile(server.file("tarno.log"));
  time_t dailyAt = 0;
  const std::string minute = ComingMinute(&dailyAt);
  ASSERT_EQ(procfix::RunRoutine(server.path(), "AskForBackups", {minute, "0", daily}).status, 0)
      << ReadWholeFile(server.file("tarno.log"));
  const long last = WhileAClientWrites(server, "Database text backup written");
  const std::string text = daily + TodaysName(dailyAt);
  ASSERT_TRUE(fs::exists(text)) << ReadWholeFile(server.file("tarno.log"));
  RunResult imported = RunTarno(fromText.path(), {"--workdir", fromText.path(), text, "--exit-after-import"});
  ASSERT_EQ(imported.status, 0) << ReadWholeFile(fromText.file("tarno.log"));
  ExpectSound(fromText.file("TARNO.QDB"));
  const long backedUp = VerifiedPairs(fromText);
  EXPECT_GE(backedUp, 3000);
  EXPECT_LE(backedUp, last);
}

// A running server thins its timed-backup folder by the days the backup
// settings keep: older timed backups go, newer ones and files of other
// names stay.
TEST(ServerBackups, TheTimedBackupFolderKeepsTheDaysTheSettingsSay) {
  TempFolder server, backups;
  ASSERT_TRUE(MakeFolder(server));
  ASSERT_EQ(procfix::RunRoutine(server.path(), "KeepDays", {"3"}).status, 0) << ReadWholeFile(server.file("tarno.log"));
  const struct {
    const char* name;
    int daysAgo;
    bool kept;
  } files[] = {{"TB000001.TXT", 0, true}, {"TB000002.TXT", 2, true}, {"TB000003.TXT", 5, false},
               {"TB000004.TXT", 40, false}, {"notes it's.TXT", 40, true}};
  const time_t now = time(nullptr);
  for (const auto& f : files) {
    WriteFile(backups.file(f.name), "en=2\ttb\t");
    const timeval at[2] = {{now - time_t(f.daysAgo) * 86400, 0}, {now - time_t(f.daysAgo) * 86400, 0}};
    ASSERT_EQ(utimes(backups.file(f.name).c_str(), at), 0);
  }
  int port = nettest::free_port();
  procfix::ListeningProcess run = procfix::StartListening(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--timed-backup-dir=" + backups.path(),
                                    "--clean-backup-interval", "1"};
  });
  ASSERT_TRUE(run.listening) << run.failures;
  // The last of the old ones to go is the sign that a thinning has run.
  auto oldOnesLeft = [&] {
    return fs::exists(backups.file("TB000003.TXT")) || fs::exists(backups.file("TB000004.TXT"));
  };
  for (int waited = 0; waited < 60000 && oldOnesLeft(); waited += 10) usleep(10000);
  EXPECT_EQ(run->Stop(SIGTERM), 0);
  for (const auto& f : files) EXPECT_EQ(fs::exists(backups.file(f.name)), f.kept) << f.name;
}

}  // namespace backup_run_test
