#include "server/s4runstat.h"

#include <unistd.h>

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/m4machine.h"
#include "values/m4sysstat.h"
#include "values/m4val.h"

namespace {

using Period = std::unordered_map<std::string, run_statistic>;

std::mutex periods_mutex;
std::array<std::unique_ptr<Period>, kRunStatPeriods> periods;  // guarded by periods_mutex
sys_stat_save* last_reading = nullptr;                         // guarded by periods_mutex

// REQUIRES: periods_mutex held.
void CreateRunStatsIfNeeded() {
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
}

void SystemPressureStatsTask() {}
