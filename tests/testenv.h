// Helpers shared by the test programs.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "startup/m4global.h"

// Starts the runtime once per process, on the calling (main) thread.
void TarnoTestRuntimeInit();

// The environment variable that names a test program's own run folder
// (see test_main.cpp).
constexpr const char kTestRunFolderVariable[] = "TARNO_TEST_RUN_FOLDER";

// While it lives, writes past bytes into any file fail as on a full disk
// (the file-size limit, SIGXFSZ ignored): a process started meanwhile
// keeps the limit for its whole run. The limit and the signal's handling
// are put back at its end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(off_t bytes) {
    ok_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    rlimit small = saved_;
    small.rlim_cur = rlim_t(bytes);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*handler_)(int) = nullptr;
  bool ok_ = false;
};

// A fresh empty folder under the test program's run folder (else the
// system's temporary folder), removed with everything in it when the value
// goes out of scope.
class TempFolder {
 public:
  TempFolder();
  // Makes a fresh "tarno-test-run-XXXXXX" under the system's temporary
  // folder; the caller removes it.
  static void MakeRunFolder(std::string& path);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Copies the starter application into the folder (made when missing),
// as ./run.sh makes a data folder of it; files already there are
// replaced.
void CopyStarterApplication(const std::string& folder);

// The process works in the folder while the value lives and goes back to
// the folder it worked in before: a suite that left the process in a
// folder removed after it would break every later suite of the program
// that starts a child (no working folder to inherit).
class WorkingIn {
 public:
  explicit WorkingIn(const std::string& folder);
  ~WorkingIn();
  WorkingIn(const WorkingIn&) = delete;
  WorkingIn& operator=(const WorkingIn&) = delete;

 private:
  std::string was_;
};

// A running tarno binary: started in the folder with the arguments, its
// standard output and error in the files ".stdout" and ".stderr" there.
// Every wait is bounded; a process still running when the value goes out
// of scope is killed.
class TarnoProcess {
 public:
  // env: entries "NAME=value" added to the program's environment, each in
  // place of one of the same name (a DISPLAY given here is handed down).
  TarnoProcess(const std::string& folder, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  ~TarnoProcess();
  TarnoProcess(const TarnoProcess&) = delete;
  TarnoProcess& operator=(const TarnoProcess&) = delete;

  // True once the file holds the text (polled until the process has ended,
  // or for at most ms; a bound of a second or more only guards against a
  // hang and is raised to five minutes).
  bool WaitForText(const std::string& path, const std::string& text, int ms = 10000);
  // Sends the signal and waits for the exit like Wait. The default bound is
  // one only a hang reaches: a sanitized desktop program on a loaded
  // machine took more than ten seconds to end (its leak check included).
  int Stop(int signal = SIGINT, int ms = 60000);
  // Waits at most ms for the exit (raised as WaitForText's bound): the exit
  // status, -1 for a death by signal (or a program that could not be
  // started), -2 when it did not end in time.
  int Wait(int ms = 10000);
  bool Running();
  // The process id while it runs (-1 once it has ended or never started).
  pid_t Pid() const { return pid_; }
  std::string Out() const;
  std::string Err() const;

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int status_ = -1;  // the raw wait status once ended; -1: never started
};

struct RunResult {
  int status = -1;    // exit status, or -1 when killed by a signal
  std::string out;    // standard output
  std::string err;    // standard error
  bool timedOut = false;  // killed without ending by itself in time
};

// Runs the tarno binary with the arguments in the folder and waits for it
// to end by itself, at most five minutes (a hang).
RunResult RunTarno(const std::string& folder, const std::vector<std::string>& args);

// The text of the line the program logs when its start-up is done.
extern const char kTarnoStartedText[];

// Runs the tarno binary in the folder with "--workdir <folder>" before the
// arguments, so that the folder is its data folder and holds its log
// "tarno.log". A run that does not end by itself is stopped with SIGINT as
// soon as the start-up is logged; one that neither ends nor starts within
// five minutes is killed (timedOut).
RunResult RunTarnoUntilStarted(const std::string& folder, const std::vector<std::string>& args);

// The whole content of a file, empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces the file's content with the bytes of text, making its folder
// first when that is missing.
void WriteFile(const std::string& path, const std::string& text);

// The resident memory of a process in KiB, as /proc tells it (0 when it
// cannot be read).
long ResidentKb(int pid);

// The sanitizer build's leak check leaves out the toolkit's libraries,
// which keep caches (fonts, the bus connection) for the life of a desktop
// program: the suppressions, and the environment entry that gives them to
// a program started by a test (their file is written into the folder given).
inline constexpr char kToolkitLeakSuppressions[] =
    "leak:libfontconfig\nleak:libQt6\nleak:libdbus-1\nleak:libglib-2.0\nleak:libgio-2.0\n";
std::string ToolkitLeakSuppressions(const std::string& folder);

// The standard output of a shell command run to its end; *ok, when given,
// tells whether the command ran and exited with status 0.
std::string CommandOutput(const std::string& command, bool* ok = nullptr);

// Sends the default log to a file of a fresh folder for the scope, so a
// test can read the lines the code under test wrote.
class LogCapture {
 public:
  LogCapture() {
    std::memcpy(saved_, ggp->defaultLogName, sizeof saved_);
    std::string path = dir_.file("test.log");
    ggp->defaultLogName[0] = static_cast<unsigned char>(path.size());
    std::memcpy(ggp->defaultLogName + 1, path.data(), path.size());
  }
  ~LogCapture() { std::memcpy(ggp->defaultLogName, saved_, sizeof saved_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return ReadWholeFile(dir_.file("test.log")); }
  // The number of times what stands in the log.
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
