// The field and menu built-ins run by the real program headless with
// --autoqsl: their answers on window 0 and on an open window, with no
// member left without a body.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

std::string Source(const char* name) {
  return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/controls/" + name);
}

// The texts a routine wrote with LogTextToFile, one a line.
std::string WrittenLines(const std::string& path) {
  std::string all = ReadWholeFile(path), texts;
  const std::string mark = " SYSTEM ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    size_t end = all.find_first_of("\r\n", at);
    texts += all.substr(at + mark.size(), end - at - mark.size()) + "\n";
  }
  return texts;
}

TEST(ControlBuiltinsRun, FieldGotoActiveButtonAndMenuExists) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << Source("datadef.qsl");
  std::ofstream(dir.file("qsl/windows.qsl"), std::ios::binary) << Source("windows.qsl");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--verbosity=debug-detailed",
                                      "--autoqsl", "ControlsRun", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WrittenLines(dir.file("out.log")),
            "none -1 0\n"
            "open 1 1 0\n"
            "button -1\n");
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(log.find("has no body"), std::string::npos) << log;
}

}  // namespace
