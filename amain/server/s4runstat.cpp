#include "server/s4runstat.h"

#include <unistd.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/m4machine.h"
#include "values/m4sysstat.h"
#include "values/m4val.h"

namespace {

using Period = std::unordered_map<std::string, run_statistic>;

std::mutex periods_mutex;
std::array<std::unique_ptr<Period>, kRunStatPeriods> periods;  // guarded by periods_mutex
sys_stat_save* last_reading = nullptr;                         // guarded by periods_mutex

// The statistic of the current period that the last client network time
// went to, and the sign it was for: a profiled server adds one for every
// request, most in a row for one user, and this finds it without making
// the text key or hashing it. Map entries stay where they are until their
// period is dropped; a rotation or a clear forgets it.
struct LastClientNet {
  std::string sign;
  run_statistic* stat = nullptr;
};
LastClientNet last_client_net;  // guarded by periods_mutex

// REQUIRES: periods_mutex held.
void CreateRunStatsIfNeeded() {
  if (periods[0]) return;  // all are made together, and dropped together
  for (auto& period : periods) {
    if (!period) period = std::make_unique<Period>(128);
  }
}

// REQUIRES: periods_mutex held.
void AddLocked(const std::string& name, double value) {
  CreateRunStatsIfNeeded();
  run_statistic& stat = (*periods[0]).try_emplace(name, run_statistic{0, 0.0}).first->second;
  stat.count++;
  stat.total += value;
}

}  // namespace

void AddRunStatisitc(const std::string& name, double value) {
  std::lock_guard<std::mutex> hold(periods_mutex);
  AddLocked(name, value);
}

void AddClientNetStatistic(std::string_view sign, double value) {
  std::lock_guard<std::mutex> hold(periods_mutex);
  LastClientNet& last = last_client_net;
  if (!last.stat || last.sign.size() != sign.size() || last.sign.compare(0, sign.size(), sign) != 0) {
    CreateRunStatsIfNeeded();
    std::string name;
    name.reserve(sizeof kClientNetPrefix - 1 + sign.size());
    name.append(kClientNetPrefix).append(sign);
    last.stat = &(*periods[0]).try_emplace(std::move(name), run_statistic{0, 0.0}).first->second;
    last.sign.assign(sign);
  }
  last.stat->count++;
  last.stat->total += value;
}

void AddProcessorSamples(double elapsedSeconds, double userShare, double systemShare, double processSeconds,
                         int processors) {
  if (elapsedSeconds <= 0) return;
  std::lock_guard<std::mutex> hold(periods_mutex);
  AddLocked("total-cpu", userShare + systemShare);
  AddLocked("server-cpu", processSeconds / elapsedSeconds / (processors > 0 ? processors : 1));
}

void RotateRunStatistics() {
  {
    std::lock_guard<std::mutex> hold(periods_mutex);
    CreateRunStatsIfNeeded();
    for (int i = kRunStatPeriods - 1; i > 0; i--) periods[size_t(i)] = std::move(periods[size_t(i - 1)]);
    periods[0] = std::make_unique<Period>(128);
    last_client_net.stat = nullptr;
    if (!last_reading) last_reading = new sys_stat_save();
  }
  sys_stat stat;
  sys_stat_save* save;
  {
    std::lock_guard<std::mutex> hold(periods_mutex);
    save = last_reading;
  }
  // Rotations come from the one idle task, so the reading is not shared.
  if (!GetSystemStatistics(save, &stat)) return;
  AddProcessorSamples(ValAsDouble(&stat.seconds), ValAsDouble(&stat.userShare), ValAsDouble(&stat.systemShare),
                      ValAsDouble(&stat.processSeconds), int(sysconf(_SC_NPROCESSORS_ONLN)));
}

run_statistic GetRunStatistic(int period, const std::string& name) {
  std::lock_guard<std::mutex> hold(periods_mutex);
  if (period < 0 || period >= kRunStatPeriods || !periods[size_t(period)]) return {-1, 0.0};
  auto at = periods[size_t(period)]->find(name);
  return at == periods[size_t(period)]->end() ? run_statistic{-1, 0.0} : at->second;
}

void ClearRunStatistics() {
  std::lock_guard<std::mutex> hold(periods_mutex);
  for (auto& period : periods) period.reset();
  last_client_net.stat = nullptr;
}

void SystemPressureStatsTask() {}
