// Run statistics of a server over its last five one-minute periods: the
// processor load of the server process and of the whole machine, and the
// network time of client requests per user ("client-net:" + sign).
//
// Period 0 is the current one, 4 the oldest. Samples are added by the
// request profiling and periods rotated by an idle task every 60 seconds;
// one mutex guards the periods, so both may run on any thread.
//
// Processor samples, taken at each rotation over the minute just ended:
//   "total-cpu"   the machine's busy share: user share + system share (0..1)
//   "server-cpu"  this process's processor seconds / elapsed seconds /
//                 number of processors (0..1, a share of the whole machine)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct run_statistic {
  int32_t count;
  double total;
};

constexpr int kRunStatPeriods = 5;

void AddRunStatisitc(const std::string& name, double value);
// The network time of a client request of the user: adds to the statistic
// "client-net:" + sign, as AddRunStatisitc would.
constexpr char kClientNetPrefix[] = "client-net:";
void AddClientNetStatistic(std::string_view sign, double value);
// Closes the current period and samples the processor load into the new
// one. The first call only starts the measurement.
void RotateRunStatistics();
// Adds the processor samples of a reading into the current period.
void AddProcessorSamples(double elapsedSeconds, double userShare, double systemShare, double processSeconds,
                         int processors);
// The statistic of a period: count -1 and total 0 when it has none.
run_statistic GetRunStatistic(int period, const std::string& name);
// Forgets every period.
void ClearRunStatistics();
// The body of a further idle task; does nothing.
void SystemPressureStatsTask();
