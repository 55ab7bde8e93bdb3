// A fresh data folder as the working folder for the scope, with the QOB
// folder set to the given path; both are restored afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/hstring.h"
#include "startup/m4global.h"
#include "testenv.h"

class WorkingDataFolder {
 public:
  explicit WorkingDataFolder(const std::string& qob) {
    char here[4096];
    saved_ = getcwd(here, sizeof here) ? here : "/";
    chdirOk_ = chdir(dir_.path().c_str()) == 0;
    savedQob_ = ggp->qobFolder;
    ggp->qobFolder.copyc((qob.empty() ? dir_.path() + "/qob/" : qob).c_str());
  }
  ~WorkingDataFolder() {
    ggp->qobFolder = savedQob_;
    (void)!chdir(saved_.c_str());
  }
  WorkingDataFolder(const WorkingDataFolder&) = delete;
  WorkingDataFolder& operator=(const WorkingDataFolder&) = delete;

  bool ok() const { return chdirOk_; }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempFolder dir_;
  std::string saved_;
  hstring savedQob_;
  bool chdirOk_ = false;
};

// Writes the text to the file, making its folders.
inline void WriteTestFile(const std::string& path, const std::string& text) {
  std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
