#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/hstring.h"
#include "base/m4machine.h"
#include "values/m4sysstat.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"

namespace {

std::string DefaultRouteMac() {
  std::ifstream route("/proc/net/route");
  std::string line;
  std::getline(route, line);
  while (std::getline(route, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    if (fields >> iface >> destination && destination == "00000000") {
      std::string mac;
      std::getline(std::ifstream("/sys/class/net/" + iface + "/address"), mac);
      std::string hex;
      for (char c : mac) {
        if (c != ':') hex += char(std::toupper(c));
      }
      return hex;
    }
  }
  return std::string();
}

TEST(Machine, IdentifierIsTheDefaultRouteInterfaceAndStaysTheSame) {
  hstring first, second;
  ASSERT_TRUE(OSGetSystemUniqueID(first));
  ASSERT_TRUE(OSGetSystemUniqueID(second));
  std::string id = S(first);
  EXPECT_EQ(id, S(second));
  ASSERT_EQ(id.size(), 8u + 12u);
  EXPECT_EQ(id.substr(0, 8), "ETHMAC: ");
  for (char c : id.substr(8)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
  std::string mac = DefaultRouteMac();
  if (!mac.empty() && mac != "000000000000") {
    EXPECT_EQ(id.substr(8), mac);
  }
  // Never all zeros on a machine with an identity file.
  if (ReadWholeFile("/etc/machine-id").size() > 0) {
    EXPECT_NE(id.substr(8), "000000000000");
  }

  hstring bytes;
  bytes.copyc("old");
  EXPECT_TRUE(OSGetSystemUniqueIDBytes(bytes));
  EXPECT_EQ(bytes.length(), 6);
}

TEST(Machine, StatisticsBetweenSamples) {
  sys_stat_save save{};
  sys_stat stat;
  EXPECT_FALSE(GetSystemStatistics(&save, &stat));
  EXPECT_TRUE(M4ValBlankTest(&stat.userShare));
  EXPECT_FALSE(M4ValBlankTest(&stat.seconds));
  EXPECT_EQ(stat.counter1, -1);

  // Some processor time of our own between the samples.
  volatile double x = 0;
  for (int i = 0; i < 20000000; ++i) x = x + i * 0.5;
  EXPECT_TRUE(GetSystemStatistics(&save, &stat));
  double user = ValAsDouble(&stat.userShare), system = ValAsDouble(&stat.systemShare);
  EXPECT_GE(user, 0.0);
  // Each share is rounded to 7 decimals, so a fully busy machine may sum
  // to one unit of the last place above 1.
  EXPECT_LE(user + system, 1.0000002);
  EXPECT_GT(ValAsDouble(&stat.processSeconds), 0.0);
  EXPECT_GE(ValAsDouble(&stat.seconds), 0.0);
  EXPECT_TRUE(M4ValBlankTest(&stat.notMeasured));
  EXPECT_EQ(stat.counter1, 0);
  EXPECT_EQ(stat.counter4, 0);
}

TEST(Machine, DiskSpace) {
  EXPECT_EQ(BlocksToKiB(3, 4096), 12);
  EXPECT_EQ(BlocksToKiB(1023, 1), 0);
  EXPECT_EQ(BlocksToKiB(uint64_t(1) << 40, 4096), 2147483647);
  EXPECT_EQ(BlocksToKiB(uint64_t(1) << 62, uint64_t(1) << 20), 2147483647);

  TempFolder dir;
  int total = -5;
  int free = GetDiskSpace(H(dir.path()), &total);
  EXPECT_GT(free, 0);
  EXPECT_GE(total, free);
  EXPECT_EQ(GetDiskSpace(H(dir.file("missing/deeper")), &total), 0);
  EXPECT_EQ(total, 0);
}

TEST(Machine, EnvironmentDatabaseName) {
  hstring name;
  name.copyc("kept");
  setenv("DBNAME", "", 1);
  OSGetDBName(name);
  EXPECT_EQ(S(name), "kept");
  setenv("DBNAME", "sales", 1);
  OSGetDBName(name);
  EXPECT_EQ(S(name), "sales");
  unsetenv("DBNAME");
  OSGetDBName(name);
  EXPECT_EQ(S(name), "sales");
}

}  // namespace
