// The mail client in the real program: a server process sends the mail
// waiting in its queue register to an SMTP peer on loopback and fetches
// the mails of its POP3 account into the mail register through the
// scripts' delivery routines; after a restart the queue record still says
// it was sent, and the mails stored are there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>

#include "testenv.h"
#include "amain/mail/aiopeer.h"
#include "amain/mail/dovecot.h"
#include "amain/mail/mailpeers.h"
#include "amain/net/tlsfixture.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

const std::string kDefs = std::string(procfix::kMailsDataDef) + R"(RecordBegin("EMailQueVc", "-", "emailquevc");
RecordField("SerNr", 5, 0, "");
RecordField("TransDate", 6, 0, "");
RecordField("TransTime", 43, 0, "");
RecordField("EMailSent", 10, 0, "");
RecordField("RetryCount", 10, 0, "");
RecordField("RetryDate", 6, 0, "");
RecordField("RetryTime", 43, 0, "");
RecordField("Header", 1, 200, "");
RecordField("MessageID", 1, 200, "");
RecordField("FileName", 1, 20, "");
RecordField("OrgSerNr", 5, 0, "");
RecordField("Body", 40, 0, "");
RecordField("Math", 31, 0, "");
ArrayBegin("EMailQueVc", "Rows", 1);
ArrayField("RowTyp", 10, 0, "");
ArrayField("AddrCode", 1, 200, "");
EndArray;
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("Pop3ServVc", "-", "pop3servvc");
RecordField("Code", 1, 30, "");
RecordField("IPaddr", 1, 64, "");
RecordField("User", 1, 64, "");
RecordField("Passw", 1, 64, "");
RecordField("Port", 5, 0, "");
RecordField("Closed", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
)" + procfix::kAttachmentsDataDef + procfix::kRecordLinksDataDef + R"(BlockBegin("EmailBlock", "-", "emailblock");
RecordField("ServerIP", 1, 60, "");
EndBlock;
BlockBegin("MailSettingsBlock", "-", "mailsettings");
RecordField("Postmaster", 1, 20, "");
EndBlock;
)" + procfix::kScriptsDataDef;

// Seed: the SMTP server, one queued mail, one POP3 account. Delivery: the
// mails whose subject holds "keep" are stored with a number of their own,
// the others declined. Check: what the registers hold.
constexpr char kScript[] = R"(GLOBAL UPDATING PROCEDURE SeedMail(STRING smtp, STRING pop3) BEGIN
  RECORD EmailBlock eb;
  RECORD EMailQueVc q;
  ROW EMailQueVc qr;
  RECORD Pop3ServVc acc;
  RECORD MailSettingsBlock ms;
  RECORD MailVc m;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("seed.log", "no company"); END;
  BLOCKLOAD(eb);
  eb.ServerIP = "127.0.0.1:" & smtp;
  BLOCKSTORE(eb);
  BLOCKLOAD(ms);
  ms.Postmaster = "PM";
  BLOCKSTORE(ms);
  RECORDNEW(m);
  m.SerNr = 5;
  m.Header = "Quarterly figures";
  IF RECORDINSERT(m, false) = false BEGIN LogTextToFile("seed.log", "no mail"); END;
  RECORDNEW(q);
  q.SerNr = 5;
  q.EMailSent = 0;
  q.FileName = "MailVc";
  q.OrgSerNr = 5;
  q.Header = "Quarterly figures";
  qr.RowTyp = 1; qr.AddrCode = "Anna Example <anna@example.test>"; MATROWPUT(q, 0, qr);
  qr.RowTyp = 0; qr.AddrCode = "bob@example.test"; MATROWPUT(q, 1, qr);
  SetTextField(q, "The figures are attached.");
  IF RECORDINSERT(q, false) = false BEGIN LogTextToFile("seed.log", "no queue record"); END;
  IF RECORDLINKFILE("figures.csv", 0, q, 1) = false BEGIN LogTextToFile("seed.log", "no file"); END;
  RECORDNEW(acc);
  acc.Code = "INBOX";
  acc.IPaddr = "127.0.0.1";
  acc.Port = StringToInt(pop3);
  acc.User = "u";
  acc.Passw = "p";
  IF RECORDINSERT(acc, false) = false BEGIN LogTextToFile("seed.log", "no account"); END;
  LogTextToFile("seed.log", "seeded");
END;

GLOBAL FUNCTION BOOLEAN ResolveIncomingMail(RECORD MailVc m) BEGIN
  ResolveIncomingMail = true;
END;

GLOBAL UPDATING FUNCTION BOOLEAN InsertIncomingMail(RECORD MailVc m) BEGIN
  BOOLEAN stored;
  stored = false;
  IF left(m.Header, 4) = "keep" BEGIN
    m.SerNr = 100;
    stored = RECORDINSERT(m, false);
    WHILE stored = false AND m.SerNr < 110 BEGIN
      m.SerNr = m.SerNr + 1;
      stored = RECORDINSERT(m, false);
    END;
  END;
  InsertIncomingMail = stored;
END;

