// The mail settings as a client of a server sees them: the mail gateway's
// password, the SMTP password and the POP3 accounts' passwords never reach
// the client and survive the client's store of the block and the account
// with another field changed; a password typed at the client is stored.
// A client's send and fetch runs at the server, with the server's copy;
// the mail gateway a server starts logs in, and sends and fetches with
// the passwords the server handed it at its start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "amain/mail/mailpeers.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

const std::string kDefs = std::string(R"(BlockBegin("EmailBlock", "-", "emailblock");
RecordField("ServerIP", 1, 60, "");
RecordField("User", 1, 60, "");
RecordField("Password", 25, 60, "");
RecordField("AutoUser", 1, 60, "");
RecordField("AutoPassword", 1, 60, "");
EndBlock;
RecordBegin("Pop3ServVc", "-", "pop3servvc");
RecordField("Code", 1, 30, "");
RecordField("IPaddr", 1, 64, "");
RecordField("Port", 5, 0, "");
RecordField("User", 1, 64, "");
RecordField("Passw", 25, 64, "");
RecordField("Closed", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("RcVc", "-", "rcvc");
RecordField("repname", 1, 20, "");
MainKeyBegin("repname", 0);
KeySegment("repname");
EndRecord;
)") + procfix::kScriptsDataDef;

// Seed: the settings and one account, stored by a single-user run. Edit:
// the client's view, a store of another field of each, then the client's
// send and fetch (nothing queued; the account is fetched). Check: what
// the server's database holds.
constexpr char kScript[] = R"(GLOBAL UPDATING PROCEDURE Seed(STRING pop3) BEGIN
  RECORD EmailBlock eb;
  RECORD Pop3ServVc acc;
  BLOCKLOAD(eb);
  eb.ServerIP = "127.0.0.1";
  eb.User = "mailer";
  eb.Password = "smtp-secret";
  eb.AutoUser = "gate";
  eb.AutoPassword = "gate-secret";
  BLOCKSTORE(eb);
  RECORDNEW(acc);
  acc.Code = "INBOX";
  acc.IPaddr = "127.0.0.1";
  acc.Port = StringToInt(pop3);
  acc.User = "u";
  acc.Passw = "p";
  IF RECORDINSERT(acc, false) = false BEGIN LogTextToFile("seed.log", "no account"); END;
  LogTextToFile("seed.log", "seeded");
END;
GLOBAL UPDATING PROCEDURE Edit() BEGIN
  RECORD EmailBlock eb;
  RECORD Pop3ServVc acc, was;
  RECORD RcVc rc;
  BLOCKLOAD(eb);
  LogTextToFile("edit.log", "seen [" & eb.AutoPassword & "] [" & eb.Password & "] " & eb.User);
  eb.User = "mailer2";
  BLOCKSTORE(eb);
  acc.Code = "INBOX";
  IF READFIRSTMAIN(acc, 1, true) BEGIN
    LogTextToFile("edit.log", "account [" & acc.Passw & "]");
    RECORDCOPY(was, acc);
    acc.User = "u";
    acc.IPaddr = "localhost";
    IF RECORDUPDATE(was, acc, false) <> 0 BEGIN LogTextToFile("edit.log", "account not stored"); END;
  END;
  LogTextToFile("edit.log", "stored");
  rc.repname = "SendAndRecMn";
  RUNMAINTENANCE(rc);
END;
GLOBAL UPDATING PROCEDURE Retype() BEGIN
  RECORD EmailBlock eb;
  RECORD Pop3ServVc acc, was;
  BLOCKLOAD(eb);
  eb.Password = "smtp-new";
  BLOCKSTORE(eb);
  acc.Code = "INBOX";
  IF READFIRSTMAIN(acc, 1, true) BEGIN
    RECORDCOPY(was, acc);
    acc.Passw = "p2";
    IF RECORDUPDATE(was, acc, false) <> 0 BEGIN LogTextToFile("retype.log", "account not stored"); END;
  END;
  LogTextToFile("retype.log", "seen [" & eb.Password & "] [" & acc.Passw & "]");
END;
GLOBAL PROCEDURE Check() BEGIN
  RECORD EmailBlock eb;
  RECORD Pop3ServVc acc;
  BLOCKLOAD(eb);
  acc.Code = "INBOX";
  IF READFIRSTMAIN(acc, 1, true) = false BEGIN LogTextToFile("check.log", "no account"); END;
  LogTextToFile("check.log", "kept [" & eb.AutoPassword & "] [" & eb.Password & "] " & eb.User & " [" & acc.Passw & "] " & acc.IPaddr);
END;
)";

