// Log rotation against the bzip2 command: the wall time of rotating a
// 50,000,000-byte log (rename, compression on the worker, the plain file
// removed) against "bzip2 -9" on the same file, and how long the rotation
// holds the calling (main) thread. Prints the shared ratio table (the best
// of the alternating rounds each side ran); the goal is a rotation within
// 1.1 times the command (a ratio of at least 0.91), and the main thread is
// held at most 5 ms.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4idleactions.h"
#include "startup/m4startup.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Log-like text: stamped lines with varying words and numbers.
void make_log(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  unsigned seed = 12345;
  int64_t written = 0;
  static const char* words[] = {"SYSTEM", "user", "request", "invoice", "saved", "record", "opened", "closed"};
  while (written < 50000000) {
    seed = seed * 1103515245u + 12345u;
    char text[160];
    int n = snprintf(text, sizeof text, "2024-03-05 10:%02u:%02u %s %s %u %s\r\n", (seed >> 8) % 60,
                     (seed >> 16) % 60, words[seed % 8], words[(seed >> 4) % 8], seed % 100000, words[(seed >> 12) % 8]);
    if (written + n > 50000000) n = int(50000000 - written);
    out.write(text, n);
    written += n;
  }
}

}  // namespace

int main() {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  InitThreads();
  SetupGlobals();
  InstallLayerSeams();
  std::string dir = fs::temp_directory_path() / "tarno-bench-logrotate-XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;
  benchratio::Table table("Log rotation of 50,000,000 bytes against bzip2 -9 (wall time)");
  table.SetGoal("", 1 / 1.1);
  const char kCase[] = "rotate 50,000,000 bytes";
  double bestBlocked = 1e9;
  for (int round = 0; round < benchratio::kRounds; round++) {
    make_log("tarno.log");
    Clock::time_point start = Clock::now();
    RotateLogIfNeeded("tarno.log");
    double blocked = seconds_since(start);
    while (RunningLogCompressors() > 0) usleep(1000);
    double took = seconds_since(start);
    benchratio::Check(fs::exists("old_logs"), "the rotation wrote its compressed log");
    fs::remove_all("old_logs");
    make_log("plain.log");
    start = Clock::now();
    if (system("bzip2 -9 plain.log") != 0) return 1;
    double bzip2 = seconds_since(start);
    fs::remove("plain.log.bz2");
    table.AddPair(kCase, "bzip2 -9", took, bzip2);
    if (blocked < bestBlocked) bestBlocked = blocked;
  }
  (void)chdir("/");
  fs::remove_all(dir);
  table.Print();
  std::printf("main thread held by the rotation: %.3f ms (goal: at most 5 ms; met: %s)\n", bestBlocked * 1000,
              bestBlocked <= 0.005 ? "yes" : "NO");
  return 0;
}