GLOBAL PROCEDURE CheckMail(STRING logname) BEGIN
  RECORD EMailQueVc q;
  RECORD MailVc m;
  ROW MailVc mr;
  RECORD Attach2Vc at;
  INTEGER i;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(logname, "no company"); END;
  WHILE LOOPMAIN(at, 1, true) BEGIN
    LogTextToFile(logname, "attachment " & at.FileName);
  END;
  WHILE LOOPMAIN(q, 1, true) BEGIN
    LogTextToFile(logname, "queue " & q.SerNr & " sent " & q.EMailSent & " id " & len(q.MessageID));
  END;
  WHILE LOOPMAIN(m, 1, true) BEGIN
    LogTextToFile(logname, "mail " & m.SerNr & " flag " & m.SendFlag & " " & m.Header);
    FOR (i = 0; i < MATROWCNT(m); i = i + 1) BEGIN
      MATROWGET(m, i, mr);
      LogTextToFile(logname, "row " & mr.RowTyp & " " & mr.AddrCode);
    END;
  END;
END;
)";

std::string Mail(const std::string& id, const std::string& subject) {
  return "From: Carl <carl@example.test>\r\nTo: office@example.test\r\nMessage-ID: <" + id +
         "@example.test>\r\nSubject: " + subject + "\r\n\r\nHello.\r\n";
}

template <typename Done>
bool WaitUntil(Done done, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(MailServer, TheServerSendsItsQueueAndStoresFetchedMailThatSurviveARestart) {
  TempFolder dir;
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kDefs));
  WriteFile(dir.file("qsl/mail.qsl"), kScript);
  std::ofstream(dir.file("figures.csv"), std::ios::binary) << "q1;q2\r\n10;20\r\n";

  mailpeer::SmtpScript script;
  script.auth = "";
  mailpeer::SmtpLog smtpLog;
  mailpeer::Server smtp([&](mailpeer::Stream& s) { mailpeer::serve_smtp(s, script, nullptr, &smtpLog); });
  mailpeer::Pop3Box box;
  box.mails = {Mail("m1", "keep: first"), Mail("m2", "declined"), Mail("m3", "keep: third")};
  mailpeer::Server pop3([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });

  RunResult seeded = procfix::RunRoutine(dir.path(), "SeedMail", {std::to_string(smtp.port()),
                                           std::to_string(pop3.port())}, {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos)
      << ReadWholeFile(dir.file("seed.log")) << ReadWholeFile(dir.file("tarno.log"));

  {
    // The server's port is held: no other program takes it before the
    // server binds it (a server that cannot listen ends, its mail work
    // cut short).
    const nettest::held_port port;
    TarnoProcess server(dir.path(), {"--workdir", dir.path(), "--server", "--port", std::to_string(port.port())});
    const bool sent = WaitUntil([&] { return !smtpLog.Messages().empty(); }, 60000);
    // The two stored mails are deleted on the server; the declined one stays.
    const bool fetched = WaitUntil([&] { return box.Count() == 1; }, 60000);
    // The sender's result is stored before the database closes at the quit.
    server.Stop(SIGTERM, 10000);
    ASSERT_TRUE(sent) << ReadWholeFile(dir.file("tarno.log"));
    ASSERT_TRUE(fetched) << box.Count() << "\n" << ReadWholeFile(dir.file("tarno.log"));
  }
  const std::vector<std::string> commands = smtpLog.Commands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[0], "EHLO [127.0.0.1]");
  bool from = false, rcpt = false;
  for (const std::string& c : commands) {
    from = from || c.rfind("MAIL FROM:<anna@example.test>", 0) == 0;
    rcpt = rcpt || c == "RCPT TO:<bob@example.test>";
  }
  EXPECT_TRUE(from && rcpt);
  const std::string message = smtpLog.Messages()[0];
  EXPECT_NE(message.find("Subject: Quarterly figures"), std::string::npos) << message;
  EXPECT_NE(message.find("The figures are attached."), std::string::npos) << message;
  // The file linked to the queue record went with the mail.
  EXPECT_NE(message.find("filename=\"figures.csv\""), std::string::npos) << message;
  EXPECT_NE(message.find("cTE7cTINCjEwOzIwDQo="), std::string::npos) << message;
  EXPECT_NE(box.mails[0].find("declined"), std::string::npos);

  // A fresh process reads what the first one stored.
  RunResult check = procfix::RunRoutine(dir.path(), "CheckMail", {"check.log"}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  const std::string out = ReadWholeFile(dir.file("check.log"));
  EXPECT_NE(out.find("queue 5 sent 1 id "), std::string::npos) << out << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(out.find("queue 5 sent 1 id 0"), std::string::npos) << out;
  EXPECT_NE(out.find("mail 100 flag 1 keep: third"), std::string::npos) << out << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(out.find("mail 101 flag 1 keep: first"), std::string::npos) << out;
  EXPECT_NE(out.find("row 1 Carl <carl@example.test>"), std::string::npos) << out;
  EXPECT_NE(out.find("row 0 office@example.test"), std::string::npos) << out;
  EXPECT_EQ(out.find("declined"), std::string::npos) << out;
  // The fetched mails arrived: storing them queued none of them to be
  // sent again to their own To address (and fetched again, without end).
  EXPECT_EQ(out.find("queue 100 "), std::string::npos) << out;
  EXPECT_EQ(out.find("queue 101 "), std::string::npos) << out;
  EXPECT_EQ(smtpLog.Messages().size(), 1u);
}

