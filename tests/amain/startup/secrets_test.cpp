// Secrets of the command line from the environment, owner-only files and
// a pipe, never from where other users read them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "startup/m4global.h"
#include "startup/m4secrets.h"
#include "test_datafolder.h"

TEST(Secrets, OwnerOnlyFilesAndTheEnvironment) {
  m4cmdline saved = ggp->cmd;
  TempFolder dir;
  WriteTestFile(dir.file("open.txt"), "autopassword=readable\n");
  chmod(dir.file("open.txt").c_str(), 0644);
  WriteTestFile(dir.file("own.txt"), "autopassword=pw1\r\nautokey=k1\nunknown=x\n");
  chmod(dir.file("own.txt").c_str(), 0600);
  ggp->cmd.autoPassword[0] = 0;
  EXPECT_FALSE(TakeSecretsFromFile(dir.file("open.txt").c_str()));
  EXPECT_STREQ(ggp->cmd.autoPassword, "");
  EXPECT_TRUE(TakeSecretsFromFile(dir.file("own.txt").c_str()));
  EXPECT_STREQ(ggp->cmd.autoPassword, "pw1");
  EXPECT_STREQ(ggp->cmd.autoKey, "k1");

  // "-" in place of the object-storage key takes it from the environment.
  ggp->cmd.s3Tool = 2;
  ggp->cmd.s3Args[1].copyc("-");
  setenv("TARNO_S3_KEY", "s3-secret", 1);
  FinishCommandLineSecrets();
  unsetenv("TARNO_S3_KEY");
  EXPECT_TRUE(ggp->cmd.s3Args[1].eqc("s3-secret"));
  // Given as an argument it works, with a warning that does not show it.
  LogCapture log;
  ggp->cmd.s3Args[1].copyc("typed-key");
  FinishCommandLineSecrets();
  EXPECT_EQ(log.count("object-storage access key was given on the command line"), 1);
  EXPECT_EQ(log.count("typed-key"), 0);
  std::strcpy(ggp->cmd.autoPassword, saved.autoPassword);
  std::strcpy(ggp->cmd.autoKey, saved.autoKey);
  ggp->cmd.s3Tool = saved.s3Tool;
  ggp->cmd.s3Args[1] = saved.s3Args[1];
}
