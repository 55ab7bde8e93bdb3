// Small helpers for the tests that prepare a work folder for the tarno
// binary and read back what it wrote.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "testenv.h"
// WriteFile.
#include "testtext.h"

// How many times `what` stands in `all`, overlapping places counted.
inline int Count(const std::string& all, const std::string& what) {
  int n = 0;
  for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) n++;
  return n;
}

// A self-test unit's source from the source tree's qsl/selftest folder.
inline std::string SelfTestSource(const char* name) {
  return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/" + name);
}

// A fresh data folder for the tarno binary with the data definition given
// (its "qslcust/datadef.qsl"): runs of the program in it and its log.
class DataFolder {
 public:
  explicit DataFolder(const char* dataDef) {
    std::filesystem::create_directories(dir.file("qslcust"));
    WriteFile(dir.file("qslcust/datadef.qsl"), dataDef);
  }
  // Runs the program to its end with "--workdir <folder>" first.
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--workdir", dir.path()});
    return RunTarno(dir.path(), args);
  }
  std::string Log() const { return ReadWholeFile(dir.file("tarno.log")); }
  TempFolder dir;
};