// The report-criteria record that names a maintenance run, and a routine
// that runs the send-and-fetch run as the desktop's Send and fetch does.
const std::string kSendNowDefs = kDefs + R"(RecordBegin("RcVc", "-", "rcvc");
RecordField("repname", 1, 20, "");
MainKeyBegin("repname", 0);
KeySegment("repname");
EndRecord;
)";
constexpr char kSendNow[] = R"(GLOBAL UPDATING PROCEDURE SendAndFetchNow() BEGIN
  RECORD RcVc rc;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("now.log", "no company"); END;
  rc.repname = "SendAndRecMn";
  RUNMAINTENANCE(rc);
  LogTextToFile("now.log", "ran");
END;
)";

// A program without the mail threads of a server (a single-user run) sends
// its queue and fetches its accounts when the send-and-fetch run is asked
// for: the queued mail reaches the SMTP server and is marked sent, the
// fetched mails are stored and taken off the POP3 server.
TEST(MailServer, TheSendAndFetchRunSendsTheQueueAndStoresFetchedMailWithoutTheMailThreads) {
  TempFolder dir;
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kSendNowDefs));
  WriteFile(dir.file("qsl/mail.qsl"), std::string(kScript) + kSendNow);
  std::ofstream(dir.file("figures.csv"), std::ios::binary) << "q1;q2\r\n10;20\r\n";
  mailpeer::SmtpScript script;
  script.auth = "";
  mailpeer::SmtpLog smtpLog;
  mailpeer::Server smtp([&](mailpeer::Stream& s) { mailpeer::serve_smtp(s, script, nullptr, &smtpLog); });
  mailpeer::Pop3Box box;
  box.mails = {Mail("m1", "keep: first"), Mail("m2", "declined")};
  mailpeer::Server pop3([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });
  RunResult seeded = procfix::RunRoutine(dir.path(), "SeedMail", {std::to_string(smtp.port()),
                                           std::to_string(pop3.port())}, {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos) << ReadWholeFile(dir.file("seed.log"));

  RunResult now = procfix::RunRoutine(dir.path(), "SendAndFetchNow");
  ASSERT_FALSE(now.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("now.log")).find("ran"), std::string::npos) << ReadWholeFile(dir.file("tarno.log"));
  ASSERT_EQ(smtpLog.Messages().size(), 1u) << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(smtpLog.Messages()[0].find("Subject: Quarterly figures"), std::string::npos) << smtpLog.Messages()[0];
  EXPECT_EQ(box.Count(), 1) << ReadWholeFile(dir.file("tarno.log"));

  RunResult check = procfix::RunRoutine(dir.path(), "CheckMail", {"check.log"}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  const std::string out = ReadWholeFile(dir.file("check.log"));
  EXPECT_NE(out.find("queue 5 sent 1 "), std::string::npos) << out << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(out.find("mail 100 flag 1 keep: first"), std::string::npos) << out;
  EXPECT_EQ(out.find("declined"), std::string::npos) << out;
}

// A client's send-and-fetch run runs at its server, as a maintenance run
// a client asks for does: the server's queued mail goes out once and its
// outcome (sent, or failed for good on a permanent refusal) is stored
// there, where a later run sees it, and the mail fetched for the company
// is stored there without going out again to its own To address.
TEST(MailServer, AClientsSendAndFetchSendsTheServersQueueOnceAndStoresTheOutcomeAtTheServer) {
  struct Case {
    int dataEndReply;
    const char* stored;
  };
  for (const Case& c : {Case{250, "queue 5 sent 1 "}, Case{550, "queue 5 sent 3 "}}) {
    SCOPED_TRACE(c.dataEndReply);
    TempFolder dir;
    ASSERT_TRUE(procfix::MakeScriptFolder(dir, kSendNowDefs));
    WriteFile(dir.file("qsl/mail.qsl"), std::string(kScript) + kSendNow);
    std::ofstream(dir.file("figures.csv"), std::ios::binary) << "q1;q2\r\n10;20\r\n";
    mailpeer::SmtpScript script;
    script.auth = "";
    script.data_end_reply = c.dataEndReply;
    mailpeer::SmtpLog smtpLog;
    mailpeer::Server smtp([&](mailpeer::Stream& s) { mailpeer::serve_smtp(s, script, nullptr, &smtpLog); });
    mailpeer::Pop3Box box;
    box.mails = {Mail("m1", "keep: first")};
    mailpeer::Server pop3([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });
    RunResult seeded = procfix::RunRoutine(dir.path(), "SeedMail", {std::to_string(smtp.port()),
                                             std::to_string(pop3.port())}, {"--noemail"});
    ASSERT_FALSE(seeded.timedOut);
    ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos) << ReadWholeFile(dir.file("seed.log"));
    TempFolder client;
    ASSERT_TRUE(procfix::MakeScriptFolder(client, kSendNowDefs));
    WriteFile(client.file("qsl/mail.qsl"), std::string(kScript) + kSendNow);
    {
      // The server runs no mail threads: it sends and fetches when the
      // client's run asks it to.
      // The client connects once the server listens.
      int port = nettest::free_port();
      procfix::ListeningProcess server = procfix::StartListening(dir, &port, [&](int p) {
        return std::vector<std::string>{"--workdir", dir.path(), "--server", "--noemail", "--port", std::to_string(p)};
      });
      ASSERT_TRUE(server.listening) << server.failures;
      for (int run = 0; run < 2; run++) {
        RunResult now = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                                 std::to_string(port), "--autouser", "U", "--autocompany", "1",
                                                 "--autoqsl", "SendAndFetchNow"});
        ASSERT_FALSE(now.timedOut);
        ASSERT_NE(ReadWholeFile(client.file("now.log")).find("ran"), std::string::npos)
            << ReadWholeFile(client.file("tarno.log"));
      }
      server->Stop(SIGTERM, 10000);
    }
    // A second run finds the mail done and the fetched one not queued:
    // nothing more goes out.
    ASSERT_EQ(smtpLog.Messages().size(), 1u) << ReadWholeFile(client.file("tarno.log"));
    EXPECT_NE(smtpLog.Messages()[0].find("Subject: Quarterly figures"), std::string::npos) << smtpLog.Messages()[0];
    RunResult check = procfix::RunRoutine(dir.path(), "CheckMail", {"check.log"}, {"--noemail"});
    ASSERT_FALSE(check.timedOut);
    const std::string out = ReadWholeFile(dir.file("check.log"));
    EXPECT_NE(out.find(c.stored), std::string::npos)
        << out << ReadWholeFile(client.file("tarno.log")) << ReadWholeFile(dir.file("tarno.log"));
    EXPECT_NE(out.find("flag 1 keep: first"), std::string::npos) << out;
    EXPECT_EQ(box.Count(), 0) << ReadWholeFile(dir.file("tarno.log"));
  }
}

