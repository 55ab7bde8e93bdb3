// Cloud roles: settings and scripts that decide them, the node port rule,
// the request body, and the set-up modes of the command line.
#include <gtest/gtest.h>

#include "base/hstring.h"
#include "records/m4blocks.h"
#include "startup/m4cloud.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "vm/m4routines.h"

TEST(Cloud, RolesFromSettingsAndScripts) {
  M4BlockClearAll();
  M4BlockSetInt(kInstallationBlocks, "CloudSettingsBlock", "ServerIsCloudController", 2);
  M4BlockSetInt(kInstallationBlocks, "CloudSettingsBlock", "HostingPartner", 7);
  int16_t partner = -5;
  EXPECT_FALSE(IsCloudNode());  // no routine: false whatever the block says
  EXPECT_TRUE(IsCloudNode(&partner));
  EXPECT_EQ(partner, 7);
  M4BlockSetInt(kInstallationBlocks, "CloudSettingsBlock", "ServerIsCloudController", 1);
  partner = -5;
  EXPECT_FALSE(IsCloudNode(&partner));
  EXPECT_EQ(partner, -5);
  QslRegisterRoutine("IsCloudController", [](const std::vector<QslArg>&) { return true; });
  EXPECT_TRUE(IsCloudController());
  QslRegisterRoutine("IsCloudController", nullptr);
  EXPECT_FALSE(IsRemoteBackupsServer());
  M4BlockSetInt(kInstallationBlocks, "IntServerTypeBlock", "Server", 62);
  EXPECT_TRUE(IsRemoteBackupsServer());
  M4BlockClearAll();
}

TEST(Cloud, NodePorts) {
  const int cases[][2] = {{0, 56328}, {1, 56329}, {9207, 65535}, {9208, -1}, {-56327, 1}, {-56328, -1}, {-70000, -1}};
  for (const auto& c : cases) EXPECT_EQ(CloudNodePort(c[0]), c[1]) << c[0];
}

TEST(Cloud, RequestBodyBytes) {
  hstring one = hstring().copyc("a"), two = hstring().copyc("bc"), empty;
  CreateLCSFields fields;
  fields.a = 1;
  fields.b = -2;
  fields.c = 0x01020304;
  fields.texts[0] = &one;
  fields.texts[1] = &two;
  fields.texts[2] = &empty;
  fields.texts[3] = &one;
  fields.texts[4] = &empty;
  fields.small = 0x0506;
  fields.last = 9;
  const unsigned char expected[] = {0, 0, 0, 1,   0xff, 0xff, 0xff, 0xfe, 1, 2, 3, 4,         // a, b, c
                                    0, 0, 0, 1,   'a',  0,                                   // "a" + pad
                                    0, 0, 0, 2,   'b',  'c',                                 // "bc"
                                    0, 0, 0, 0,                                              // ""
                                    0, 0, 0, 1,   'a',  0,                                   // "a" + pad
                                    0, 0, 0, 0,                                              // ""
                                    5, 6,         0,    0,    0,    9};                      // small, last
  EXPECT_EQ(EncodeCreateLCSBody(fields), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(Cloud, SetUpModesEndTheRun) {
  TempFolder data;
  // No routine loaded: the node set-up does nothing and fails.
  RunResult node = RunTarno(data.path(), {"--workdir", data.path(), "--setup-cloudnode=x", "3"});
  EXPECT_FALSE(node.timedOut);
  EXPECT_NE(node.status, 0);
  // A hosting partner of 0 is refused before any script runs.
  RunResult controller = RunTarno(data.path(), {"--workdir", data.path(), "--autoconfigure-cloudcontroller", "cc",
                                                "CC1", "-", "0", "t1", "t2", "t3", "4"});
  EXPECT_FALSE(controller.timedOut);
  EXPECT_NE(controller.status, 0);
  EXPECT_NE(ReadWholeFile(data.file("tarno.log"))
                .find("Error: Must supply Cloud Controller Name, Code, API Key and Hosting Partner number"),
            std::string::npos);
}
