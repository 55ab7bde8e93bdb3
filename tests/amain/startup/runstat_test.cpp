// Run statistics over five one-minute periods.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/m4thread.h"
#include "server/s4runstat.h"

TEST(RunStat, AveragesRotationAndMissingStatistics) {
  ClearRunStatistics();
  for (int period = 0; period < kRunStatPeriods; period++) EXPECT_EQ(GetRunStatistic(period, "client-net:AB").count, -1);
  AddRunStatisitc("client-net:AB", 0.5);
  AddRunStatisitc("client-net:AB", 1.5);
  run_statistic stat = GetRunStatistic(0, "client-net:AB");
  EXPECT_EQ(stat.count, 2);
  EXPECT_DOUBLE_EQ(stat.total / stat.count, 1.0);
  RotateRunStatistics();
  EXPECT_EQ(GetRunStatistic(1, "client-net:AB").count, 2);
  EXPECT_EQ(GetRunStatistic(0, "client-net:AB").count, -1);
  for (int i = 0; i < 5; i++) RotateRunStatistics();
  for (int period = 0; period < kRunStatPeriods; period++) EXPECT_EQ(GetRunStatistic(period, "client-net:AB").count, -1);
  EXPECT_EQ(GetRunStatistic(5, "client-net:AB").count, -1);
}

TEST(RunStat, ProcessorSharesStayShares) {
  ClearRunStatistics();
  // A minute with the machine 30 % busy in user mode and 10 % in system
  // mode, of which this process used 24 processor seconds on 4 processors.
  AddProcessorSamples(60.0, 0.3, 0.1, 24.0, 4);
  EXPECT_DOUBLE_EQ(GetRunStatistic(0, "total-cpu").total, 0.4);
  EXPECT_DOUBLE_EQ(GetRunStatistic(0, "server-cpu").total, 0.1);
  AddProcessorSamples(0.0, 0.3, 0.1, 24.0, 4);  // no time passed: no sample
  EXPECT_EQ(GetRunStatistic(0, "total-cpu").count, 1);
}

TEST(RunStat, SamplesFromManyThreads) {
  ClearRunStatistics();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([] {
      InitThreadIfNeeded();
      for (int i = 0; i < 1000; i++) {
        if (i % 2) AddRunStatisitc("client-net:X", 1.0);
        else AddClientNetStatistic("X", 1.0);
      }
    });
  }
  for (int i = 0; i < 3; i++) RotateRunStatistics();
  for (auto& thread : threads) thread.join();
  int total = 0;
  for (int period = 0; period < kRunStatPeriods; period++) {
    run_statistic stat = GetRunStatistic(period, "client-net:X");
    if (stat.count > 0) total += stat.count;
  }
  EXPECT_EQ(total, 4000);
}

// Each user's network times go to that user's statistic whatever came
// before them: signs that share a start, a period rotated or cleared
// between two times of one user, and times added by full name.
TEST(RunStat, ClientNetTimesGoToTheirUsersStatisticAcrossRotations) {
  ClearRunStatistics();
  AddClientNetStatistic("AB", 1.0);
  AddClientNetStatistic("AB", 2.0);
  AddClientNetStatistic("ABC", 4.0);
  AddClientNetStatistic("A", 8.0);
  AddRunStatisitc("client-net:AB", 16.0);
  AddClientNetStatistic("AB", 32.0);
  const struct {
    const char* name;
    int32_t count;
    double total;
  } current[] = {{"client-net:AB", 4, 51.0}, {"client-net:ABC", 1, 4.0}, {"client-net:A", 1, 8.0}};
  for (const auto& c : current) {
    const run_statistic stat = GetRunStatistic(0, c.name);
    EXPECT_EQ(stat.count, c.count) << c.name;
    EXPECT_DOUBLE_EQ(stat.total, c.total) << c.name;
  }
  RotateRunStatistics();
  AddClientNetStatistic("AB", 64.0);
  EXPECT_EQ(GetRunStatistic(0, "client-net:AB").count, 1);
  EXPECT_DOUBLE_EQ(GetRunStatistic(0, "client-net:AB").total, 64.0);
  EXPECT_EQ(GetRunStatistic(1, "client-net:AB").count, 4);
  ClearRunStatistics();
  AddClientNetStatistic("AB", 128.0);
  EXPECT_EQ(GetRunStatistic(0, "client-net:AB").count, 1);
  EXPECT_DOUBLE_EQ(GetRunStatistic(0, "client-net:AB").total, 128.0);
  EXPECT_EQ(GetRunStatistic(1, "client-net:AB").count, -1);
}
