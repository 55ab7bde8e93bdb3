#include "devtools/t4profile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/m4log.h"
#include "users/m4session.h"

namespace {

int64_t RealWallMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t RealCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (int64_t(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

int64_t (*g_wallMs)() = RealWallMs;
int64_t (*g_cpuMs)() = RealCpuMs;
int64_t g_lastWall = -1, g_lastCpu = 0;  // main thread only (the idle task)

// The running totals of the socket traffic since the log began.
int64_t g_trafficTotals[4] = {};

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::string ProfileLogLine(const ProfileInterval& p, int clients, const std::string& cpu) {
  char field[64];
  std::string line = std::to_string(clients) + "\t" + cpu + "\t";
  std::snprintf(field, sizeof field, "%04lld\t", static_cast<long long>(p.records % 10000));
  line += field;
  line += std::to_string(p.messages) + "\t";
  if (p.messages > 0 && p.delaySum > 0) {
    const int64_t average = p.delaySum / p.messages;
    std::snprintf(field, sizeof field, "%lld.%03lld", static_cast<long long>(average / 1000),
                  static_cast<long long>(average % 1000));
    line += field;
  } else {
    line += "0.0";
  }
  for (int64_t count : p.classes) {
    line += "\t";
    if (p.messages <= 0) continue;
    const int64_t share = count * 10000 / p.messages;
    std::snprintf(field, sizeof field, "%03lld.%02lld%%", static_cast<long long>(share / 100),
                  static_cast<long long>(share % 100));
    line += field;
  }
  line += "\t" + std::to_string(p.syncReceived) + "\r\n";
  return line;
}

std::string ProfileCpuShare() {
  const int64_t wall = g_wallMs(), cpu = g_cpuMs();
  std::string share = "-";
  if (g_lastWall >= 0 && wall > g_lastWall)
    share = std::to_string((cpu - g_lastCpu) * 100 / (wall - g_lastWall)) + "%";
  g_lastWall = wall;
  g_lastCpu = cpu;
  return share;
}

void SetProfileClocks(int64_t (*wallMs)(), int64_t (*cpuMs)()) {
  g_wallMs = wallMs ? wallMs : RealWallMs;
  g_cpuMs = cpuMs ? cpuMs : RealCpuMs;
  g_lastWall = -1;
  g_lastCpu = 0;
}

void M4Profile() {
  const char* path = "profile.log";
  int fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, kProfileLogHeader)) {
      if (fd >= 0) close(fd);
      LogCText("unable to create profile.log", kVerbSilent, nullptr);
      return;
    }
  }
  const ProfileInterval interval = TakeProfileInterval();
  for (int i = 0; i < 4; i++) g_trafficTotals[i] += interval.traffic[i];
  const std::string line = ProfileLogLine(interval, SlotCount(), ProfileCpuShare());
  if (!WriteAll(fd, line)) LogCText("profile.log: a line could not be written", kVerbSilent, nullptr);
  close(fd);
}