// A mail the server refuses for good: the queue record is failed for good
// and the postmaster's bounce is a mail of the register.
TEST(MailServer, AMailRefusedForGoodLeavesABounceInTheMailRegister) {
  TempFolder dir;
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kDefs));
  WriteFile(dir.file("qsl/mail.qsl"), kScript);
  std::ofstream(dir.file("figures.csv"), std::ios::binary) << "q1;q2\r\n10;20\r\n";
  mailpeer::SmtpScript script;
  script.auth = "";
  script.data_end_reply = 550;
  mailpeer::SmtpLog smtpLog;
  mailpeer::Server smtp([&](mailpeer::Stream& s) { mailpeer::serve_smtp(s, script, nullptr, &smtpLog); });
  mailpeer::Pop3Box box;
  mailpeer::Server pop3([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });
  RunResult seeded = procfix::RunRoutine(dir.path(), "SeedMail", {std::to_string(smtp.port()),
                                           std::to_string(pop3.port())}, {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos) << ReadWholeFile(dir.file("seed.log"));
  {
    // The server's port is held: no other program takes it before the
    // server binds it (a server that cannot listen ends, its mail work
    // cut short).
    const nettest::held_port port;
    TarnoProcess server(dir.path(), {"--workdir", dir.path(), "--server", "--port", std::to_string(port.port())});
    const bool sent = WaitUntil([&] { return !smtpLog.Messages().empty(); }, 60000);
    server.Stop(SIGTERM, 10000);
    ASSERT_TRUE(sent) << ReadWholeFile(dir.file("tarno.log"));
  }
  RunResult check = procfix::RunRoutine(dir.path(), "CheckMail", {"check.log"}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  const std::string out = ReadWholeFile(dir.file("check.log"));
  EXPECT_NE(out.find("queue 5 sent 3 "), std::string::npos) << out << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(out.find("mail 6 flag 1 Mail could not be sent: \"Quarterly figures\""), std::string::npos) << out;
  EXPECT_NE(out.find("row 1 PM"), std::string::npos) << out;
}

// The older reader ("EnOldMail"): the same mails stored through the alias
// rules of the account, without the scripts' delivery routines; a mail
// no rule places goes to the postmaster with its header above the body.
constexpr char kAliasDefs[] = R"(RecordBegin("EmailAliasVc", "-", "emailaliasvc");
RecordField("Pop3Serv", 1, 30, "");
RecordField("Priority", 5, 0, "");
RecordField("Field", 1, 60, "");
RecordField("MatchText", 1, 100, "");
RecordField("InternalName", 1, 60, "");
RecordField("FullHeader", 10, 0, "");
RecordField("KeepOriginalAddress", 10, 0, "");
MainKeyBegin("Id", 0);
KeySegment("Pop3Serv");
KeySegment("Priority");
KeyBegin("Priority");
KeySegment("Pop3Serv");
KeySegment("Priority");
EndRecord;
)";

constexpr char kAliasScript[] = R"(GLOBAL UPDATING PROCEDURE SeedRules() BEGIN
  RECORD EmailAliasVc r;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("rules.log", "no company"); END;
  RECORDNEW(r); r.Pop3Serv = "INBOX"; r.Priority = 1; r.Field = "To:"; r.MatchText = "office";
  r.InternalName = "OFFICE"; r.KeepOriginalAddress = 1;
  IF RECORDINSERT(r, false) = false BEGIN LogTextToFile("rules.log", "no rule 1"); END;
  RECORDNEW(r); r.Pop3Serv = "INBOX"; r.Priority = 2; r.Field = "Subj"; r.MatchText = "urgent*now";
  r.InternalName = "BOSS";
  IF RECORDINSERT(r, false) = false BEGIN LogTextToFile("rules.log", "no rule 2"); END;
  LogTextToFile("rules.log", "rules");
END;

GLOBAL PROCEDURE FilterIncomingEmail(RECORD MailVc m) BEGIN
  m.Header = "[in] " & m.Header;
END;
)";

