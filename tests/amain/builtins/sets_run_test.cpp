// The set members through the real start-up: a customised data definition
// declares value and string sets (with misuse, reported while the run goes
// on), and a routine run with --autoqsl reads them back with the program
// type that start-up set, and hands a named file to the import.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "runfiles.h"
#include "testenv.h"

namespace {

std::string Source(const char* name) { return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/sets/" + name); }

TEST(SetsRun, DefinitionSetsAreReadByAScript) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), Source("setsdef.qsl"));
  WriteFile(dir.file("qsl/setsunit.qsl"), Source("setsunit.qsl"));
  WriteFile(dir.file("named.txt"), "\r\n");
  RunResult r =
      RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "SetsSelfTest", "--qslparameters", "1", "sets.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find("Sets self-test done"), std::string::npos);
  // READNAMEDFILE hands the file to the import driver.
  EXPECT_NE(log.find("importing named.txt"), std::string::npos) << log;
  const std::string lines = ReadWholeFile(dir.file("sets.log"));
  for (const char* line : {"value 2: Card", "value 7: 7", "code 0: SE", "code 1: NO", "code 2: FI", "code 3: "})
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  // Start-up set the program type from the language's text (none here).
  EXPECT_NE(lines.find("program type: 0"), std::string::npos) << lines;
  // Past the last entry the code is empty.
  const size_t past = lines.find("code 3: ");
  ASSERT_NE(past, std::string::npos);
  EXPECT_TRUE(past + 8 == lines.size() || lines[past + 8] == '\n' || lines[past + 8] == '\r') << lines;
  // The misuse was reported, and did not stop the definition.
  for (const char* report :
       {"SetText without previous SetBegin", "EndSet without previous SetBegin", "StrSetText without previous StrSetBegin"})
    EXPECT_NE(r.err.find(report), std::string::npos) << report << "\n" << r.err;
}

}  // namespace
