// Start-up: the tarno program from exec through opening its database to a
// clean quit, for an empty database and one of 1 GB, against the sqlite3
// shell opening a database file of the same size and answering
// `select 1`. The program runs as the one-shot that starts up, opens the
// database, is asked to run a script routine it does not have and quits
// (no network listener, no mail; the database is closed before the exit,
// which is status 1: the one-shot did not run its routine).
// Each side runs as a child process with its output thrown away; the
// runs alternate between the sides, and each side's time is the best of
// its runs. Every run must end with the status expected of it. Prints the
// shared ratio table; the goal is to be within 2 times the peer (a ratio of
// at least 0.5).
//
// The databases are made in a folder under the current one before timing:
// the empty one by a first run of the program, the large one by storing
// 1 GB of items in it through the storage engine; the peer's by the shell.
//
// Beside the times, an amounts table for each side: the shared libraries
// the dynamic loader maps at start (LD_TRACE_LOADED_OBJECTS), the page
// faults of a run (the child's rusage, minor and major) and its flushes
// (fsync, fdatasync and the like, counted by the preload library
// tests/synccount.c in one extra run outside the timed ones).
//
// Arguments: [runs per side] (default 20).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "engine/d4open.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"

extern char** environ;

namespace {
using benchratio::FileSize;

constexpr int64_t kLarge = int64_t(1) << 30;
constexpr int kItemBytes = 20 * 1024;

// Runs the program with the arguments, output to /dev/null; the exit
// status (-1 when it did not end normally) and the wall time in seconds.
struct Run {
  int status;
  double seconds;
  long pageFaults;  // minor and major
};

// extraEnv: "NAME=value" entries added to the environment; stdoutPath:
// where standard output goes (/dev/null when empty).
Run RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
               const std::string& stdoutPath = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; e++) envp.push_back(*e);
  for (const std::string& e : extraEnv) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, 0, 0};
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds, usage.ru_minflt + usage.ru_majflt};
}

// The shared libraries the dynamic loader maps to start the program (the
// loader lists them and stops; the kernel's vdso is not counted).
int SharedLibraries(const std::string& program, const std::string& scratch) {
  std::string list = scratch + "/libraries.txt";
  Run run = RunProgram({program}, {"LD_TRACE_LOADED_OBJECTS=1"}, list);
  benchratio::Check(run.status == 0, "the loader lists the libraries of " + program);
  FILE* f = std::fopen(list.c_str(), "r");
  int count = 0;
  char line[1024];
  while (f && std::fgets(line, sizeof line, f))
    if (!std::strstr(line, "linux-vdso")) count++;
  if (f) std::fclose(f);
  return count;
}

// The flushes of one run, counted by the preload library.
int Flushes(const std::vector<std::string>& args, const std::string& scratch, int expectedStatus) {
  std::string counts = scratch + "/flushes.txt";
  std::remove(counts.c_str());
  Run run = RunProgram(args, {std::string("LD_PRELOAD=") + TARNO_SYNCCOUNT_LIBRARY, "TARNO_SYNCCOUNT_FILE=" + counts});
  benchratio::Check(run.status == expectedStatus, "a counted run of " + args[0]);
  FILE* f = std::fopen(counts.c_str(), "r");
  int flushes = 0;
  char line[64];
  while (f && std::fgets(line, sizeof line, f))
    if (std::strstr(line, "sync")) flushes++;
  if (f) std::fclose(f);
  return flushes;
}

// The program as a one-shot in folder: start up, open the database, quit.
std::vector<std::string> TarnoArgs(const std::string& folder) {
  return {TARNO_PROGRAM, "--workdir", folder, "--no-tcp", "--noemail", "--autoqsl", "NoSuchRoutine"};
}
constexpr int kTarnoStatus = 1;  // the one-shot found no routine to run

const char kSqliteShell[] = "sqlite3";  // found on the PATH

std::vector<std::string> SqliteArgs(const std::string& file) { return {kSqliteShell, file, "select 1"}; }

