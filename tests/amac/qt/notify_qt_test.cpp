// Desktop notifications against a mock notification service on a private
// session bus: answers by the service's id, unknown ids ignored, each
// payload freed once.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/osgui.h"
#include "platform/osnotify.h"
#include "platform/osrunloop.h"
#include "amac/qt/qtshell.h"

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

std::vector<unsigned char> P(const std::string& text) {
  std::vector<unsigned char> p(text.size() + 1);
  p[0] = static_cast<unsigned char>(text.size());
  std::copy(text.begin(), text.end(), p.begin() + 1);
  return p;
}

// Runs passes until the condition holds or 5 s passed.
template <typename F>
bool RunUntil(F done) {
  const uint64_t end = OSNowMs() + 5000;
  while (!done()) {
    if (OSNowMs() > end) return false;
    OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 20);
  }
  return true;
}

class Notifications : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OSAllowGUI(true);
    ASSERT_TRUE(OSInitGUI());
    if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) return;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, pipeFds[1]);
    close(pipeFds[1]);
    std::string address;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
    close(pipeFds[0]);
    if (bus_ < 0 || address.empty()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    mock_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"}, -1);
    ready_ = RunUntil([] {
      if (!QtShellStartNotifications()) return false;
      QDBusInterface probe("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", QDBusConnection(QStringLiteral("tarno-notifications")));
      return probe.isValid();
    });
  }
  static void TearDownTestSuite() {
    for (int* pid : {&mock_, &bus_}) {
      if (*pid > 0) {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
      }
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    OSSetNotificationService(nullptr);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no session bus with the mock notification service";
  }

  // Emits a signal of the notification service as the desktop would.
  static void Emit(const char* name, const char* signature, const QVariantList& args) {
    QDBusInterface mock("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                        "org.freedesktop.DBus.Mock", QDBusConnection(QStringLiteral("tarno-notifications")));
    QVariantList wrapped;
    for (const QVariant& v : args) wrapped << QVariant::fromValue(QDBusVariant(v));
    mock.call("EmitSignal", QString("org.freedesktop.Notifications"), QString(name), QString(signature),
              wrapped);
  }

  static inline int bus_ = -1, mock_ = -1;
  static inline bool ready_ = false;
};

std::vector<std::string> g_calls;
void accept_call(void* call) { g_calls.push_back(std::string("accept ") + static_cast<const char*>(call)); }
void reject_call(void* call) { g_calls.push_back(std::string("reject ") + static_cast<const char*>(call)); }

NotificationData* Payload(int kind, const char* call) {
  auto* p = static_cast<NotificationData*>(std::malloc(sizeof(NotificationData)));
  p->kind = kind;
  p->call = const_cast<char*>(call);
  return p;
}

TEST_F(Notifications, ActivationAnswersTheCallDismissalRejectsItAndUnknownIdsAreIgnored) {
  g_calls.clear();
  gOSCallAnswer = {accept_call, reject_call};
  auto title = P("Incoming call"), text = P("+46 8 123"), button = P("Answer"), none = P("");
  const uint32_t a = OSShowNotification(title.data(), text.data(), button.data(), P("17").data(), Payload(0, "A"), 0);
  const uint32_t b = OSShowNotification(title.data(), text.data(), none.data(), P("18").data(), Payload(0, "B"), 0);
  const uint32_t m = OSShowNotification(title.data(), text.data(), none.data(), P("m").data(), Payload(2, "M"), 0);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(OSOpenNotifications(), 3);

  // Another program's notification, and A activated by its action button.
  Emit("ActionInvoked", "us", {uint(a + b + m + 100), QString("default")});
  Emit("ActionInvoked", "us", {uint(a), QString("action")});
  ASSERT_TRUE(RunUntil([] { return !g_calls.empty(); }));
  // B activated after A: each payload keeps its own answer.
  Emit("ActionInvoked", "us", {uint(b), QString("default")});
  ASSERT_TRUE(RunUntil([] { return g_calls.size() >= 2; }));
  // A closes after its activation: only freed, no rejection.
  Emit("NotificationClosed", "uu", {uint(a), uint(2)});
  Emit("NotificationClosed", "uu", {uint(a), uint(2)});  // twice: the second is unknown
  // The plain message is dismissed: no call changes.
  Emit("NotificationClosed", "uu", {uint(m), uint(2)});
  ASSERT_TRUE(RunUntil([] { return OSOpenNotifications() == 1; }));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"accept A", "accept B"}));

  // A notification dismissed without activation rejects its call.
  const uint32_t c = OSShowNotification(title.data(), text.data(), button.data(), P("19").data(), Payload(0, "C"), 0);
  Emit("NotificationClosed", "uu", {uint(c), uint(2)});
  ASSERT_TRUE(RunUntil([] { return g_calls.size() >= 3; }));
  EXPECT_EQ(g_calls.back(), "reject C");

  // Removal by identifier closes it through the service.
  OSRemoveNotification("18");
  ASSERT_TRUE(RunUntil([] { return OSOpenNotifications() == 0; }));
  EXPECT_EQ(g_calls.size(), 3u);  // B was answered: its close only frees
  gOSCallAnswer = {nullptr, nullptr};
}

TEST(NotificationIdentifier, NamesTheProcess) {
  EXPECT_EQ(GetNotifiationResponseIdentifier(), "responsehandlerp[" + std::to_string(getpid()) + "]");
}

}  // namespace
