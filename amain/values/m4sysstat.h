// The processor and process load between two samples, as numbers
// (m4val) for the scripts and the run statistics.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include "values/m4val.h"

// The caller's memory between two samples of GetSystemStatistics.
struct sys_stat_save {
  int32_t time;                 // milliseconds since start of the previous
                                // sample
  bool sampled;                 // a previous sample exists (the clock may
                                // still read 0 at the first one)
  std::vector<uint64_t> ticks;  // per processor: user, system, idle, nice
  struct rusage usage;          // the process's previous resource usage
};

// The statistics since the previous sample.
struct sys_stat {
  m4val seconds;        // since the previous sample
  m4val userShare;      // processor time in user and nice mode, 0..1
  m4val systemShare;    // in system mode, 0..1
  m4val notMeasured;    // blank
  m4val processSeconds; // user plus system time of this process, to the
                        // microsecond
  int64_t counter1;     // not measured here: 0
  int64_t counter2;
  int64_t counter3;
  int32_t counter4;
};

// Makes the five numbers blank and the four counters -1.
void ClearSysStat(sys_stat* stat);

// Fills stat with the statistics since the previous sample kept in save,
// and keeps this sample there. The first sample returns false with stat
// cleared but for the interval.
bool GetSystemStatistics(sys_stat_save* save, sys_stat* stat);