TEST(MailServer, TheOlderReaderStoresFetchedMailThroughTheAliasRules) {
  TempFolder dir;
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kDefs + kAliasDefs));
  WriteFile(dir.file("qsl/mail.qsl"), std::string(kScript) + kAliasScript);
  std::ofstream(dir.file("figures.csv"), std::ios::binary) << "q1;q2\r\n10;20\r\n";
  WriteFile(dir.file("EnOldMail"), "");

  mailpeer::SmtpScript script;
  script.auth = "";
  mailpeer::SmtpLog smtpLog;
  mailpeer::Server smtp([&](mailpeer::Stream& s) { mailpeer::serve_smtp(s, script, nullptr, &smtpLog); });
  mailpeer::Pop3Box box;
  box.mails = {Mail("m1", "keep: first"),
               "From: Dora <dora@example.test>\r\nTo: nobody@example.test\r\nMessage-ID: <m2@example.test>\r\n"
               "Subject: urgent, reply now\r\n\r\nCall me.\r\n",
               "From: eve@example.test\r\nTo: nobody@example.test\r\nMessage-ID: <m3@example.test>\r\n"
               "Subject: stray\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nWho reads this?\r\n--b\r\n"
               "Content-Type: application/pdf; name=\"scan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "JVBERi0=\r\n--b--\r\n"};
  mailpeer::Server pop3([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });
  RunResult seeded = procfix::RunRoutine(dir.path(), "SeedMail", {std::to_string(smtp.port()),
                                           std::to_string(pop3.port())}, {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  RunResult rules = procfix::RunRoutine(dir.path(), "SeedRules", {}, {"--noemail"});
  ASSERT_FALSE(rules.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("rules.log")).find("rules"), std::string::npos)
      << ReadWholeFile(dir.file("rules.log")) << ReadWholeFile(dir.file("tarno.log"));
  {
    // The server's port is held: no other program takes it before the
    // server binds it (a server that cannot listen ends, its mail work
    // cut short).
    const nettest::held_port port;
    TarnoProcess server(dir.path(), {"--workdir", dir.path(), "--server", "--port", std::to_string(port.port())});
    const bool fetched = WaitUntil([&] { return box.Count() == 0; }, 60000);
    server.Stop(SIGTERM, 10000);
    ASSERT_TRUE(fetched) << box.Count() << "\n" << ReadWholeFile(dir.file("tarno.log"));
  }
  // Oldest first, each deleted after it was stored.
  std::vector<std::string> retr;
  for (const std::string& c : box.Commands())
    if (c.rfind("RETR", 0) == 0) retr.push_back(c);
  EXPECT_EQ(retr, (std::vector<std::string>{"RETR 1", "RETR 2", "RETR 3"}));
  RunResult check = procfix::RunRoutine(dir.path(), "CheckMail", {"check.log"}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  // The lines of the check without their time stamps.
  std::string out;
  {
    std::istringstream lines(ReadWholeFile(dir.file("check.log")));
    std::string line;
    while (std::getline(lines, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      size_t at = line.find("SYSTEM ");
      out += (at == std::string::npos ? line : line.substr(at + 7)) + "\n";
    }
  }
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  // To: office matched by its local part; the original address is kept too.
  EXPECT_NE(out.find("flag 1 [in] keep: first\nrow 1 carl@example.test\nrow 0 OFFICE\nrow 0 office@example.test\n"),
            std::string::npos) << out << log;
  // The subject rule places the second; its To address stays as it is.
  EXPECT_NE(out.find("flag 1 [in] urgent, reply now\nrow 1 dora@example.test\nrow 0 BOSS\nrow 0 nobody@example.test\n"),
            std::string::npos) << out;
  // Nothing places the third: the postmaster gets it.
  EXPECT_NE(out.find("flag 1 [in] stray\nrow 1 eve@example.test\nrow 0 nobody@example.test\nrow 0 PM\n"),
            std::string::npos) << out;
  // Its part file is an attachment of the stored mail and left "tmp".
  EXPECT_NE(out.find("attachment scan.pdf\n"), std::string::npos) << out;
  EXPECT_NE(access(dir.file("tmp/scan.pdf").c_str(), F_OK), 0);
  EXPECT_EQ(log.find("has no body"), std::string::npos);
}

// A script hands a raw mail held in an area to the delivery at once.
TEST(MailServer, AScriptDeliversARawMailFromAnArea) {
  TempFolder dir;
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kDefs));
  std::ofstream(dir.file("qsl/mail.qsl"), std::ios::binary)
      << kScript
      << "GLOBAL UPDATING PROCEDURE Receive(STRING size) BEGIN\n"
         "  AREA a;\n"
         "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"seed.log\", \"no company\"); END;\n"
         "  LoadFileToArea(\"in.eml\", 0, StringToInt(size), a);\n"
         "  ReceiveEmailInArea(a);\n"
         "END;\n";
  const std::string raw = "From: Fay <fay@example.test>\r\nTo: office@example.test\r\nMessage-ID: <a1@example.test>\r\n"
                          "Subject: keep: from an area\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n"
                          "Gr\xfc\xdf" "e\r\n";
  WriteFile(dir.file("in.eml"), raw);
  RunResult r = procfix::RunRoutine(dir.path(), "Receive", {std::to_string(raw.size())}, {"--noemail"});
  ASSERT_FALSE(r.timedOut);
  RunResult check = procfix::RunRoutine(dir.path(), "CheckMail", {"check.log"}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  const std::string out = ReadWholeFile(dir.file("check.log"));
  EXPECT_NE(out.find("mail 100 flag 1 keep: from an area"), std::string::npos) << out << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(out.find("row 1 Fay <fay@example.test>"), std::string::npos) << out;
  EXPECT_EQ(ReadWholeFile(dir.file("tarno.log")).find("has no body"), std::string::npos);
}

// Line ends as LF alone, so that a message reads the same however a peer
// ended its lines.
std::string Lf(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// The regular files under a folder, by content.
void FilesUnder(const std::string& folder, std::vector<std::string>* contents) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) FilesUnder(path, contents);
    else if (S_ISREG(st.st_mode) && st.st_size < (8 << 20)) contents->push_back(ReadWholeFile(path));
  }
  closedir(dir);
}

