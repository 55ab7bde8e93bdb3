#include "testenv.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "platform/osapp.h"

extern char** environ;

namespace {

// The bound of a one-shot run: generous, since a sanitizer build on a
// loaded machine starts and compiles its scripts many times slower.
constexpr int kHangLimitMs = 300000;
constexpr int kRunTarnoLimitMs = kHangLimitMs;
constexpr int kPollMs = 5;

void pause_poll() { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs)); }

RunResult finish(TarnoProcess& tarno, int status) {
  RunResult result;
  if (status == -2) {
    // A test must fail, never hang the suite.
    result.timedOut = true;
    status = tarno.Stop(SIGKILL);
  }
  result.status = status;
  result.out = tarno.Out();
  result.err = tarno.Err();
  return result;
}

}  // namespace

const char kTarnoStartedText[] = " (build ";

void TarnoTestRuntimeInit() {
  static bool done = false;
  if (done) return;
  done = true;
  InstallLayerHooks();
  OSInstallAppHooks();
  InitTiming();
  m4_init_mm();
  set_thread_prio_high();
  InitThreads();
  SetupGlobals();
  InstallLayerSeams();
}

namespace {

std::string make_folder(const std::filesystem::path& base, const char* prefix) {
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  const char* made = mkdtemp(buf.data());
  return made ? made : "";
}

}  // namespace

void TempFolder::MakeRunFolder(std::string& path) {
  path = make_folder(std::filesystem::temp_directory_path(), "tarno-test-run-");
}

TempFolder::TempFolder() {
  const char* run = std::getenv(kTestRunFolderVariable);
  path_ = make_folder(run && *run ? std::filesystem::path(run) : std::filesystem::temp_directory_path(), "tarno-test-");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

WorkingIn::WorkingIn(const std::string& folder) {
  char cwd[4096];
  was_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  (void)!chdir(folder.c_str());
}

WorkingIn::~WorkingIn() { (void)!chdir(was_.c_str()); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  std::ofstream out(path, std::ios::binary);
  out << text;
}

long ResidentKb(int pid) {
  std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string CommandOutput(const std::string& command, bool* ok) {
  std::string out;
  if (ok) *ok = false;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

TarnoProcess::TarnoProcess(const std::string& folder, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv)
    : folder_(folder) {
  std::vector<std::string> words{TARNO_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string outPath = folder + "/.stdout", errPath = folder + "/.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program runs headless whatever desktop the tests run on: no
  // display is handed down.
  std::vector<char*> env;
  auto replaced = [&extraEnv](const char* entry) {
    for (const std::string& extra : extraEnv) {
      const size_t name = extra.find('=');
      if (name != std::string::npos && std::strncmp(entry, extra.c_str(), name + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0 && !replaced(*e))
      env.push_back(*e);
  for (const std::string& extra : extraEnv) env.push_back(const_cast<char*>(extra.c_str()));
  env.push_back(nullptr);
  if (posix_spawn(&pid_, TARNO_BINARY, &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

TarnoProcess::~TarnoProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool TarnoProcess::Running() {
  if (pid_ <= 0) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// A bound of a second or more guards against a hang, it measures nothing:
// it is raised to one that only a hang reaches (a sanitized program on a
// loaded machine took over 45 seconds to start). Shorter ones are probes.
static int hang_bound(int ms) { return ms >= 1000 ? std::max(ms, kHangLimitMs) : ms; }

bool TarnoProcess::WaitForText(const std::string& path, const std::string& text, int ms) {
  ms = hang_bound(ms);
  for (int waited = 0; waited < ms; waited += kPollMs) {
    // Asked before reading, so that a last line written just before the
    // exit is still seen.
    bool running = Running();
    if (ReadWholeFile(path).find(text) != std::string::npos) return true;
    if (!running) return false;
    pause_poll();
  }
  return false;
}

int TarnoProcess::Stop(int signal, int ms) {
  if (pid_ > 0) kill(pid_, signal);
  return Wait(ms);
}

int TarnoProcess::Wait(int ms) {
  ms = hang_bound(ms);
  for (int waited = 0; Running() && waited < ms; waited += kPollMs) pause_poll();
  if (pid_ > 0) return -2;
  if (status_ == -1) return -1;  // never started
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string TarnoProcess::Out() const { return ReadWholeFile(folder_ + "/.stdout"); }

std::string TarnoProcess::Err() const { return ReadWholeFile(folder_ + "/.stderr"); }

RunResult RunTarno(const std::string& folder, const std::vector<std::string>& args) {
  TarnoProcess tarno(folder, args);
  return finish(tarno, tarno.Wait(kRunTarnoLimitMs));
}

RunResult RunTarnoUntilStarted(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> words{"--workdir", folder};
  words.insert(words.end(), args.begin(), args.end());
  TarnoProcess tarno(folder, words);
  if (tarno.WaitForText(folder + "/tarno.log", kTarnoStartedText, kRunTarnoLimitMs) && tarno.Running()) {
    return finish(tarno, tarno.Stop(SIGINT, kRunTarnoLimitMs));
  }
  return finish(tarno, tarno.Wait(0));
}

std::string ToolkitLeakSuppressions(const std::string& folder) {
  const std::string supp = folder + "/lsan.supp";
  std::ofstream(supp) << kToolkitLeakSuppressions;
  return "LSAN_OPTIONS=suppressions=" + supp;
}

void CopyStarterApplication(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy(std::string(TARNO_SOURCE_DIR) + "/qsl/app", folder,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}
