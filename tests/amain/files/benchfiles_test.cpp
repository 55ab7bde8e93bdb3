// The benchmarks' files in the temporary folder: each run makes its own,
// so two runs of one benchmark at once never share (and cut) an object
// file that the other has mapped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "../bench/benchtemp.h"
#include "testenv.h"

namespace {

TEST(BenchFiles, EachRunGetsAFileOfItsOwn) {
  const std::string first = benchtemp::UniqueFile("tarno_bench_same", ".qob");
  const std::string second = benchtemp::UniqueFile("tarno_bench_same", ".qob");
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".qob");
    std::remove(path.c_str());
  }
  // No benchmark names a fixed file in the temporary folder.
  const std::regex fixed("\"/tmp/[^\"]*\\.[A-Za-z]+\"");
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TARNO_SOURCE_DIR) + "/bench")) {
    const std::string text = ReadWholeFile(entry.path().string());
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, fixed)) << entry.path() << ": " << m.str();
  }
}

}  // namespace