// A client's run of the routine at a server of the folder: what it
// logged to its file, and its program log.
struct ClientRun {
  bool ended = false;
  std::string logged, log;
};
ClientRun RunClientAt(const TempFolder& dir, const std::string& routine, const std::string& logFile) {
  ClientRun result;
  int port = nettest::free_port();
  procfix::ListeningProcess server = procfix::StartListening(dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", dir.path(), "--server", "--noemail", "--port", std::to_string(p)};
  });
  if (!server.listening) {
    result.log = server.failures;
    return result;
  }
  TempFolder client;
  if (!procfix::MakeScriptFolder(client, kDefs, {{"qsl/mail.qsl", kScript}})) return result;
  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(port), "--autouser", "U", "--autocompany", "1",
                                           "--autoqsl", routine});
  server->Stop(SIGTERM, 10000);
  result.ended = !run.timedOut;
  result.logged = procfix::LoggedTexts(client.file(logFile));
  result.log = ReadWholeFile(client.file("tarno.log"));
  return result;
}

TEST(MailSecrets, TheMailPasswordsStayOnTheServerAndATypedOneIsStored) {
  TempFolder dir;
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kDefs, {{"qsl/mail.qsl", kScript}}));
  mailpeer::Pop3Box box;
  mailpeer::Server pop3([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });
  RunResult seeded = procfix::RunRoutine(dir.path(), "Seed", {std::to_string(pop3.port())}, {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_EQ(procfix::LoggedTexts(dir.file("seed.log")), "seeded\n") << ReadWholeFile(dir.file("tarno.log"));

  ClientRun edit = RunClientAt(dir, "Edit", "edit.log");
  ASSERT_TRUE(edit.ended) << edit.log;
  EXPECT_EQ(edit.logged, "seen [] [] mailer\naccount []\nstored\n") << edit.log << ReadWholeFile(dir.file("tarno.log"));
  // The server runs no mail threads: the login came from the run the
  // client asked for, after the client's store of the account.
  const std::vector<std::string> commands = box.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS p"), commands.end()) << edit.log;
  RunResult check = procfix::RunRoutine(dir.path(), "Check", {}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  EXPECT_EQ(procfix::LoggedTexts(dir.file("check.log")), "kept [gate-secret] [smtp-secret] mailer2 [p] localhost\n")
      << ReadWholeFile(dir.file("tarno.log"));

  // Typed at the client, a password replaces the stored one; the client
  // reads back only its own typing, never the stored value.
  ClientRun retype = RunClientAt(dir, "Retype", "retype.log");
  ASSERT_TRUE(retype.ended) << retype.log;
  EXPECT_EQ(retype.logged, "seen [smtp-new] [p2]\n") << retype.log;
  std::remove(dir.file("check.log").c_str());
  check = procfix::RunRoutine(dir.path(), "Check", {}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  EXPECT_EQ(procfix::LoggedTexts(dir.file("check.log")), "kept [gate-secret] [smtp-new] mailer2 [p2] localhost\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

}  // namespace

namespace {

// Added to the starter application: the gateway's settings, and a seed of
// the mail settings, one account and one queued mail.
constexpr char kGateScript[] = R"(GLOBAL UPDATING PROCEDURE SeedGate(STRING smtp, STRING pop3, STRING user, STRING password) BEGIN
  RECORD EmailBlock eb;
  RECORD ModuleBlock mb;
  RECORD Pop3ServVc acc;
  RECORD EMailQueVc q;
  ROW EMailQueVc qr;
  BLOCKLOAD(mb);
  mb.ExternalGateway = 1;
  BLOCKSTORE(mb);
  BLOCKLOAD(eb);
  eb.ServerIP = "127.0.0.1:" & smtp;
  eb.User = "mailer";
  eb.Password = "smtp-secret";
  eb.AutoUser = user;
  eb.AutoPassword = password;
  BLOCKSTORE(eb);
  RECORDNEW(acc);
  acc.Code = "INBOX";
  acc.IPaddr = "127.0.0.1";
  acc.Port = StringToInt(pop3);
  acc.User = "u";
  acc.Passw = "p=:\"x";
  IF RECORDINSERT(acc, false) = false BEGIN LogTextToFile("seed.log", "no account"); END;
  RECORDNEW(q);
  q.SerNr = 5;
  q.Header = "From the gateway";
  qr.RowTyp = 1; qr.AddrCode = "anna@example.test"; MATROWPUT(q, 0, qr);
  qr.RowTyp = 0; qr.AddrCode = "bob@example.test"; MATROWPUT(q, 1, qr);
  IF RECORDINSERT(q, false) = false BEGIN LogTextToFile("seed.log", "no queue record"); END;
  LogTextToFile("seed.log", "seeded");
END;
)";

bool Replace(std::string& text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return false;
  text.replace(at, what.size(), with);
  return true;
}

template <typename Done>
bool WaitUntil(Done done, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A process of the program at the path (not the tests' own binary), in
// the folder; killed and waited for at the end.
class ProgramAt {
 public:
  ProgramAt(const std::string& exe, const std::string& folder, std::vector<std::string> args) {
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (folder + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramAt() { Stop(SIGKILL); }
  ProgramAt(const ProgramAt&) = delete;
  ProgramAt& operator=(const ProgramAt&) = delete;
  bool Started() const { return pid_ > 0; }
  // Signals and waits (at most a minute, then kills).
  void Stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    for (int i = 0; i < 1200 && waitpid(pid_, nullptr, WNOHANG) == 0; i++) usleep(50 * 1000);
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The pid a gateway folder's "tarno.pid" names (0: none yet).
int GatewayPid(const std::string& folder) {
  std::string text = ReadWholeFile(folder + "/tarno.pid");
  return std::atoi(text.c_str());
}

// A server whose settings want a mail gateway starts it as its child, in
// a folder beside a program of the test's own; the gateway logs in with
// what the settings name ("AutoUser" and "AutoPassword"), at a server that
// has users. It ends when the test has seen what it waited for.
struct GatewayRun {
  bool fetched = false, sent = false;
  std::string gatewayLog, serverLog;
};
GatewayRun RunGateway(const std::string& autoUser, const std::string& autoPassword, bool waitForMail) {
  GatewayRun result;
  TempFolder bin, dir;
  // The gateway works in "EmailGateway/" beside the program: a program of
  // this test's own, so that no other test shares that folder.
  const std::string exe = bin.file("tarno");
  if (link(TARNO_BINARY, exe.c_str()) != 0) {
    std::filesystem::copy_file(TARNO_BINARY, exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  }
  // What the program finds beside itself: its resources and libraries.
  const std::filesystem::path built = std::filesystem::path(TARNO_BINARY).parent_path();
  for (const char* beside : {"resources", "tarno_web.so", "tarno_qt.so"})
    if (std::filesystem::exists(built / beside)) std::filesystem::create_symlink(built / beside, bin.file(beside));
  CopyStarterApplication(dir.path());
  std::string defs = ReadWholeFile(dir.file("qslcust/datadef.qsl"));
  EXPECT_TRUE(Replace(defs, "RecordField(\"ReportStatistics\", 10, 0, \"\");\n",
                      "RecordField(\"ReportStatistics\", 10, 0, \"\");\nRecordField(\"ExternalGateway\", 10, 0, \"\");\n"));
  EXPECT_TRUE(Replace(defs, "RecordField(\"UserIP\", 1, 60, \"\");\n",
                      "RecordField(\"UserIP\", 1, 60, \"\");\nRecordField(\"AutoUser\", 1, 60, \"\");\n"
                      "RecordField(\"AutoPassword\", 25, 60, \"\");\n"));
  WriteFile(dir.file("qslcust/datadef.qsl"), defs);
  WriteFile(dir.file("qsl/gatetest.qsl"), kGateScript);
  WriteFile(dir.file("password"), "Admin-Pass-1");
  EXPECT_EQ(chmod(dir.file("password").c_str(), 0600), 0);

  mailpeer::SmtpScript script;
  script.auth = "";
  mailpeer::SmtpLog smtpLog;
  mailpeer::Server smtp([&](mailpeer::Stream& s) { mailpeer::serve_smtp(s, script, nullptr, &smtpLog); });
  mailpeer::Pop3Box box;
  mailpeer::Server pop3([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });
  EXPECT_FALSE(procfix::RunRoutine(dir.path(), "MakeUser", {"ADMIN", "password"}, {"--noemail"}).timedOut);
  EXPECT_FALSE(procfix::RunRoutine(dir.path(), "SeedGate",
                                   {std::to_string(smtp.port()), std::to_string(pop3.port()), autoUser, autoPassword},
                                   {"--noemail"})
                   .timedOut);
  EXPECT_EQ(procfix::LoggedTexts(dir.file("seed.log")), "seeded\n") << ReadWholeFile(dir.file("tarno.log"));

  // The gateway's folder holds the application as an installed one does
  // beside the program: the definitions it reads the registers with.
  const std::string gatewayFolder = bin.file("EmailGateway");
  std::filesystem::create_directory(gatewayFolder);
  for (const char* part : {"qsl", "qslcust"})
    std::filesystem::copy(dir.file(part), gatewayFolder + "/" + part, std::filesystem::copy_options::recursive);
  {
    const nettest::held_port port;
    ProgramAt server(exe, dir.path(),
                     {"--workdir", dir.path(), "--server", "--noemail", "--test-email-gateway", "--port",
                      std::to_string(port.port())});
    EXPECT_TRUE(server.Started());
    const std::string gatewayStarted = "Running as External Mail Gateway";
    if (waitForMail) {
      result.fetched = WaitUntil(
          [&] {
            const std::vector<std::string> commands = box.Commands();
            return std::find(commands.begin(), commands.end(), "PASS p=:\"x") != commands.end();
          },
          60000);
      result.sent = WaitUntil([&] { return !smtpLog.Messages().empty(); }, 60000);
    } else {
      (void)WaitUntil([&] { return ReadWholeFile(gatewayFolder + "/tarno.log").find(gatewayStarted) != std::string::npos ||
                                   ReadWholeFile(gatewayFolder + "/tarno.log").find("Login at the server failed") != std::string::npos; },
                      60000);
    }
    const int gateway = GatewayPid(gatewayFolder);
    server.Stop(SIGTERM);
    // The gateway is the server's child, not this test's: ended by its pid.
    if (gateway > 0) kill(gateway, SIGKILL);
  }
  result.gatewayLog = ReadWholeFile(gatewayFolder + "/tarno.log");
  result.serverLog = ReadWholeFile(dir.file("tarno.log"));
  return result;
}

}  // namespace

// The gateway, a user of the server, reads the settings and the account
// with their passwords blank like any client, and fetches with the
// account's password and sends the queued mail all the same: it got the
// passwords through the pipe of its start. The server runs no mail threads
// of its own (--noemail): the POP3 login and the mail came from the
// gateway. Neither password reaches the gateway's log.
TEST(MailSecrets, TheGatewayFetchesAndSendsWithThePasswordsTheServerHandedIt) {
  const GatewayRun run = RunGateway("ADMIN", "Admin-Pass-1", true);
  EXPECT_TRUE(run.fetched) << run.gatewayLog << run.serverLog;
  EXPECT_TRUE(run.sent) << run.gatewayLog;
  EXPECT_EQ(run.gatewayLog.find("Admin-Pass-1"), std::string::npos);
  EXPECT_EQ(run.gatewayLog.find("p=:\"x"), std::string::npos);
}

// With "AutoPassword" and no "AutoUser" the gateway logs in as the
// gateway's own identity with that password, at a server that has users.
TEST(MailSecrets, TheGatewayLogsInAsTheGatewayWithTheSetPassword) {
  const GatewayRun run = RunGateway("", "gate-Secret-4", false);
  EXPECT_NE(run.gatewayLog.find("Running as External Mail Gateway"), std::string::npos) << run.gatewayLog;
  EXPECT_NE(run.serverLog.find("user *GATE* from 127.0.0.1"), std::string::npos) << run.serverLog;
  EXPECT_EQ(run.gatewayLog.find("gate-Secret-4"), std::string::npos);
}

// The gateway's own identity reads the queue and the accounts, fetches and
// sends, like a user the settings name.
TEST(MailSecrets, TheGatewaysOwnLoginFetchesAndSends) {
  const GatewayRun run = RunGateway("", "gate-Secret-4", true);
  EXPECT_NE(run.serverLog.find("user *GATE* from 127.0.0.1"), std::string::npos) << run.serverLog;
  EXPECT_TRUE(run.fetched) << run.gatewayLog << run.serverLog;
  EXPECT_TRUE(run.sent) << run.gatewayLog << run.serverLog;
  EXPECT_EQ(run.serverLog.find("has no access to"), std::string::npos) << run.serverLog;
}
