// Opening the local database through the real program: a file that cannot
// be used ends the run with a reason and exit status 1, and is left as it
// was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

// The whole output of a run, console and log.
std::string AllText(const RunResult& r, const TempFolder& dir) {
  return r.out + r.err + ReadWholeFile(dir.file("tarno.log"));
}

TEST(LocalDB, SecondStartOnARunningDataFolderSaysWhyAndExits) {
  TempFolder dir;
  TarnoProcess first(dir.path(), {"--workdir", dir.path()});
  ASSERT_TRUE(first.WaitForText(dir.file("tarno.log"), kTarnoStartedText)) << first.Err();
  TempFolder other;  // the second one's console output
  TarnoProcess second(other.path(), {"--workdir", dir.path()});
  EXPECT_EQ(second.Wait(), 1) << second.Err();
  EXPECT_NE(second.Err().find("The database is in use"), std::string::npos) << second.Err();
  EXPECT_EQ(second.Err().find("gUserLangStructp"), std::string::npos) << second.Err();
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(first.Stop(), 0) << first.Err();
  // Numbered messages logged before the language tables exist read as
  // their English text, not as a bare number.
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find(" Database closed "), std::string::npos) << log;
  EXPECT_EQ(log.find(" 1651 "), std::string::npos) << log;
}

TEST(LocalDB, DatabaseNameThatIsAFolderEndsTheRun) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("TARNO.QDB").c_str(), 0700), 0);
  RunResult r = RunTarnoUntilStarted(dir.path(), {});
  EXPECT_EQ(r.status, 1) << AllText(r, dir);
  EXPECT_EQ(AllText(r, dir).find("gUserLangStructp"), std::string::npos) << AllText(r, dir);
  struct stat st;
  ASSERT_EQ(stat(dir.file("TARNO.QDB").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
