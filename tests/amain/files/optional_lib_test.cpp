// Libraries that only some tools need are loaded at their first use: with
// one missing, the program still starts and runs its other roles, and the
// tool that needs it fails with a logged reason naming the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testenv.h"

namespace {

// Runs the program with the environment variable set for that one run.
RunResult RunWith(const char* variable, const std::string& value, const std::string& folder,
                  const std::vector<std::string>& args) {
  setenv(variable, value.c_str(), 1);
  RunResult r = RunTarno(folder, args);
  unsetenv(variable);
  return r;
}

TEST(OptionalLibrary, MissingArchiveLibraryFailsOnlyTheExtraction) {
  TempFolder dir, src;
  std::filesystem::create_directories(src.path() + "/sub");
  std::ofstream(src.path() + "/sub/a.txt") << "a";
  ASSERT_EQ(std::system(("cd " + src.path() + " && bsdtar -czf " + src.file("x.tgz") + " sub").c_str()), 0);
  const std::string missing = dir.file("renamed-away/libarchive.so.13");

  RunResult extract = RunWith("TARNO_LIB_ARCHIVE", missing, dir.path(),
                              {"--workdir", dir.path(), "--extract", src.file("x.tgz")});
  EXPECT_EQ(extract.status, 1) << extract.err;
  std::string all = extract.out + extract.err + ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(all.find("Archive extraction (libarchive) is not available: cannot load " + missing), std::string::npos)
      << all;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/sub/a.txt"));

  // The other roles start as usual: the one-shot opens its database and
  // quits with its own status.
  RunResult oneShot = RunWith("TARNO_LIB_ARCHIVE", missing, dir.path(),
                              {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", "NoSuchRoutine"});
  EXPECT_EQ(oneShot.status, 1) << oneShot.err;
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("Database closed"), std::string::npos);

  // With the library where the loader finds it, the same command extracts.
  RunResult again = RunTarno(dir.path(), {"--workdir", dir.path(), "--extract", src.file("x.tgz")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadWholeFile(dir.path() + "/sub/a.txt"), "a");
}

}  // namespace
