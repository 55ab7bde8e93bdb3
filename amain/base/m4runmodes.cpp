#include "base/m4runmodes.h"

#include <array>
#include <atomic>

#include "base/m4baseenv.h"

namespace {
// Per thread: set and read by the thread itself.
thread_local bool t_servingClient = false;
// Written by the settings of whichever thread applies them, read on every
// thread: atomics.
std::array<std::atomic<uint8_t>, kLogSwitchCount + 1> g_logSwitches{};
}  // namespace

namespace run_modes_detail {
std::atomic<bool> g_tuning_log{false};
}  // namespace run_modes_detail

using run_modes_detail::g_tuning_log;

bool ServingClient() { return t_servingClient; }

void SetServingClient(bool serving) { t_servingClient = serving; }

bool UnattendedRun() {
  if (!gbasep) return false;
  const m4cmdline& cmd = gbasep->cmd;
  // The maintenance and journal tools are one-shot runs as well: one
  // started from a desktop's terminal or a scheduler while the database is
  // in use must end with its refusal, not wait on a dialog.
  const bool maintenance = cmd.garbageMode != 0 || cmd.rebuildIndices || cmd.dumpIndex || cmd.dumpJournal ||
                           cmd.reportJournal || cmd.searchJournal || cmd.exportJournal || cmd.getViEntries;
  return cmd.server || !cmd.autoQsl.empty() || cmd.gatewayKind != 0 || cmd.watchdog || cmd.benchmark ||
         gbasep->toolRun || cmd.backup || cmd.exportCompany > 0 || !cmd.exportRegister.empty() ||
         !cmd.exportBlock.empty() || maintenance;
}

void SetTuningLog(bool on) { g_tuning_log.store(on, std::memory_order_relaxed); }

std::atomic<void (*)()> g_logsChanged{nullptr};

void SetLogs(const int16_t switches[kLogSwitchCount]) {
  for (int n = 1; n <= kLogSwitchCount; n++) {
    const uint8_t value = uint8_t(switches[n - 1] & 0xFF);
    if (n == 5 && g_logSwitches[5].load() != 0) continue;
    if (n == 9 && value == 0) continue;
    g_logSwitches[size_t(n)].store(value);
  }
  SetTuningLog(g_logSwitches[4].load() != 0);
  if (void (*hook)() = g_logsChanged.load()) hook();
}

void SetLogsChangedHook(void (*hook)()) { g_logsChanged.store(hook); }

bool LogSwitchOn(int n) { return n >= 1 && n <= kLogSwitchCount && g_logSwitches[size_t(n)].load() != 0; }
