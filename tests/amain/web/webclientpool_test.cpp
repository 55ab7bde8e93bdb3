// The web-client pool: processes started by fork and exec with their
// arguments (never the key password), the one-time token and the password
// on standard input, the processes that have not registered counted
// toward the pool, and the waiting page's reload delays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testenv.h"
#include "testtext.h"
#include "base/hstring.h"
#include "server/s4atreception.h"
#include "startup/m4global.h"
#include "web/h4webclient.h"
#include "web/h4webenv.h"

namespace {

WebClientSettings HttpsWithPassword() {
  WebClientSettings s;
  s.useHttps = 1;
  s.certFile = "cert.pem";
  s.keyFile = "key.pem";
  s.keyPassword = "s3cret-pw";
  return s;
}

WebClientSettings NotSetUp() { return WebClientSettings(); }

TEST(WebClientPool, StartsUpToThePoolCountingUnregisteredAndHandsSecretsOverStdin) {
  TempFolder dir;
  const std::string old = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  // A stand-in for the slave executable: records its arguments, its
  // standard input and its folder, one file set per process.
  const std::string slave = dir.file("tarno-slave");
  WriteFile(slave, "#!/bin/sh\nn=$$\necho \"$@\" > " + dir.path() + "/args.$n\ncat > " + dir.path() +
                       "/stdin.$n\npwd > " + dir.path() + "/pwd.$n\n");
  chmod(slave.c_str(), 0755);
  std::filesystem::create_directories("webclient");
  WriteFile("webclient/template.txt", "t");
  const hstring savedExe = gwebp->slaveExecutable;
  gwebp->slaveExecutable.copyc(slave.c_str());
  const int32_t savedPool = ggp->sw.webClientPoolSize;
  ggp->sw.webClientPoolSize = 2;
  ForgetWebClients();
  SetWebClientSettingsReader(HttpsWithPassword);

  int started = 0;
  for (int i = 0; i < 5; i++) started += SpawnWebClientIfNeeded() ? 1 : 0;
  // 0, 1 and 2 starting: one more each; with 3 starting, none.
  EXPECT_EQ(started, 3);
  EXPECT_EQ(PendingWebClientCount(), 3);
  for (int pid : StartedWebClientPids()) waitpid(pid, nullptr, 0);

  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("args.", 0) != 0) continue;
    seen++;
    const std::string n = name.substr(5);
    const std::string args = ReadWholeFile(entry.path().string());
    EXPECT_EQ(args.find("s3cret-pw"), std::string::npos) << args;
    EXPECT_NE(args.find("--webclient --connecttoserver "), std::string::npos) << args;
    EXPECT_NE(args.find("--webclientssl --webclientSSLCertFile=/"), std::string::npos) << args;
    EXPECT_NE(args.find("--secrets-stdin"), std::string::npos) << args;
    const std::string in = ReadWholeFile(dir.file("stdin." + n));
    EXPECT_NE(in.find("webclientkeypassword=s3cret-pw\n"), std::string::npos);
    const size_t at = in.find("webclienttoken=");
    ASSERT_NE(at, std::string::npos);
    const std::string token = in.substr(at + 15, 48);
    EXPECT_TRUE(TakeWebClientToken(token));  // a live token, good once
    EXPECT_FALSE(TakeWebClientToken(token));
    // Each process runs in a work folder of its own with the template.
    std::string pwd = ReadWholeFile(dir.file("pwd." + n));
    pwd.erase(pwd.find_last_not_of("\n") + 1);
    EXPECT_NE(pwd.find("/webclients/"), std::string::npos) << pwd;
    EXPECT_TRUE(std::filesystem::exists(pwd + "/template.txt")) << pwd;
  }
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(PendingWebClientCount(), 0);
  const std::string log = ReadWholeFile("webclient.log");
  EXPECT_NE(log.find("SpawnWebClient start\t"), std::string::npos) << log;
  EXPECT_NE(log.find("SpawnWebClient aftercopy\t"), std::string::npos) << log;

  // Settings that start no process: nothing is started.
  SetWebClientSettingsReader(NotSetUp);
  EXPECT_FALSE(SpawnWebClientIfNeeded());
  // No slave executable: logged, nothing started.
  SetWebClientSettingsReader(HttpsWithPassword);
  gwebp->slaveExecutable.copyc(dir.file("missing-slave").c_str());
  LogCapture capture;
  EXPECT_FALSE(SpawnWebClientIfNeeded());
  EXPECT_EQ(capture.count("ERROR: Slave executable not found, can't launch web client"), 1);
  EXPECT_EQ(PendingWebClientCount(), 0);

  SetWebClientSettingsReader(nullptr);
  ForgetWebClients();
  gwebp->slaveExecutable = savedExe;
  ggp->sw.webClientPoolSize = savedPool;
  std::filesystem::current_path(old);
}

TEST(WebClientPool, WaitingPageReloadDelays) {
  struct {
    int counter;
    const char* delay;
  } cases[] = {{0, "0.5"}, {16, "0.5"}, {17, "1"}, {22, "1"}, {23, "3"}, {1000, "3"}};
  for (const auto& c : cases) EXPECT_STREQ(WebClientReloadDelay(c.counter), c.delay) << c.counter;
}

}  // namespace
