// The lines the records self-test writes (qsl/selftest/records.out), and
// the check that a run's log file holds them after their time stamps.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runfiles.h"
#include "testenv.h"

namespace recordsout {

inline std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// All expected lines of RecordsSelfTest; RecordsVerify writes the last
// `last` of them (0: all).
inline std::vector<std::string> Expected(size_t last = 0) {
  std::vector<std::string> lines =
      NonEmptyLines(ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/records.out"));
  if (last > 0 && last <= lines.size()) lines.erase(lines.begin(), lines.end() - long(last));
  return lines;
}

// The file holds the expected lines in order, each after a time stamp.
inline void ExpectLines(const std::string& path, const std::vector<std::string>& expected) {
  ASSERT_FALSE(expected.empty());
  const std::vector<std::string> lines = NonEmptyLines(ReadWholeFile(path));
  ASSERT_EQ(lines.size(), expected.size()) << ReadWholeFile(path);
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& line = lines[i];
    ASSERT_GE(line.size(), expected[i].size()) << line;
    EXPECT_EQ(line.substr(line.size() - expected[i].size()), expected[i]) << "line " << i + 1 << ": " << line;
  }
}

}  // namespace recordsout
