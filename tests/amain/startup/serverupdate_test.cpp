// The server update modes, run by the real program against a temporary old
// installation whose "old executable" is a shell script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "test_datafolder.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

// The old program writes its backup where "--backup-file=" says, else
// under its default name.
const char kOldExecutable[] =
    "#!/bin/sh\n"
    "f=\n"
    "for a in \"$@\"; do case \"$a\" in --backup-file=*) f=\"${a#--backup-file=}\";; esac; done\n"
    "[ -n \"$f\" ] || f=\"TB$(date +%y%m%d).TXT\"\n"
    "echo \"backup of $(pwd)\" > \"$f\"\n";

std::string Database(int version) {
  std::string bytes(64, '\0');
  bytes[38] = char(version >> 24);
  bytes[39] = char(version >> 16);
  bytes[40] = char(version >> 8);
  bytes[41] = char(version);
  return bytes;
}

// An old installation in old/, the new one (the folder the program runs
// in) in new/, and the place for the copy in kept/.
class ServerUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = dir_.path() + "/old/";
    WriteTestFile(old_ + "tarno", kOldExecutable);
    chmod((old_ + "tarno").c_str(), 0750);
    WriteTestFile(old_ + "DEFAULT.TXT", "old defaults");
    WriteTestFile(old_ + "keep.txt", "old data");
    fresh_ = dir_.path() + "/new/";
    WriteTestFile(fresh_ + "tarno", "new executable");
    WriteTestFile(fresh_ + "lib/part.txt", "new part");
    WriteTestFile(fresh_ + "DEFAULT.TXT", "new defaults");
    WriteTestFile(fresh_ + "TARNO.QDB", "new database");
  }
  RunResult Update(const char* mode) {
    return RunTarno(fresh_, {"--workdir", fresh_, std::string(mode) + old_ + "tarno",
                             "--oldfiles-path=" + dir_.path() + "/kept"});
  }
  void ExpectOldInstallationUntouched() {
    EXPECT_EQ(ReadWholeFile(old_ + "tarno").substr(0, 9), "#!/bin/sh");
    EXPECT_TRUE(fs::exists(old_ + "TARNO.QDB"));
    EXPECT_FALSE(fs::exists(old_ + "lib/part.txt"));
    EXPECT_EQ(ReadWholeFile(old_ + "DEFAULT.TXT"), "old defaults");
  }

  TempFolder dir_;
  std::string old_, fresh_;
};

std::string Today() {
  char text[16];
  std::time_t now = std::time(nullptr);
  std::strftime(text, sizeof text, "%y%m%d", std::localtime(&now));
  return text;
}

}  // namespace

TEST_F(ServerUpdate, FullUpdateWithANamedBackup) {
  WriteTestFile(old_ + "TARNO.QDB", Database(8532));
  WriteTestFile(old_ + "parameters.txt", "--port 1");
  RunResult run = Update("--full-update-to-exe=");
  EXPECT_EQ(run.status, 0) << run.out << ReadWholeFile(fresh_ + "tarno.log");
  EXPECT_EQ(ReadWholeFile(old_ + "tarno"), "new executable");
  struct stat info;
  ASSERT_EQ(stat((old_ + "tarno").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  EXPECT_EQ(ReadWholeFile(old_ + "lib/part.txt"), "new part");
  EXPECT_EQ(ReadWholeFile(old_ + "DEFAULT.TXT"), "old defaults");
  EXPECT_EQ(ReadWholeFile(old_ + "keep.txt"), "old data");
  EXPECT_FALSE(fs::exists(old_ + "TARNO.QDB"));
  EXPECT_EQ(ReadWholeFile(old_ + "TARNO.QDB.BAK"), Database(8532));
  EXPECT_EQ(ReadWholeFile(old_ + "UpdateBackup0.txt").substr(0, 9), "backup of");
  EXPECT_FALSE(fs::exists(old_ + "parameters.txt"));
  EXPECT_EQ(ReadWholeFile(old_ + "parameters0.txt"), "--port 1");
  EXPECT_EQ(ReadWholeFile(dir_.path() + "/kept/tarno").substr(0, 9), "#!/bin/sh");
  EXPECT_FALSE(fs::exists(old_ + ".tarno-update-staging"));
}

TEST_F(ServerUpdate, OldDatabaseWritesTheDefaultBackupAndKeepsAStaleOne) {
  WriteTestFile(old_ + "TARNO.QDB", Database(6000));
  std::string name = "TB" + Today() + ".TXT";
  WriteTestFile(old_ + name, "stale");
  RunResult run = Update("--full-update-to-exe=");
  EXPECT_EQ(run.status, 0) << ReadWholeFile(fresh_ + "tarno.log");
  EXPECT_EQ(ReadWholeFile(old_ + name).substr(0, 9), "backup of");
  EXPECT_EQ(ReadWholeFile(old_ + "TB" + Today() + "-before-update0.TXT"), "stale");
}

TEST_F(ServerUpdate, AFailedBackupChangesNothing) {
  WriteTestFile(old_ + "TARNO.QDB", Database(8532));
  WriteTestFile(old_ + "tarno", "#!/bin/sh\nexit 3\n");
  RunResult run = Update("--full-update-to-exe=");
  EXPECT_NE(run.status, 0);
  ExpectOldInstallationUntouched();
  EXPECT_EQ(ReadWholeFile(fresh_ + "tarno.log").find("backup of the old program failed") != std::string::npos, true);
}

TEST_F(ServerUpdate, ChecksStopBeforeAnythingIsCopied) {
  // A simple update needs the same database version.
  WriteTestFile(old_ + "TARNO.QDB", Database(8000));
  RunResult run = Update("--simple-update-to-exe=");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(ReadWholeFile(fresh_ + "tarno.log").find("but the database has version 8000"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.path() + "/kept"));
  ExpectOldInstallationUntouched();
  // Customised scripts stop it unless checked.
  WriteTestFile(old_ + "TARNO.QDB", Database(8532));
  fs::create_directories(old_ + "qslcust");
  EXPECT_NE(Update("--simple-update-to-exe=").status, 0);
  ExpectOldInstallationUntouched();
  RunResult checked = RunTarno(fresh_, {"--workdir", fresh_, "--simple-update-to-exe=" + old_ + "tarno",
                                        "--oldfiles-path=" + dir_.path() + "/kept", "--qslfiles-checked"});
  EXPECT_EQ(checked.status, 0) << ReadWholeFile(fresh_ + "tarno.log");
  EXPECT_EQ(ReadWholeFile(old_ + "tarno"), "new executable");
  EXPECT_TRUE(fs::exists(old_ + "TARNO.QDB"));  // the simple update keeps the database
}

TEST_F(ServerUpdate, RefusedWhileAnInstanceRunsThere) {
  WriteTestFile(old_ + "TARNO.QDB", Database(8532));
  pid_t child = fork();
  if (child == 0) {
    if (chdir(old_.c_str()) == 0) execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  WriteTestFile(old_ + "tarno.pid", std::to_string(child));
  // The instance counts as running there once it has moved into the folder.
  const std::string cwd = "/proc/" + std::to_string(child) + "/cwd";
  std::error_code error;
  for (int i = 0; i < 12000 && fs::canonical(cwd, error) != fs::canonical(old_, error); i++) usleep(10 * 1000);
  RunResult run = Update("--simple-update-to-exe=");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(ReadWholeFile(fresh_ + "tarno.log").find("stop it before updating"), std::string::npos);
  ExpectOldInstallationUntouched();
}
