// The text self-test through the tarno binary: --autoqsl runs the unit
// over areas, layouts, code pages, codecs, trees, digests, dates, number
// texts and files; its lines (after their time stamps) match the expected
// file byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runfiles.h"
#include "testenv.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(TextSelfTest, WritesTheExpectedLines) {
  const std::string source = ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/text.qsl");
  const std::vector<std::string> expected =
      Lines(ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/text.out"));
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(expected.empty());
  for (unsigned char c : source) ASSERT_LT(c, 0x80) << "text.qsl is ASCII";
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/text.qsl"), source);

  const char* oldTz = getenv("TZ");
  const std::string savedTz = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "TextSelfTest", "--qslparameters", "1",
                                      "out.log"});
  if (oldTz) setenv("TZ", savedTz.c_str(), 1);
  else unsetenv("TZ");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Count(log, "Text self-test passed"), 1) << log;
  EXPECT_EQ(Count(log, "has no body"), 0) << log;
  const std::vector<std::string> lines = Lines(ReadWholeFile(dir.file("out.log")));
  ASSERT_EQ(lines.size(), expected.size()) << ReadWholeFile(dir.file("out.log"));
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& line = lines[i];
    ASSERT_GE(line.size(), expected[i].size()) << line;
    EXPECT_EQ(line.substr(line.size() - expected[i].size()), expected[i]) << "line " << i + 1 << ": " << line;
  }
}

}  // namespace
