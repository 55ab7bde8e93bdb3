// The mail server's settings window ("Mail server (send)") at a desktop
// client of a server, through the real binaries on fresh folders with the
// starter application: it shows the settings the server stores (their
// password blank, which no client reads), and its OK stores what the user
// changed at the server, which keeps the password.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

// The server's settings, stored before it starts; a routine that logs them.
const char kMailScript[] = R"(GLOBAL UPDATING PROCEDURE SeedMailServer() BEGIN
  RECORD EmailBlock eb;
  BLOCKLOAD(eb);
  eb.ServerIP = "smtp.example.test";
  eb.User = "mailer";
  eb.Password = "smtp-secret";
  eb.UserIP = "office@example.test";
  BLOCKSTORE(eb);
END;

GLOBAL PROCEDURE LogMailServer(STRING logname) BEGIN
  RECORD EmailBlock eb;
  BLOCKLOAD(eb);
  LogTextToFile(logname, "[" & eb.ServerIP & "] [" & eb.User & "] [" & eb.Password & "] [" & eb.UserIP & "]");
END;
)";

void CopyApplication(const std::string& folder) {
  CopyStarterApplication(folder);
  std::ofstream(folder + "/qsl/mailsettings.qsl") << kMailScript;
}

// The window's fields and its OK, by their place in the window.
constexpr int kUserX = 260, kUserY = 129, kOkX = 395, kOkY = 36;
// The master window's "Mail server (send)" button.
constexpr int kMailServerX = 130, kMailServerY = 404;

TEST(MailSettingsWindow, AClientShowsTheServersSettingsAndItsOkKeepsThePassword) {
  XvfbDisplay x;
  if (!x.StartForTest("1280x900x24")) return;
  TempFolder shop, desk, check, scratch;
  CopyApplication(shop.path());
  CopyApplication(desk.path());
  CopyApplication(check.path());
  {
    std::ofstream(shop.file("password")) << "Change-Me-1";
    ASSERT_EQ(chmod(shop.file("password").c_str(), 0600), 0);
    std::ofstream(scratch.file("secrets")) << "autopassword=Change-Me-1\n";
    ASSERT_EQ(chmod(scratch.file("secrets").c_str(), 0600), 0);
  }
  const RunResult made = procfix::RunRoutine(shop.path(), "MakeUser", {"admin", "password"}, {"--noemail"});
  ASSERT_EQ(made.status, 0) << made.err << made.out;
  const RunResult seeded = procfix::RunRoutine(shop.path(), "SeedMailServer", {}, {"--noemail"});
  ASSERT_EQ(seeded.status, 0) << seeded.err << seeded.out << ReadWholeFile(shop.file("tarno.log"));
  int port = nettest::free_port();
  procfix::ListeningProcess server = procfix::StartListening(shop, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", shop.path(), "--server", "--noemail", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--allow-legacy-login"};
  });
  ASSERT_TRUE(server.listening) << server.failures;
  const std::vector<std::string> asAdmin = {"--secrets-file=" + scratch.file("secrets"), "--autoserver", "127.0.0.1",
                                            "--autoport", std::to_string(port), "--autouser", "admin"};
  // What a script client of the server reads, logged into the file.
  auto clientReads = [&](const std::string& file) {
    std::vector<std::string> args = {"--workdir", check.path()};
    args.insert(args.end(), asAdmin.begin(), asAdmin.end());
    args.insert(args.end(), {"--autocompany", "1", "--autoqsl", "LogMailServer", "--qslparameters", "1", file});
    EXPECT_EQ(RunTarno(check.path(), args).status, 0) << ReadWholeFile(check.file("tarno.log"));
    return procfix::LoggedTexts(check.file(file));
  };
  ASSERT_EQ(clientReads("before.log"), "[smtp.example.test] [mailer] [] [office@example.test]\n");

  std::vector<std::string> args = {"--workdir", desk.path()};
  args.insert(args.end(), asAdmin.begin(), asAdmin.end());
  TarnoProcess client(desk.path(), args, x.Env(scratch.path()));
  const std::string master = x.Window(client.Pid(), ": Tarno$");
  ASSERT_FALSE(master.empty()) << ReadWholeFile(desk.file("tarno.log"));
  x.Xdo("windowfocus --sync " + master + " mousemove --window " + master + " " + std::to_string(kMailServerX) + " " +
        std::to_string(kMailServerY) + " click 1");
  const std::string window = x.Window(client.Pid(), "Mail server \\(send\\)");
  ASSERT_FALSE(window.empty()) << ReadWholeFile(desk.file("tarno.log"));
  // The user replaces "User" and accepts: the window held the stored
  // settings, so they are stored again as they were, the password kept.
  x.Xdo("windowfocus --sync " + window + " mousemove --window " + window + " " + std::to_string(kUserX) + " " +
        std::to_string(kUserY) + " click 1 key ctrl+a type mailer2");
  x.Xdo("mousemove --window " + window + " " + std::to_string(kOkX) + " " + std::to_string(kOkY) + " click 1");
  ASSERT_TRUE(x.WaitGone(client.Pid(), "Mail server \\(send\\)", 60)) << ReadWholeFile(desk.file("tarno.log"));
  EXPECT_EQ(clientReads("after.log"), "[smtp.example.test] [mailer2] [] [office@example.test]\n");
  EXPECT_EQ(client.Stop(SIGTERM), 0) << client.Err();
  EXPECT_EQ(server->Stop(SIGTERM), 0) << server->Err();
  ASSERT_EQ(procfix::RunRoutine(shop.path(), "LogMailServer", {"stored.log"}, {"--noemail"}).status, 0);
  EXPECT_EQ(procfix::LoggedTexts(shop.file("stored.log")), "[smtp.example.test] [mailer2] [smtp-secret] [office@example.test]\n");
}

}  // namespace
