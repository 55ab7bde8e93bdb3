// Log rotation against the bzip2 command: the wall time of rotating a
// 50,000,000-byte log (rename, compression on the worker, the plain file
// removed) against "bzip2 -9" on the same file, and how long the rotation
// holds the calling (main) thread. Prints the best of three runs each.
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
#include "startup/m4global.h"
#include "startup/m4idleactions.h"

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
  InitThreads();
  SetupGlobals();
  std::string dir = fs::temp_directory_path() / "tarno-bench-logrotate-XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;
  double best = 1e9, bestBlocked = 1e9, bestBzip2 = 1e9;
  for (int round = 0; round < 3; round++) {
    make_log("tarno.log");
    Clock::time_point start = Clock::now();
    RotateLogIfNeeded("tarno.log");
    double blocked = seconds_since(start);
    while (RunningLogCompressors() > 0) usleep(1000);
    double took = seconds_since(start);
    fs::remove_all("old_logs");
    make_log("plain.log");
    start = Clock::now();
    if (system("bzip2 -9 plain.log") != 0) return 1;
    double bzip2 = seconds_since(start);
    fs::remove("plain.log.bz2");
    if (took < best) best = took;
    if (blocked < bestBlocked) bestBlocked = blocked;
    if (bzip2 < bestBzip2) bestBzip2 = bzip2;
  }
  (void)chdir("/");
  fs::remove_all(dir);
  printf("\n%-28s %10s %10s %8s\n", "case (seconds)", "tarno", "bzip2 -9", "ratio");
  printf("%-28s %10.3f %10.3f %8.2f\n", "rotate 50,000,000 bytes", best, bestBzip2, best / bestBzip2);
  printf("main thread held: %.3f ms (target at most 5 ms)\n", bestBlocked * 1000);
  printf("ratio = tarno wall time / bzip2 command wall time; the target is at most 1.1\n");
  return 0;
}
