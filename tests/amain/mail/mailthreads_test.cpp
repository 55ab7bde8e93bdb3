// The mail threads: an unreachable SMTP server puts the mail back and the
// sender pauses (ending promptly at a quit), and the result handling's
// retry schedule against a queue-register fixture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "amain/net/netfixture.h"
#include "mail/n4mailthreads.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "net/s4start.h"
#include "startup/m4global.h"
#include "startup/m4secrets.h"
#include "testenv.h"

namespace {

TEST(MailSender, UnreachableServerPutsTheMailBackAndAQuitEndsTheThreadsPromptly) {
  if (!TcpRunning()) {
    g_net.settings.slots = 64;
    InitTCP(false);
  }
  LogCapture log;
  ClearOutgoingMail();
  auto* mail = new OutgoingMail;
  mail->serial = 7;
  QueueOutgoingMail(mail);
  // Both peers' ports are held closed: no other program listens there.
  const nettest::closed_port smtp, pop3;
  SMTPSvr server;
  server.host = "127.0.0.1";
  server.port = uint16_t(smtp.port());
  Pop3Account account;
  account.host = "127.0.0.1";
  account.port = pop3.port();
  account.user = "u";
  account.password = "p";
  account.interval_s = 300;
  StartMailThreads(&account, 1, server);

  int64_t end = nettest::now_ms() + 15000;
  while (log.count("Failed to connect to SMTP server, sleeping for one minute") == 0 && nettest::now_ms() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(log.count("Failed to connect to SMTP server, sleeping for one minute"), 1) << log.text();
  // The mail is back at the head of the queue.
  OutgoingMail* back = TakeOutgoingMail();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->serial, 7);
  delete back;

  // The sender sleeps its minute and the fetcher its poll interval: both
  // end within two seconds of the quit.
  int64_t asked = nettest::now_ms();
  EXPECT_TRUE(StopMailThreads(2000));
  EXPECT_LT(nettest::now_ms() - asked, 2000);
}

TEST(MailResults, RetriesFollowTheScheduleAndPermanentFailuresAreTreated) {
  struct Case {
    uint16_t code;
    int32_t retry_count;
    int delay_minutes;  // -1: treated as a permanent failure
  };
  const Case cases[] = {
      {450, 0, 1}, {450, 1, 3}, {450, 33, 800}, {450, 34, -1}, {550, 0, -1}, {599, 5, -1}, {0, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.retry_count));
    ClearEMailQueRecords();
    EMailQueRecord record;
    record.serNr = 42;
    record.retryCount = c.retry_count;
    record.eMailSent = 1;
    PutEMailQueRecord(record);
    smtpstatus status;
    status.failed = 1;
    status.code = c.code;
    time_t before = time(nullptr);
    EnqueueSMTPrc(status, 0, 0, 42, nullptr, "<id@x>");
    DequeueSMTPrc();
    EMailQueRecord after;
    ASSERT_TRUE(ReadEMailQueRecord(42, &after));
    if (c.delay_minutes < 0) {
      EXPECT_EQ(after.errorCode, 0);
      EXPECT_EQ(after.retryCount, c.retry_count);
      continue;
    }
    EXPECT_EQ(after.errorCode, -1);
    EXPECT_EQ(after.retryCount, c.retry_count + 1);
    EXPECT_EQ(after.eMailSent, 0);
    struct tm local {};
    local.tm_year = after.retryDate / 10000 - 1900;
    local.tm_mon = after.retryDate / 100 % 100 - 1;
    local.tm_mday = after.retryDate % 100;
    local.tm_hour = after.retryTime / 3600;
    local.tm_min = after.retryTime / 60 % 60;
    local.tm_sec = after.retryTime % 60;
    local.tm_isdst = -1;
    double ahead = difftime(mktime(&local), before);
    EXPECT_NEAR(ahead, c.delay_minutes * 60.0, 5.0);
  }

