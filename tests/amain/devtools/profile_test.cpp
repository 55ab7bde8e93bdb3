// The profiling log: delay classes, the line format and the header of a new
// log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "devtools/t4profile.h"
#include "server/s4timing.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

int64_t g_wall = 0, g_cpu = 0;
int64_t Wall() { return g_wall; }
int64_t Cpu() { return g_cpu; }

TEST(ProfileLog, LinesAndClasses) {
  (void)TakeProfileInterval();
  for (int ms : {99, 100, 399, 3199, 3200, 5000}) ProfileRTT(ms);
  CountProfileRecord();
  ProfileInterval p = TakeProfileInterval();
  EXPECT_EQ(p.messages, 6);
  EXPECT_EQ(p.classes[0], 1);  // below 100
  EXPECT_EQ(p.classes[1], 1);  // exactly 100
  EXPECT_EQ(p.classes[2], 1);
  EXPECT_EQ(p.classes[5], 1);
  EXPECT_EQ(p.classes[6], 2);  // 3200 and more
  p.records = 12345;
  p.syncReceived = 7;
  EXPECT_EQ(ProfileLogLine(p, 3, "12%"),
            "3\t12%\t2345\t6\t1.999\t016.66%\t016.66%\t016.66%\t000.00%\t000.00%\t016.66%\t033.33%\t7\r\n");
  EXPECT_EQ(ProfileLogLine(ProfileInterval{}, 0, "-"), "0\t-\t0000\t0\t0.0\t\t\t\t\t\t\t\t0\r\n");
  // Large intervals do not overflow: 64-bit counts and sums.
  ProfileInterval big;
  big.messages = 1000000;
  big.delaySum = int64_t(1000000) * 5000;
  big.classes[6] = 1000000;
  EXPECT_EQ(ProfileLogLine(big, 1, "-"), "1\t-\t0000\t1000000\t5.000\t000.00%\t000.00%\t000.00%\t000.00%\t000.00%\t000.00%\t100.00%\t0\r\n");
}

TEST(ProfileLog, ANewLogStartsWithItsHeaderAndTheProcessorShare) {
  TarnoTestRuntimeInit();
  TempFolder dir;
  WorkingIn here(dir.path());
  SetProfileClocks(Wall, Cpu);
  g_wall = 1000;
  g_cpu = 0;
  EXPECT_EQ(ProfileCpuShare(), "-");
  g_wall = 61000;
  g_cpu = 15000;
  EXPECT_EQ(ProfileCpuShare(), "25%");
  (void)TakeProfileInterval();
  ProfileRTT(150);
  g_wall = 121000;
  g_cpu = 21000;
  M4Profile();
  const std::string header =
      "clients\tcpu\trecords\tmessages\tavg. delay\t<0.1\t0.1 - 0.2\t0.2 - 0.4\t0.4 - 0.8\t0.8 - 1.6\t1.6 - 3.2\t"
      ">3.2\tsyncrcv\r\n";
  // The header, then the interval's line: no sessions, 6 of 60 processor
  // seconds, one request of 150 ms.
  EXPECT_EQ(ReadWholeFile(dir.file("profile.log")),
            header + "0\t10%\t0000\t1\t0.150\t000.00%\t100.00%\t000.00%\t000.00%\t000.00%\t000.00%\t000.00%\t0\r\n");
  g_wall = 181000;
  g_cpu = 21000;
  M4Profile();
  EXPECT_EQ(ReadWholeFile(dir.file("profile.log")),
            header + "0\t10%\t0000\t1\t0.150\t000.00%\t100.00%\t000.00%\t000.00%\t000.00%\t000.00%\t000.00%\t0\r\n" +
                "0\t0%\t0000\t0\t0.0\t\t\t\t\t\t\t\t0\r\n");
  SetProfileClocks(nullptr, nullptr);
}

// Request lines of "timings.log": gathered, written together in order,
// each cut to 255 characters; a log renamed away (rotated) between writes
// gets none of the later lines.
TEST(ProfileLog, TimingsLogLinesFollowARotation) {
  TarnoTestRuntimeInit();
  FlushTimingLog();  // lines of earlier tests go to their own folder
  TempFolder dir;
  WorkingIn here(dir.path());
  SetTimingProfilesOn(1);
  auto profile = [](const std::string& label, int32_t ms, const char* name = "Things") {
    TimingData t{};
    t.counter[0] = ms;
    t.counter[1] = ms - 1;
    t.counter[4] = 3;
    std::strcpy(t.name, name);
    ProfileOtherTimingData(&t, label.c_str());
  };
  profile("first", 20);
  profile(std::string(300, 'x'), 30);
  // A blank timing name is written "-"; this line is cut inside its date.
  profile(std::string(245, 'y'), 30, "");
  FlushTimingLog();
  const std::string when = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
  const std::string log = ReadWholeFile(dir.file("timings.log"));
  EXPECT_TRUE(std::regex_match(log, std::regex("first\\t-\\tThings\\t3\\t" + when + "\\t19\\t20\\t0\\n" +
                                                   std::string(255, 'x') + "\\n" + std::string(245, 'y') +
                                                   "\\t-\\t-\\t3\\t\\d{3}\\n")))
      << log;
  ASSERT_EQ(std::rename(dir.file("timings.log").c_str(), dir.file("old.log").c_str()), 0);
  profile("second", 40);
  FlushTimingLog();
  EXPECT_TRUE(std::regex_match(ReadWholeFile(dir.file("timings.log")),
                               std::regex("second\\t-\\tThings\\t3\\t" + when + "\\t39\\t40\\t0\\n")));
  EXPECT_EQ(ReadWholeFile(dir.file("old.log")), log);
  (void)DrainTimingBuckets();
  (void)DrainSlowRequests();
  SetTimingProfilesOn(-1);
}

}  // namespace
