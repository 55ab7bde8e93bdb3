// The keychain through the desktop's Secret Service: refused (false, one
// log line) without one; against a keyring daemon on a private session
// bus, entries per database and user that replace each other.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testenv.h"
#include "platform/oskeychain.h"

// The sanitizer build's leak check: the Secret Service library keeps its
// bus connection and caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsecret-1\nleak:libglib-2.0\nleak:libgio-2.0\nleak:libgobject-2.0\n";
}

namespace {

int Spawn(const std::vector<std::string>& args, int outFd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

void Stop(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

TEST(Keychain, RefusedWithoutASecretServiceThenKeptPerUserByTheKeyring) {
  OSClearPwds();
  // No Secret Service: nothing is stored, one line says so.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarno-test-bus", 1);
  {
    LogCapture log;
    char out[256] = "x";
    EXPECT_FALSE(OSStorePwd("pw", "ALICE"));
    EXPECT_FALSE(OSStorePwd("pw", "ALICE"));
    EXPECT_FALSE(OSGetPwd(out, "ALICE"));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(log.count("The keychain could not"), 1);
    EXPECT_EQ(log.text().find("pw"), std::string::npos);
  }

  if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  }
  // The bus and the keyring keep to a home of their own (a keyring the bus
  // would start on demand too).
  TempFolder home;
  const std::string keyringHome = "HOME=" + home.path(), data = "XDG_DATA_HOME=" + home.path();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int bus = Spawn({"env", keyringHome, data, "dbus-daemon", "--session", "--nofork", "--print-address=1"},
                        pipeFds[1]);
  close(pipeFds[1]);
  std::string address;
  char c;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
  close(pipeFds[0]);
  ASSERT_FALSE(address.empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const int keyring = Spawn({"env", keyringHome, data, "sh", "-c",
                             "echo -n unlock | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
                            -1);
  // Ours, unlocked, answers before the first request (none is started on
  // demand then).
  bool owned = false;
  for (int i = 0; i < 100 && !owned; i++) {
    owned = system("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true") == 0;
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(owned);
  bool stored = false;
  for (int i = 0; i < 20 && !stored; i++) {
    stored = OSStorePwd("first", "ALICE");
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(stored);
  char out[256];
  EXPECT_TRUE(OSStorePwd("second", "ALICE"));
  EXPECT_TRUE(OSStorePwd("bobs", "BOB"));
  ASSERT_TRUE(OSGetPwd(out, "ALICE"));
  EXPECT_STREQ(out, "second");
  ASSERT_TRUE(OSGetPwd(out, "BOB"));
  EXPECT_STREQ(out, "bobs");
  EXPECT_FALSE(OSGetPwd(out, "CAROL"));
  // An entry longer than the 255 bytes a caller holds answers false, never
  // a cut password.
  char account[300];
  KeychainAccount("LONG", account, sizeof account);
  const std::string longPassword(300, 'p');
  const std::string store = "printf %s '" + longPassword + "' | secret-tool store --label=t service Korvelheim account " + account;
  if (system(store.c_str()) == 0) {
    EXPECT_FALSE(OSGetPwd(out, "LONG"));
  }
  EXPECT_FALSE(OSStorePwd(longPassword.c_str(), "LONG"));

  Stop(keyring);
  Stop(bus);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
