// Helpers shared by the test programs.
#pragma once

#include <string>

// Starts the runtime once per process, on the calling (main) thread.
void TarnoTestRuntimeInit();

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the value goes out of scope.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;    // exit status, or -1 when killed by a signal
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs the tarno binary with the arguments in the folder and waits for it.
RunResult RunTarno(const std::string& folder, const std::initializer_list<std::string>& args);

// The whole content of a file, empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
