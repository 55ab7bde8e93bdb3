// Test helpers of the text readers (with testtext.h for std::string to and
// from hstring): ParseLog, which sends the default log to a fresh folder for a scope so a
// test can read the problem lines a parse wrote.
#pragma once

#include <cstring>
#include <string>

#include "amain/hstring.h"
#include "amain/m4global.h"
#include "testenv.h"
#include "testtext.h"

class ParseLog {
 public:
  ParseLog() {
    std::memcpy(saved_, ggp->defaultLogName, sizeof saved_);
    std::string path = dir_.file("parse.log");
    ggp->defaultLogName[0] = static_cast<unsigned char>(path.size());
    std::memcpy(ggp->defaultLogName + 1, path.data(), path.size());
  }
  ~ParseLog() { std::memcpy(ggp->defaultLogName, saved_, sizeof saved_); }
  ParseLog(const ParseLog&) = delete;
  ParseLog& operator=(const ParseLog&) = delete;

  std::string text() const { return ReadWholeFile(dir_.file("parse.log")); }
  // The number of lines that hold what.
  int count(const std::string& what) const {
    std::string all = text();
    int n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) n++;
    return n;
  }

 private:
  TempFolder dir_;
  unsigned char saved_[256];
};