  // A success marks the record sent with its Message-ID; a missing record
  // is a permanent failure without harm.
  ClearEMailQueRecords();
  EMailQueRecord record;
  record.serNr = 5;
  record.eMailSent = 2;
  PutEMailQueRecord(record);
  EMailQueRecord waiting;
  waiting.serNr = 6;
  PutEMailQueRecord(waiting);
  EnqueueSMTPrc(smtpstatus(), 0, 0, 6, nullptr, "<not-handed@x>");
  EnqueueSMTPrc(smtpstatus(), 0, 0, 5, nullptr, "<sent@x>");
  smtpstatus failed;
  failed.failed = 1;
  failed.code = 421;
  EnqueueSMTPrc(failed, 0, 0, 99, nullptr, "");
  DequeueSMTPrc();
  EMailQueRecord sent;
  ASSERT_TRUE(ReadEMailQueRecord(5, &sent));
  EXPECT_EQ(sent.eMailSent, 1);
  EXPECT_EQ(sent.messageId, "<sent@x>");
  // A record that was not handed to the sender is not marked sent.
  ASSERT_TRUE(ReadEMailQueRecord(6, &sent));
  EXPECT_EQ(sent.eMailSent, 0);
  EXPECT_EQ(sent.messageId, "");
}

}  // namespace

namespace {

TEST(MailSettings, TheSmtpServerComesFromTheSettingsWithItsPort) {
  struct Case {
    const char* text;
    bool set;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"", false, "", 25},
      {"smtp.example.test", true, "smtp.example.test", 25},
      {"127.0.0.1:2525", true, "127.0.0.1", 2525},
      {"smtp.example.test:99999", true, "smtp.example.test:99999", 25},
      {"[::1]", true, "[::1]", 25},
  };
  for (const Case& c : cases) {
    M4BlockSetText(kInstallationBlocks, "EmailBlock", "ServerIP", hstring().copyc(c.text));
    SMTPSvr server;
    EXPECT_EQ(ReadSMTPSettings(&server), c.set) << c.text;
    EXPECT_EQ(server.host, c.host) << c.text;
    EXPECT_EQ(server.port, c.port) << c.text;
  }
  // The port field, when set, is the port; the login and TLS from the
  // start come from their own fields.
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "ServerIP", hstring().copyc("smtp.example.test:2525"));
  M4BlockSetInt(kInstallationBlocks, "EmailBlock", "SMTPPort", 465);
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "User", hstring().copyc("joe"));
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "Password", hstring().copyc("s3cr3t!"));
  M4BlockSetInt(kInstallationBlocks, "EmailBlock", "SMTPSSL", 1);
  SMTPSvr server;
  ASSERT_TRUE(ReadSMTPSettings(&server));
  EXPECT_EQ(server.host, "smtp.example.test");
  EXPECT_EQ(server.port, 465);
  EXPECT_STREQ(server.user, "joe");
  EXPECT_STREQ(server.password, "s3cr3t!");
  EXPECT_EQ(server.tls, 1);
  M4BlockSetInt(kInstallationBlocks, "EmailBlock", "SMTPPort", 0);
  M4BlockSetInt(kInstallationBlocks, "EmailBlock", "SMTPSSL", 0);
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "User", hstring());
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "Password", hstring());
  server = SMTPSvr();
  ASSERT_TRUE(ReadSMTPSettings(&server));
  EXPECT_EQ(server.port, 2525);
  EXPECT_STREQ(server.user, "");
  EXPECT_EQ(server.tls, 0);
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "ServerIP", hstring());
}

// The SMTP password as a server hands it to its gateway, read back from
// the gateway's secrets: any byte survives the line form, and it stands in
// only for a password the gateway reads blank.
TEST(MailSettings, TheHandedSmtpPasswordStandsInForABlankOne) {
  const std::string password = "a\nb=c:d\r\"e";
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "ServerIP", hstring().copyc("smtp.example.test"));
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "Password", hstring().copyc(password.c_str()));
  const std::string lines = GatewayMailLoginsText();
  EXPECT_EQ(lines.find("b=c"), std::string::npos) << lines;
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "Password", hstring());
  TakeSecretsFromText("autopassword=x\nsmtppassword=zz\n" + lines + "pop3password=nocolon\n");
  SMTPSvr server;
  ASSERT_TRUE(ReadSMTPSettings(&server));
  EXPECT_EQ(std::string(server.password), password);
  // A password the gateway reads is its own.
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "Password", hstring().copyc("typed"));
  ASSERT_TRUE(ReadSMTPSettings(&server));
  EXPECT_STREQ(server.password, "typed");
  TakeGatewayMailLogin("smtppassword", "");
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "Password", hstring());
  M4BlockSetText(kInstallationBlocks, "EmailBlock", "ServerIP", hstring());
  ggp->cmd.autoPassword[0] = 0;
}

}  // namespace