// Mails fetched from dovecot whose body is over what a mail record shows,
// whose parts nest deeper or come in greater number than the reader takes:
// each is stored, deleted on the server, and kept whole as the attachment
// "message.eml" of its mail record, byte for byte as the server sent it.
TEST(MailServer, FetchedMailCutForTheRecordIsKeptWholeAsAnAttachmentBeforeItIsDeleted) {
  if (std::system("command -v dovecot >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/packages.txt)";
  TempFolder dir, peerDir;
  tlstest::Certificates certs;
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kDefs));
  WriteFile(dir.file("qsl/mail.qsl"), kScript);
  std::ofstream(dir.file("figures.csv"), std::ios::binary) << "q1;q2\r\n10;20\r\n";

  const std::string head = "From: Carl <carl@example.test>\r\nTo: office@example.test\r\n";
  std::string longBody;
  for (int i = 0; i < 2000; i++) longBody += "line " + std::to_string(i) + " " + std::string(90, 'x') + "\r\n";
  std::string deep = head + "Message-ID: <deep@example.test>\r\nSubject: keep: deep\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  for (int i = 0; i < 40; i++)
    deep += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i + 1) +
            "\"\r\n\r\n";
  deep += "--b40\r\nContent-Type: text/plain\r\n\r\ndeep inside\r\n--b40--\r\n";
  for (int i = 39; i >= 0; i--) deep += "--b" + std::to_string(i) + "--\r\n";
  std::string many = head + "Message-ID: <many@example.test>\r\nSubject: keep: many\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n";
  for (int i = 0; i < 10000; i++) many += "--m\r\nContent-Type: text/plain\r\n\r\n\r\n";
  many += "--m\r\nContent-Type: text/plain\r\n\r\nthe last part\r\n--m--\r\n";
  const std::vector<std::string> mails = {
      head + "Message-ID: <long@example.test>\r\nSubject: keep: long\r\n\r\n" + longBody, deep, many};

  mailpeer::Dovecot dovecot(peerDir.path(), certs.good);
  ASSERT_TRUE(dovecot.ok()) << dovecot.Log();
  for (size_t n = 0; n < mails.size(); n++) dovecot.Deliver(int(n + 1), mails[n]);
  mailpeer::SmtpScript script;
  script.auth = "";
  mailpeer::SmtpLog smtpLog;
  mailpeer::Server smtp([&](mailpeer::Stream& s) { mailpeer::serve_smtp(s, script, nullptr, &smtpLog); });
  RunResult seeded = procfix::RunRoutine(dir.path(), "SeedMail", {std::to_string(smtp.port()),
                                           std::to_string(dovecot.plain_port())}, {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos) << ReadWholeFile(dir.file("tarno.log"));
  {
    // The server's port is held: no other program takes it before the
    // server binds it (a server that cannot listen ends, its mail work
    // cut short).
    const nettest::held_port port;
    TarnoProcess server(dir.path(), {"--workdir", dir.path(), "--server", "--port", std::to_string(port.port())});
    const bool fetched = WaitUntil([&] { return dovecot.Left() == 0; }, 60000);
    server.Stop(SIGTERM, 10000);
    ASSERT_TRUE(fetched) << dovecot.Left() << "\n" << ReadWholeFile(dir.file("tarno.log")) << dovecot.Log();
  }
  RunResult check = procfix::RunRoutine(dir.path(), "CheckMail", {"check.log"}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  const std::string out = ReadWholeFile(dir.file("check.log"));
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  for (const char* subject : {"keep: long", "keep: deep", "keep: many"})
    EXPECT_NE(out.find(std::string("flag 1 ") + subject), std::string::npos) << subject << "\n" << out << log;
  size_t kept = 0;
  for (size_t at = 0; (at = out.find("attachment message.eml", at)) != std::string::npos; at++) kept++;
  EXPECT_EQ(kept, 3u) << out;
  // Each message whole in one attachment file the server keeps (after the
  // file's own head); none is left in its temporary folder.
  std::vector<std::string> files;
  FilesUnder(dir.file("Attach"), &files);
  for (const std::string& mail : mails) {
    size_t found = 0;
    for (const std::string& file : files) {
      const std::string text = Lf(file), whole = Lf(mail);
      found += text.size() >= whole.size() && text.compare(text.size() - whole.size(), whole.size(), whole) == 0;
    }
    EXPECT_EQ(found, 1u) << mail.substr(0, 160);
  }
  std::vector<std::string> temporary;
  FilesUnder(dir.file("tmp"), &temporary);
  EXPECT_TRUE(temporary.empty()) << temporary.size();
}

// The sender's server from "EmailBlock" as a user sets it: the host, the
// port in its own field, the user and password and "SMTPSSL". The server
// logs in (AUTH, only over TLS) to an aiosmtpd peer that demands it after
// STARTTLS, and to one that speaks TLS from the start, both verified
// against the test CA; the mail arrives and reads without defects.
TEST(MailServer, TheSenderLogsInWithTheSettingsOverStartTlsOrTlsFromTheStart) {
  if (!mailpeer::AioPeerAvailable()) GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/packages.txt)";
  tlstest::Certificates certs;
  std::string defs = kDefs;
  const std::string plainBlock = "BlockBegin(\"EmailBlock\", \"-\", \"emailblock\");\nRecordField(\"ServerIP\", 1, 60, \"\");\n";
  ASSERT_NE(defs.find(plainBlock), std::string::npos);
  defs.replace(defs.find(plainBlock), plainBlock.size(),
               plainBlock + "RecordField(\"SMTPPort\", 5, 0, \"\");\nRecordField(\"User\", 1, 60, \"\");\n"
                            "RecordField(\"Password\", 1, 60, \"\");\nRecordField(\"SMTPSSL\", 10, 0, \"\");\n");
  const std::string seedSmtp = R"(
GLOBAL UPDATING PROCEDURE SeedSmtp(STRING port, STRING ssl) BEGIN
  RECORD EmailBlock eb;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("smtp.log", "no company"); END;
  BLOCKLOAD(eb);
  eb.ServerIP = "127.0.0.1";
  eb.SMTPPort = StringToLongInt(port);
  eb.User = "joe";
  eb.Password = "s3cr3t!";
  eb.SMTPSSL = StringToInt(ssl);
  BLOCKSTORE(eb);
  LogTextToFile("smtp.log", "smtp set");
END;
)";
  for (const char* mode : {"starttls", "tls"}) {
    SCOPED_TRACE(mode);
    TempFolder dir;
    ASSERT_TRUE(procfix::MakeScriptFolder(dir, defs));
    WriteFile(dir.file("qsl/mail.qsl"), kScript + seedSmtp);
    std::ofstream(dir.file("figures.csv"), std::ios::binary) << "q1;q2\r\n10;20\r\n";
    std::unique_ptr<tlstest::Child> peer;
    const std::string peerDir = dir.file("peer");
    const int port = mailpeer::start_aio_peer(certs.good, peerDir, &peer, mode);
    ASSERT_GT(port, 0) << ReadWholeFile(peerDir + "/peer.out");
    mailpeer::Pop3Box box;
    mailpeer::Server pop3([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });
    RunResult seeded = procfix::RunRoutine(dir.path(), "SeedMail", {"1", std::to_string(pop3.port())}, {"--noemail"});
    ASSERT_FALSE(seeded.timedOut);
    RunResult smtp = procfix::RunRoutine(dir.path(), "SeedSmtp", {std::to_string(port),
                                           std::string(mode) == "tls" ? "1" : "0"}, {"--noemail"});
    ASSERT_FALSE(smtp.timedOut);
    ASSERT_NE(ReadWholeFile(dir.file("smtp.log")).find("smtp set"), std::string::npos)
        << ReadWholeFile(dir.file("smtp.log")) << ReadWholeFile(dir.file("tarno.log"));
    {
      // Held, as the other servers' ports are.
      const nettest::held_port serverPort;
      TarnoProcess server(dir.path(), {"--workdir", dir.path(), "--server", "--port", std::to_string(serverPort.port()),
                                       "--tls-ca-file=" + certs.ca_pem});
      const bool sent = WaitUntil([&] { return !ReadWholeFile(peerDir + "/mail1.eml").empty(); }, 60000);
      // The sender's result is stored before the database closes at the quit.
      server.Stop(SIGTERM, 10000);
      ASSERT_TRUE(sent) << ReadWholeFile(peerDir + "/commands.txt") << ReadWholeFile(dir.file("tarno.log"));
    }
    const std::string commands = ReadWholeFile(peerDir + "/commands.txt");
    const std::string login = "RSET\ttls\nAUTH PLAIN AGpvZQBzM2NyM3Qh\ttls\nMAIL FROM:<anna@example.test> BODY=8BITMIME\ttls\n";
    const std::string expected = std::string(mode) == "tls" ? "EHLO [127.0.0.1]\ttls\n" + login
                                                            : "EHLO [127.0.0.1]\tplain\nSTARTTLS\tplain\n"
                                                              "EHLO [127.0.0.1]\ttls\n" + login;
    EXPECT_EQ(commands.rfind(expected, 0), 0u) << commands;
    WriteFile(dir.file("check.py"), R"(
import email, email.policy, re, sys
m = email.message_from_bytes(open(sys.argv[1],'rb').read(), policy=email.policy.default)
def defects(part):
    found = list(part.defects)
    for name, value in part.items():
        found += [(name, d) for d in getattr(value, 'defects', [])]
    if part.is_multipart():
        for sub in part.iter_parts():
            found += defects(sub)
    return found
assert not defects(m), defects(m)
assert str(m['Subject']) == 'Quarterly figures', str(m['Subject'])
assert re.fullmatch(r'<[0-9A-F-]{44}@example\.test>', str(m['Message-Id'])), str(m['Message-Id'])
parts = list(m.iter_attachments())
assert [(p.get_filename(), p.get_content_type()) for p in parts] == [('figures.csv', 'text/csv')], parts
)");
    EXPECT_EQ(std::system(("python3 " + dir.file("check.py") + " " + peerDir + "/mail1.eml > " + dir.file("py.out") +
                           " 2>&1").c_str()),
              0)
        << ReadWholeFile(dir.file("py.out"));
    RunResult check = procfix::RunRoutine(dir.path(), "CheckMail", {"check.log"}, {"--noemail"});
    ASSERT_FALSE(check.timedOut);
    EXPECT_NE(ReadWholeFile(dir.file("check.log")).find("queue 5 sent 1 id "), std::string::npos)
        << ReadWholeFile(dir.file("check.log")) << ReadWholeFile(dir.file("tarno.log"));
  }
}

