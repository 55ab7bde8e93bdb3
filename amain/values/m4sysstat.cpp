#include "values/m4sysstat.h"

#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "base/m4time.h"

namespace {

// Per-processor user, system, idle and nice ticks from /proc/stat.
std::vector<uint64_t> read_cpu_ticks() {
  std::vector<uint64_t> ticks;
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line);
    std::string name;
    uint64_t user = 0, nice = 0, system = 0, idle = 0;
    fields >> name >> user >> nice >> system >> idle;
    ticks.insert(ticks.end(), {user, system, idle, nice});
  }
  return ticks;
}

void share(uint64_t part, uint64_t total, m4val* out) {
  m4val a, b;
  SetM4Int64Val(&a, int64_t(part));
  SetM4Int64Val(&b, int64_t(total));
  DivM4Val(&a, &b, out);
}

int64_t micros(const struct timeval& t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; }

}  // namespace

void ClearSysStat(sys_stat* stat) {
  for (m4val* v : {&stat->seconds, &stat->userShare, &stat->systemShare, &stat->notMeasured, &stat->processSeconds}) {
    SetM4ValBlank(v);
  }
  stat->counter1 = stat->counter2 = stat->counter3 = -1;
  stat->counter4 = -1;
}

bool GetSystemStatistics(sys_stat_save* save, sys_stat* stat) {
  int32_t now = int32_t(MillisecondsSinceStart());
  std::vector<uint64_t> ticks = read_cpu_ticks();
  uint64_t u = 0, s = 0, i = 0;
  if (!save->ticks.empty()) {
    size_t n = std::min(ticks.size(), save->ticks.size());
    for (size_t k = 0; k + 3 < n; k += 4) {
      // Counters only grow; a processor that went offline and back may
      // show smaller ones, which count as nothing.
      auto diff = [&](size_t j) { return ticks[k + j] > save->ticks[k + j] ? ticks[k + j] - save->ticks[k + j] : 0; };
      u += diff(0) + diff(3);
      s += diff(1);
      i += diff(2);
    }
  }
  save->ticks = ticks;
  uint64_t total = u + s + i;
  if (total == 0) total = 1;
  share(u, total, &stat->userShare);
  share(s, total, &stat->systemShare);
  SetM4ValBlank(&stat->notMeasured);
  stat->counter1 = stat->counter2 = stat->counter3 = 0;
  stat->counter4 = 0;

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  int64_t used = (micros(usage.ru_utime) - micros(save->usage.ru_utime)) +
                 (micros(usage.ru_stime) - micros(save->usage.ru_stime));
  m4val usedVal;
  SetM4Int64Val(&usedVal, used);
  DivM4Val(&usedVal, 1000000, &stat->processSeconds);
  save->usage = usage;

  bool had = save->sampled;
  save->sampled = true;
  if (!had) ClearSysStat(stat);
  m4val ms;
  SetM4IntVal(&ms, now - save->time);
  DivM4Val(&ms, 1000, &stat->seconds);
  save->time = now;
  return had;
}
