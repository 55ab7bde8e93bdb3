// A script run by the real program with --autoqsl opens a record window on
// a new customer, stores it with WindowDoOK and reads it back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

std::string Source(const char* name) {
  return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/commands/" + name);
}

std::string WrittenLines(const std::string& path) {
  std::string all = ReadWholeFile(path), texts;
  const std::string mark = " SYSTEM ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    size_t end = all.find_first_of("\r\n", at);
    texts += all.substr(at + mark.size(), end - at - mark.size()) + "\n";
  }
  return texts;
}

TEST(CommandsRun, AScriptStoresANewCustomerWithWindowDoOK) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << Source("datadef.qsl");
  std::ofstream(dir.file("qsl/windows.qsl"), std::ios::binary) << Source("windows.qsl");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", "OkRun",
                                      "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WrittenLines(dir.file("out.log")),
            "opened 1 state 1\n"
            "ok 1 valid 1 state 0\n"
            "read 1 New customer\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

}  // namespace