// An application that keeps no attachment register (the starter
// application's kind) fetches a customer's reply with a PDF attached from
// dovecot: the reply is stored once with its text, readable, and stays on
// the server with its PDF; the next rounds find it stored already and make
// no second copy of it.
const std::string kNoAttachmentsDefs = std::string(procfix::kMailsDataDef) + R"(RecordBegin("Pop3ServVc", "-", "pop3servvc");
RecordField("Code", 1, 30, "");
RecordField("IPaddr", 1, 64, "");
RecordField("User", 1, 64, "");
RecordField("Passw", 1, 64, "");
RecordField("Port", 5, 0, "");
RecordField("Closed", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("RcVc", "-", "rcvc");
RecordField("repname", 1, 20, "");
MainKeyBegin("repname", 0);
KeySegment("repname");
EndRecord;
)" + procfix::kScriptsDataDef;
constexpr char kNoAttachmentsScript[] = R"(GLOBAL UPDATING PROCEDURE SeedAccount(STRING pop3) BEGIN
  RECORD Pop3ServVc acc;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("seed.log", "no company"); END;
  RECORDNEW(acc);
  acc.Code = "INBOX";
  acc.IPaddr = "127.0.0.1";
  acc.Port = StringToInt(pop3);
  acc.User = "u";
  acc.Passw = "p";
  IF RECORDINSERT(acc, false) BEGIN LogTextToFile("seed.log", "seeded"); END;