// Grows the program's database in folder to at least `bytes` through the
// storage engine, 1,000 items per commit.
void GrowDatabase(const std::string& path, int64_t bytes) {
  unsigned char p[256];
  p[0] = uint8_t(path.size());
  std::memcpy(p + 1, path.data(), path.size());
  D4SegInit();
  D4DiskInit(12000000);
  DataBaseVersionType* v = D4E().MasterDVp;
  benchratio::Check(D4SegmentOpen(p, v, false) == kOpenOK, "the storage engine opens " + path);
  std::vector<uint8_t> item(kItemBytes);
  uint32_t x = 12345;
  while (FileSize(path) < bytes) {
    D4DiskHold();
    for (int k = 0; k < 1000; k++) {
      for (auto& c : item) c = uint8_t((x = x * 1103515245u + 12345u) >> 16);
      int32_t id = -1;
      D4SegmentStore(item.data(), kItemBytes, kSegRecord, "Bench", 0, &id, 1, v);
    }
    D4DiskFlush();
  }
  D4SegmentClose(v);
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  D4E().disableFreeSpaceCheck = true;
  ggp->verbosity = 4;
  int runs = argc > 1 ? std::atoi(argv[1]) : 20;

  std::string root = (std::filesystem::current_path() / "tarno-startup-XXXXXX").string();
  benchratio::Check(mkdtemp(root.data()) != nullptr, "a folder for the databases");
  struct Side {
    const char* name;
    std::string folder, tarnoDb, sqliteDb;
  };
  Side sides[] = {{"open empty database", root + "/empty", "", ""}, {"open 1 GB database", root + "/large", "", ""}};
  for (Side& s : sides) {
    std::filesystem::create_directories(s.folder);
    Run first = RunProgram(TarnoArgs(s.folder));
    benchratio::Check(first.status == kTarnoStatus, "the program's first run creates its database in " + s.folder);
    for (const auto& entry : std::filesystem::directory_iterator(s.folder))
      if (entry.path().extension() == ".QDB") s.tarnoDb = entry.path().string();
    benchratio::Check(!s.tarnoDb.empty(), "the program's database file in " + s.folder);
    s.sqliteDb = s.folder + "/peer.sqlite";
    std::string make = std::string("PRAGMA journal_mode=OFF; CREATE TABLE items(data BLOB);");
    if (s.folder.ends_with("/large")) {
      GrowDatabase(s.tarnoDb, kLarge);
      make += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(kLarge / kItemBytes + 1) + ") INSERT INTO items SELECT randomblob(" +
              std::to_string(kItemBytes) + ") FROM n;";
    }
    benchratio::Check(RunProgram({kSqliteShell, s.sqliteDb, make}).status == 0, "the peer's database");
    std::fprintf(stderr, "%s: program's %lld bytes, peer's %lld bytes\n", s.name, (long long)FileSize(s.tarnoDb),
                 (long long)FileSize(s.sqliteDb));
  }

  benchratio::Table table("Start-up: exec, open the database, quit (time per run)", runs);
  table.SetGoal("", 0.5);
  // The least page faults of each side's runs (the first runs also fault
  // in the page cache).
  std::vector<long> oursFaults(std::size(sides), -1), peerFaults(std::size(sides), -1);
  for (int round = 0; round < runs; round++) {
    for (size_t i = 0; i < std::size(sides); i++) {
      const Side& s = sides[i];
      Run ours = RunProgram(TarnoArgs(s.folder));
      Run peer = RunProgram(SqliteArgs(s.sqliteDb));
      benchratio::Check(ours.status == kTarnoStatus, std::string("the program quits as expected: ") + s.name);
      benchratio::Check(peer.status == 0, std::string("sqlite3 answers: ") + s.name);
      table.AddTime(s.name, "ours", ours.seconds);
      table.AddTime(s.name, "sqlite3", peer.seconds);
      if (oursFaults[i] < 0 || ours.pageFaults < oursFaults[i]) oursFaults[i] = ours.pageFaults;
      if (peerFaults[i] < 0 || peer.pageFaults < peerFaults[i]) peerFaults[i] = peer.pageFaults;
    }
  }
  int oursLibraries = SharedLibraries(TARNO_PROGRAM, root), peerLibraries = SharedLibraries(kSqliteShell, root);
  for (size_t i = 0; i < std::size(sides); i++) {
    const Side& s = sides[i];
    table.AddAmount(s.name, "shared libraries mapped", "sqlite3", oursLibraries, peerLibraries);
    table.AddAmount(s.name, "page faults (least)", "sqlite3", double(oursFaults[i]), double(peerFaults[i]));
    table.AddAmount(s.name, "flushes (fsync, fdatasync)", "sqlite3",
                    Flushes(TarnoArgs(s.folder), root, kTarnoStatus), Flushes(SqliteArgs(s.sqliteDb), root, 0));
  }
  std::filesystem::remove_all(root);
  table.Print();
  return 0;
}
