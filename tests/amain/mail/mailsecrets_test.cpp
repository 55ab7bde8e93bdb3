// The mail settings as a client of a server sees them: the mail gateway's
// password never reaches the client and survives the client's store of
// the block; the SMTP login and the POP3 accounts' passwords do reach it,
// since the mail gateway, a client of the server, logs in with them. A
// client's send and fetch runs at the server, with the server's copy.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <string>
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
    IF RECORDUPDATE(was, acc, false) <> 0 BEGIN LogTextToFile("edit.log", "account not stored"); END;
  END;
  LogTextToFile("edit.log", "stored");
  rc.repname = "SendAndRecMn";
  RUNMAINTENANCE(rc);
END;
GLOBAL PROCEDURE Check() BEGIN
  RECORD EmailBlock eb;
  BLOCKLOAD(eb);
  LogTextToFile("check.log", "kept [" & eb.AutoPassword & "] [" & eb.Password & "] " & eb.User);
END;
)";

TEST(MailSecrets, TheGatewayPasswordStaysOnTheServerTheMailLoginsReachClients) {
  TempFolder dir;
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kDefs, {{"qsl/mail.qsl", kScript}}));
  mailpeer::Pop3Box box;
  mailpeer::Server pop3([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });
  RunResult seeded = procfix::RunRoutine(dir.path(), "Seed", {std::to_string(pop3.port())}, {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_EQ(procfix::LoggedTexts(dir.file("seed.log")), "seeded\n") << ReadWholeFile(dir.file("tarno.log"));
  {
    // The client connects once the server listens.
    int port = nettest::free_port();
    procfix::ListeningProcess server = procfix::StartListening(dir, &port, [&](int p) {
      return std::vector<std::string>{"--workdir", dir.path(), "--server", "--noemail", "--port", std::to_string(p)};
    });
    ASSERT_TRUE(server.listening) << server.failures;
    TempFolder client;
    ASSERT_TRUE(procfix::MakeScriptFolder(client, kDefs, {{"qsl/mail.qsl", kScript}}));
    RunResult edit = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                              std::to_string(port), "--autouser", "U", "--autocompany", "1",
                                              "--autoqsl", "Edit"});
    server->Stop(SIGTERM, 10000);
    ASSERT_FALSE(edit.timedOut);
    // The server runs no mail threads: the login came from the run the
    // client asked for.
    const std::vector<std::string> commands = box.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS p"), commands.end()) << ReadWholeFile(client.file("tarno.log"));
    EXPECT_EQ(procfix::LoggedTexts(client.file("edit.log")),
              "seen [] [smtp-secret] mailer\naccount [p]\nstored\n")
        << ReadWholeFile(client.file("tarno.log")) << ReadWholeFile(dir.file("tarno.log"));
  }
  RunResult check = procfix::RunRoutine(dir.path(), "Check", {}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  EXPECT_EQ(procfix::LoggedTexts(dir.file("check.log")), "kept [gate-secret] [smtp-secret] mailer2\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

}  // namespace