END;
GLOBAL FUNCTION BOOLEAN ResolveIncomingMail(RECORD MailVc m) BEGIN
  ResolveIncomingMail = true;
END;
GLOBAL UPDATING FUNCTION BOOLEAN InsertIncomingMail(RECORD MailVc m) BEGIN
  RECORD MailVc last;
  m.SerNr = 1;
  last.SerNr = 2147483647;
  IF READLASTMAIN(last, 1, false) BEGIN m.SerNr = last.SerNr + 1; END;
  InsertIncomingMail = RECORDINSERT(m, false);
END;
GLOBAL UPDATING PROCEDURE SendAndFetchNow() BEGIN
  RECORD RcVc rc;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("now.log", "no company"); END;
  rc.repname = "SendAndRecMn";
  RUNMAINTENANCE(rc);
  LogTextToFile("now.log", "ran");
END;
GLOBAL PROCEDURE ListMails(STRING logname) BEGIN
  RECORD MailVc m;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(logname, "no company"); END;
  WHILE LOOPMAIN(m, 1, true) BEGIN
    LogTextToFile(logname, "mail " & m.SerNr & " " & m.Header & " " & m.MessageID);
  END;
END;
)";

TEST(MailServer, AReplyWithAPdfIsStoredOnceWhereNoAttachmentRegisterKeepsItsPart) {
  if (std::system("command -v dovecot >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/packages.txt)";
  TempFolder dir, peerDir;
  tlstest::Certificates certs;
  ASSERT_TRUE(procfix::MakeScriptFolder(dir, kNoAttachmentsDefs));
  WriteFile(dir.file("qsl/mail.qsl"), kNoAttachmentsScript);
  mailpeer::Dovecot dovecot(peerDir.path(), certs.good);
  ASSERT_TRUE(dovecot.ok()) << dovecot.Log();
  dovecot.Deliver(1, "From: Carl <carl@example.test>\r\nTo: office@example.test\r\n"
                     "Message-ID: <reply@example.test>\r\nSubject: Re: Invoice 1\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\nPaid, the receipt is attached.\r\n"
                     "--b\r\nContent-Type: application/pdf; name=\"receipt.pdf\"\r\n"
                     "Content-Disposition: attachment; filename=\"receipt.pdf\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJSVFT0YK\r\n--b--\r\n");
  dovecot.Deliver(2, Mail("plain", "a plain note"));
  RunResult seeded = procfix::RunRoutine(dir.path(), "SeedAccount", {std::to_string(dovecot.plain_port())},
                                         {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos) << ReadWholeFile(dir.file("tarno.log"));
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    RunResult now = procfix::RunRoutine(dir.path(), "SendAndFetchNow");
    ASSERT_FALSE(now.timedOut);
    // The plain note is stored and deleted; the reply, whose PDF has no
    // place here, stays on the server.
    EXPECT_EQ(dovecot.Left(), 1) << ReadWholeFile(dir.file("tarno.log")) << dovecot.Log();
  }
  RunResult listed = procfix::RunRoutine(dir.path(), "ListMails", {"mails.log"}, {"--noemail"});
  ASSERT_FALSE(listed.timedOut);
  const std::string out = ReadWholeFile(dir.file("mails.log"));
  size_t replies = 0;
  for (size_t at = out.find("Re: Invoice 1"); at != std::string::npos; at = out.find("Re: Invoice 1", at + 1)) replies++;
  EXPECT_EQ(replies, 1u) << out << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(out.find("a plain note"), std::string::npos) << out;
}

}  // namespace
