// The POP3 reader against a small POP3 server on loopback (plain and TLS):
// mails fetched newest first, each deleted only after the main thread
// stored it, the session limit, mails that could not be stored or are too
// large left on the server, the logins, and credentials kept off plain
// connections to other machines.
#include <gtest/gtest.h>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "testenv.h"
#include "amain/dictdecl.h"
#include "amain/mail/dovecot.h"
#include "amain/mail/mailpeers.h"
#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "platform/osthread.h"
#include "base/m4thread.h"
#include "base/m4baseenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4state.h"
#include "mail/n4mailthreads.h"
#include "mail/n4oldmail.h"
#include "mail/n4pop3.h"
#include "net/s4tls.h"
#include "records/m4rechooks.h"
#include "startup/m4global.h"
#include "testenv.h"

namespace {

using mailpeer::Pop3Box;
using mailpeer::Server;
using mailpeer::Stream;

std::string mail_text(int n, const std::string& extra_body = "") {
  return "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) +
         "@example.test>\r\nTo: desk@example.test\r\nSubject: Mail " + std::to_string(n) +
         "\r\nMessage-ID: <m" + std::to_string(n) + "@example.test>\r\n\r\nBody " + std::to_string(n) + "\r\n" +
         extra_body;
}

// What the test's insertion routine saw, and the order of events as the
// server saw them ("stored N" between the server's commands).
struct Inserted {
  std::mutex mutex;
  std::vector<incoming_email> mails;
  std::set<std::string> refuse;  // message ids not stored
  std::set<std::string> diskFull;  // message ids whose store the full disk gives up
};
Inserted* g_inserted = nullptr;
Pop3Box* g_box = nullptr;

bool test_insert(incoming_email* mail) {
  std::lock_guard<std::mutex> lock(g_inserted->mutex);
  bool refuse = g_inserted->refuse.count(mail->messageId) > 0;
  // The store's transaction given up as the engine gives it up when a
  // write finds the disk full; the routine still answers that it stored.
  if (g_inserted->diskFull.count(mail->messageId) > 0) D4E().holdsGivenUp++;
  if (!refuse) g_inserted->mails.push_back(*mail);
  std::lock_guard<std::mutex> box_lock(g_box->mutex);
  g_box->commands.push_back((refuse ? "refused " : "stored ") + std::to_string(mail->index + 1));
  return !refuse;
}

struct Fixture {
  tlstest::Certificates certs;
  SSL_CTX* ctx = nullptr;
  TempFolder dir;
  WorkingIn workingIn{dir.path()};
  Pop3Box box;
  Inserted inserted;
  std::atomic<bool> stop_main{false};
  std::atomic<bool> main_done{false};
  // The main thread's idle step on a thread of the program's own kind:
  // stored mails one at a time.
  static int main_loop(void* arg) {
    auto* self = static_cast<Fixture*>(arg);
    InitThisThread(false);
    while (!self->stop_main) {
      dequeue1();
      usleep(2000);
    }
    self->main_done = true;
    return 0;
  }
  Fixture() {
    nettest::start_layer();
    OsInitSSL();
    SetTlsTrustFile(certs.ca_pem.c_str());
    ctx = mailpeer::server_context(certs.good.cert, certs.good.key);
    mkdir("tmp", 0700);
    g_inserted = &inserted;
    g_box = &box;
    gInsertIncomingEMail = test_insert;
    gbasep->cmd.maxPop3 = 100;
    gbasep->sw.newMail = 1;
    MailSettings() = MailClientSettings();
    for (int n = 1; n <= 3; n++) box.mails.push_back(mail_text(n));
    if (m4thread_create(main_loop, this, "main-test") != 0) main_done = true;
  }
  ~Fixture() {
    stop_main = true;
    while (!main_done) usleep(1000);
    SSL_CTX_free(ctx);
  }
  std::vector<std::string> stored_ids() {
    std::lock_guard<std::mutex> lock(inserted.mutex);
    std::vector<std::string> ids;
    for (auto& m : inserted.mails) ids.push_back(m.messageId);
    return ids;
  }
  // One session on a plain connection to 127.0.0.1 through the fetcher's path.
  int fetch(int port, int mode = 0, bool tls = false, const std::string& host = "127.0.0.1") {
    Pop3Account account;
    account.host = host;
    account.port = port;
    account.code = "IN";
    account.user = box.user;
    account.password = box.password;
    account.loginMethod = mode;
    account.tls = tls;
    return StartGetEmailThread(account);
  }
};

TEST(Pop3Fetch, NewestFirstEachDeletedOnlyAfterItWasStored) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    Fixture f;
    Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, tls ? f.ctx : nullptr); });
    EXPECT_EQ(f.fetch(peer.port(), 0, tls), 0);
    EXPECT_EQ(f.stored_ids(),
              (std::vector<std::string>{"<m3@example.test>", "<m2@example.test>", "<m1@example.test>"}));
    EXPECT_EQ(f.box.Count(), 0u);
    std::vector<std::string> commands = f.box.Commands();
    // RETR newest first; each DELE after its mail was stored.
    std::vector<std::string> retr;
    for (const std::string& c : commands)
      if (c.rfind("RETR", 0) == 0) retr.push_back(c);
    EXPECT_EQ(retr, (std::vector<std::string>{"RETR 3", "RETR 2", "RETR 1"}));
    for (int n = 1; n <= 3; n++) {
      auto stored = std::find(commands.begin(), commands.end(), "stored " + std::to_string(n));
      auto dele = std::find(commands.begin(), commands.end(), "DELE " + std::to_string(n));
      ASSERT_NE(stored, commands.end());
      ASSERT_NE(dele, commands.end());
      EXPECT_LT(stored - commands.begin(), dele - commands.begin()) << n;
    }
    EXPECT_EQ(commands.back(), "QUIT");
    // The parsed values reached the insertion.
    std::lock_guard<std::mutex> lock(f.inserted.mutex);
    ASSERT_EQ(f.inserted.mails.size(), 3u);
    EXPECT_EQ(f.inserted.mails[0].subject, "Mail 3");
    EXPECT_EQ(f.inserted.mails[0].body, "Body 3\r\n");
    EXPECT_EQ(f.inserted.mails[0].accountCode, "IN");
  }
}

using mailpeer::Dovecot;

TEST(Pop3Fetch, FromDovecotNewestFirstOverPlainAndTlsWithTheLimitAndARefusedMailLeftThere) {
  if (std::system("command -v dovecot >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/packages.txt)";
  Fixture f;
  Dovecot dovecot(f.dir.path() + "/dovecot", f.certs.good);
  ASSERT_TRUE(dovecot.ok()) << dovecot.Log();
  for (int n = 1; n <= 3; n++) dovecot.Deliver(n, mail_text(n));

  // Two of three, newest first; the oldest stays.
  gbasep->cmd.maxPop3 = 2;
  EXPECT_EQ(f.fetch(dovecot.plain_port()), 1);
  gbasep->cmd.maxPop3 = 100;
  EXPECT_EQ(f.stored_ids(), (std::vector<std::string>{"<m3@example.test>", "<m2@example.test>"}));
  EXPECT_EQ(dovecot.Left(), 1);
  // A mail the insertion drops stays on the server.
  f.inserted.refuse.insert("<m1@example.test>");
  EXPECT_EQ(f.fetch(dovecot.plain_port()), 0);
  EXPECT_EQ(f.stored_ids().size(), 2u);
  EXPECT_EQ(dovecot.Left(), 1);
  f.inserted.refuse.clear();

  // Over TLS: the one left and two new ones, newest first, then none left.
  dovecot.Deliver(4, mail_text(4));
  dovecot.Deliver(5, mail_text(5));
  EXPECT_EQ(f.fetch(dovecot.tls_port(), 0, true), 0);
  EXPECT_EQ(f.stored_ids(), (std::vector<std::string>{"<m3@example.test>", "<m2@example.test>", "<m5@example.test>",
                                                      "<m4@example.test>", "<m1@example.test>"}))
      << dovecot.Log();
  EXPECT_EQ(dovecot.Left(), 0);
  std::lock_guard<std::mutex> lock(f.inserted.mutex);
  ASSERT_FALSE(f.inserted.mails.empty());
  EXPECT_EQ(f.inserted.mails[0].subject, "Mail 3");
  EXPECT_EQ(f.inserted.mails[0].body, "Body 3\r\n");
}

// The open mail lists of the program reload as each fetched mail is
// stored, without being opened again; a mail the routine refused reloads
// none.
std::vector<size_t>* g_reloads = nullptr;
Fixture* g_reloading = nullptr;

TEST(Pop3Fetch, EachStoredMailReloadsTheOpenMailLists) {
  if (std::system("command -v dovecot >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "dovecot-pop3d is not installed (scripts/packages.txt)";
  Fixture f;
  Dovecot dovecot(f.dir.path() + "/dovecot", f.certs.good);
  ASSERT_TRUE(dovecot.ok()) << dovecot.Log();
  for (int n = 1; n <= 3; n++) dovecot.Deliver(n, mail_text(n));
  f.inserted.refuse.insert("<m2@example.test>");
  ResetDataDictionary();
  dictdecl::Declare({{dictdecl::RecordBegin, "MailVc"}, {dictdecl::RecordField, "SerNr", M4Long},
                     {dictdecl::MainKeyBegin, "SerNr"}, {dictdecl::KeySegment, "SerNr"}, {dictdecl::EndRecord}});
  std::vector<size_t> reloads;
  g_reloads = &reloads;
  g_reloading = &f;
  const auto saved = gRecordsHooks.updateBrowses;
  gRecordsHooks.updateBrowses = [](const void* reg) {
    // The lists of the mail register, each time with the mails stored so far.
    if (reg && reg == NameToVc(gdefsp, "MailVc")) g_reloads->push_back(g_reloading->stored_ids().size());
  };
  Pop3Account account;
  account.host = "127.0.0.1";
  account.port = dovecot.plain_port();
  account.code = "IN";
  account.user = f.box.user;
  account.password = f.box.password;
  // The fetch a person asks for: each mail stored on this, the main thread.
  EXPECT_EQ(FetchPop3Account(account, true), 0);
  gRecordsHooks.updateBrowses = saved;
  ResetDataDictionary();
  EXPECT_EQ(f.stored_ids(), (std::vector<std::string>{"<m3@example.test>", "<m1@example.test>"}));
  EXPECT_EQ(reloads, (std::vector<size_t>{1, 2}));
}

TEST(Pop3Fetch, LimitRefusedInsertionFullDiskAndOversizedMailLeaveMailsOnTheServer) {
  // The session limit: two of three, the oldest left.
  {
    Fixture f;
    gbasep->cmd.maxPop3 = 2;
    Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
    EXPECT_EQ(f.fetch(peer.port()), 1);
    EXPECT_EQ(f.box.Count(), 1u);
    EXPECT_EQ(f.box.mails[0], mail_text(1));
    gbasep->cmd.maxPop3 = 100;
  }
  // A mail the scripts did not store stays; its part files are gone.
  {
    Fixture f;
    f.box.mails[1] = mail_text(2) ;
    f.box.mails[1] = "From: a@example.test\r\nMessage-ID: <m2@example.test>\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                     "text\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                     "filename=\"part.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
    f.inserted.refuse.insert("<m2@example.test>");
    Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
    LogCapture log;
    EXPECT_EQ(f.fetch(peer.port()), 0);
    EXPECT_EQ(f.box.Count(), 1u);
    EXPECT_NE(f.box.mails[0].find("<m2@example.test>"), std::string::npos);
    EXPECT_EQ(access("tmp/part.bin", F_OK), -1);
    EXPECT_EQ(log.count("was not stored, left on the server"), 1);
  }
  // A store that the full disk gave up stored nothing, whatever the scripts
  // answered: that mail stays; the others are stored and deleted.
  {
    Fixture f;
    f.inserted.diskFull.insert("<m2@example.test>");
    Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
    LogCapture log;
    EXPECT_EQ(f.fetch(peer.port()), 0);
    ASSERT_EQ(f.box.Count(), 1u);
    EXPECT_EQ(f.box.mails[0], mail_text(2));
    EXPECT_EQ(log.count("<m2@example.test> was given up for the full disk"), 1);
    EXPECT_EQ(log.count("was not stored, left on the server"), 1);
  }
  // Over the size cap: left on the server, logged, and never read when the
  // server lists its size, however many rounds find it there; a server
  // that does not answer LIST has it read to its end and thrown away.
  for (bool list : {true, false}) {
    SCOPED_TRACE(list ? "listed" : "not listed");
    Fixture f;
    f.box.list = list;
    MailSettings().pop3MaxMessageBytes = 4000;
    f.box.mails[0] = mail_text(1, std::string(20000, 'x') + "\r\n");
    Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
    LogCapture log;
    EXPECT_EQ(f.fetch(peer.port()), 0);
    EXPECT_EQ(f.fetch(peer.port()), 0);
    EXPECT_EQ(f.stored_ids(), (std::vector<std::string>{"<m3@example.test>", "<m2@example.test>"}));
    ASSERT_EQ(f.box.Count(), 1u);
    EXPECT_EQ(f.box.mails[0], mail_text(1, std::string(20000, 'x') + "\r\n"));
    EXPECT_EQ(log.count("is larger than the cap, left on the server"), 2);
    const std::vector<std::string> commands = f.box.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR 1"), list ? 0 : 2);
  }
}

TEST(Pop3Fetch, LoginModesAndPasswordsKeptOffPlainConnectionsToOtherMachines) {
  struct Case {
    const char* name;
    int mode;
    bool server_apop;
    bool refuse_apop;
    std::vector<std::string> login;  // the commands before STAT
  };
  const Case cases[] = {
      {"user and pass", 0, true, false, {"USER u", "PASS p"}},
      {"apop", 1, true, false, {"APOP u <digest>"}},
      {"apop refused falls back", 1, true, true, {"APOP u <digest>", "USER u", "PASS p"}},
      {"no timestamp, no apop", 1, false, false, {"USER u", "PASS p"}},
      {"capa probe, then apop", -1, true, false, {"CAPA", "APOP u <digest>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.box.apop = c.server_apop;
    f.box.refuse_apop = c.refuse_apop;
    Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
    EXPECT_EQ(f.fetch(peer.port(), c.mode), 0);
    EXPECT_EQ(f.box.Count(), 0u);
    std::vector<std::string> commands = f.box.Commands();
    std::vector<std::string> login(commands.begin(), std::find(commands.begin(), commands.end(), "STAT"));
    for (std::string& command : login)
      if (command.rfind("APOP u ", 0) == 0 && command.size() == 39) command = "APOP u <digest>";
    EXPECT_EQ(login, c.login);
  }
  // A plain connection to an address that is not loopback: no password.
  std::string outside = mailpeer::outside_address();
  if (outside.empty()) GTEST_SKIP() << "no address other than loopback";
  Fixture f;
  Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); }, outside);
  LogCapture log;
  EXPECT_EQ(f.fetch(peer.port(), 0, false, outside), 0);
  for (const std::string& command : f.box.Commands()) {
    EXPECT_NE(command.rfind("PASS", 0), 0u);
    EXPECT_NE(command.rfind("APOP", 0), 0u);
  }
  EXPECT_EQ(f.box.Count(), 3u);
}

TEST(Pop3Fetch, DotStuffedLinesAndPartsAreStoredAsSent) {
  Fixture f;
  f.box.mails = {"From: a@example.test\r\nMessage-ID: <d@example.test>\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                 "one\r\n.\r\n..two\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
                 "attachment; filename=\"../part.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n"};
  Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
  EXPECT_EQ(f.fetch(peer.port()), 0);
  std::lock_guard<std::mutex> lock(f.inserted.mutex);
  ASSERT_EQ(f.inserted.mails.size(), 1u);
  const incoming_email& m = f.inserted.mails[0];
  EXPECT_EQ(m.body.substr(0, 12), "one\r.\r..two\r");
  ASSERT_EQ(m.attachments.size(), 1u);
  // The name cannot leave "tmp".
  EXPECT_EQ(m.attachments[0].path.rfind("tmp/", 0), 0u);
  EXPECT_EQ(m.attachments[0].path.find('/', 4), std::string::npos);
  std::ifstream in(m.attachments[0].path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\0\1\2\3", 4));
}

// Part files take the part's name, else one with a number in front; after
// 1,000 names are taken the part is dropped with a log line, and the mail
// is stored with the whole message kept beside it. When the whole message
// cannot be kept either, the mail is not stored and stays on the server.
TEST(Pop3Fetch, APartWithoutAFreeNameIsKeptInTheWholeMessageOrTheMailStaysOnTheServer) {
  Fixture f;
  for (int i = 0; i < 1000; i++)
    std::ofstream(i == 0 ? std::string("tmp/a.bin") : "tmp/" + std::to_string(i) + "_a.bin") << "taken";
  auto mail = [](const std::string& id) {
    return "From: a@example.test\r\nMessage-ID: <" + id + "@example.test>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
           "text\r\n--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
  };
  f.box.mails = {mail("p")};
  Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
  {
    LogCapture log;
    EXPECT_EQ(f.fetch(peer.port()), 0);
    EXPECT_EQ(f.stored_ids(), std::vector<std::string>{"<p@example.test>"});
    EXPECT_EQ(log.count("Mail part a.bin dropped"), 1);
    EXPECT_EQ(f.box.Count(), 0u);
    std::lock_guard<std::mutex> lock(f.inserted.mutex);
    const incoming_email& m = f.inserted.mails[0];
    EXPECT_TRUE(m.attachments.empty());
    EXPECT_TRUE(m.cut);
    ASSERT_FALSE(m.rawFile.empty());
    EXPECT_EQ(ReadWholeFile(m.rawFile), mail("p"));
  }
  for (int i = 0; i < 1000; i++)
    std::ofstream(i == 0 ? std::string("tmp/message.eml") : "tmp/" + std::to_string(i) + "_message.eml") << "taken";
  f.box.mails = {mail("q")};
  LogCapture log;
  EXPECT_EQ(f.fetch(peer.port()), 0);
  EXPECT_EQ(f.stored_ids(), std::vector<std::string>{"<p@example.test>"});
  EXPECT_EQ(log.count("Fetched mail <q@example.test> could not be stored whole, left on the server"), 1) << log.text();
  EXPECT_EQ(f.box.Count(), 1u);
}

// A mail that was read and cannot be stored whole (here: no name is free
// for its part nor for the whole message) stays on the server; the rounds
// after know it by the id the server gives it, wherever it stands in the
// mailbox, and do not read it again. Without ids it is read in every round.
bool keep_old(ExtMessage* m) {
  DisposeHeader(1, m, true);
  return true;
}

TEST(Pop3Fetch, AMailThatCannotBeStoredWholeIsNotReadAgainInTheRoundsAfter) {
  const std::string q = "From: a@example.test\r\nMessage-ID: <q@example.test>\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                        "text\r\n--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
  gInsertPOP3mail = keep_old;
  for (int newer : {1, 0}) {
    for (bool uidl : {true, false}) {
      SCOPED_TRACE(std::string(newer ? "newer reader" : "older reader") + (uidl ? ", ids" : ", no ids"));
      Fixture f;
      gbasep->sw.newMail = uint8_t(newer);
      for (const char* name : {"a.bin", "message.eml"})
        for (int i = 0; i < 1000; i++)
          std::ofstream(i == 0 ? std::string("tmp/") + name : "tmp/" + std::to_string(i) + "_" + name) << "taken";
      // The one that cannot be stored second: once the first is deleted it
      // is message 1.
      f.box.mails = {mail_text(1), q};
      f.box.uidl = uidl;
      Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
      LogCapture log;
      for (int round = 0; round < 3; round++) f.fetch(peer.port());
      ASSERT_EQ(f.box.Count(), 1u);
      EXPECT_EQ(f.box.mails[0], q);
      const std::vector<std::string> commands = f.box.Commands();
      const auto retr = std::count_if(commands.begin(), commands.end(),
                                      [](const std::string& c) { return c.rfind("RETR", 0) == 0; });
      EXPECT_EQ(retr, uidl ? 2 : 4) << log.text();
      EXPECT_EQ(log.count("<q@example.test> stays on the server and is not read again while the program runs"),
                uidl ? 1 : 0);
      EXPECT_EQ(log.count("<q@example.test> has no unique id from the server: it is read again in the next round"),
                uidl ? 0 : 3);
    }
  }
  gInsertPOP3mail = InsertPOP3mail;
  gbasep->sw.newMail = 1;
}

// Malformed structure never loses a mail's text: what the parts do not
// hold, the whole message kept beside the record does, and only then is
// the mail deleted on the server.
TEST(Pop3Fetch, MalformedStructureKeepsTheWholeMessage) {
  const std::string head = "From: a@example.test\r\nMessage-ID: <m@example.test>\r\nMIME-Version: 1.0\r\n";
  std::string deep = "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  for (int i = 1; i < 1000; i++)
    deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i) +
            "\"\r\n\r\n";
  deep += "--b999\r\nContent-Type: text/plain\r\n\r\nthe text\r\n";
  for (int i = 999; i >= 0; i--) deep += "--b" + std::to_string(i) + "--\r\n";
  std::string endless = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                        "the text\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n";
  while (endless.size() < (2u << 20)) endless += std::string(76, 'Q') + "\r\n";
  const struct Case {
    const char* name;
    std::string rest;
  } cases[] = {
      {"boundary never on a line",
       "Content-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n--yy\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--yy--\r\n"},
      {"no boundary parameter", "Content-Type: multipart/mixed\r\n\r\nthe text\r\n"},
      {"parts nested 1000 deep", deep},
      {"a base64 part that never ends", endless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.box.mails = {head + c.rest};
    Server peer([&](Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
    EXPECT_EQ(f.fetch(peer.port()), 0);
    EXPECT_EQ(f.box.Count(), 0u);
    std::lock_guard<std::mutex> lock(f.inserted.mutex);
    ASSERT_EQ(f.inserted.mails.size(), 1u);
    const incoming_email& m = f.inserted.mails[0];
    if (m.body.find("the text") != std::string::npos) continue;
    EXPECT_TRUE(m.cut);
    ASSERT_FALSE(m.rawFile.empty());
    EXPECT_EQ(ReadWholeFile(m.rawFile), head + c.rest);
  }
}

// A server whose capability list does not end: the login stops reading it,
// sends no credentials and the session ends with a logged error.
TEST(Pop3Fetch, AnEndlessCapabilityListEndsTheSession) {
  Fixture f;
  Server peer([&](Stream& s) {
    s.Write("+OK POP3 ready\r\n");
    std::string line;
    if (!s.ReadLine(&line)) return;
    s.Write("+OK\r\n");
    const std::string lines = [] {
      std::string text;
      for (int i = 0; i < 1000; i++) text += "X-CAPABILITY " + std::to_string(i) + "\r\n";
      return text;
    }();
    for (int i = 0; i < 100; i++) s.Write(lines);
    s.Write(".\r\n");
    mailpeer::serve_pop3(s, &f.box, nullptr);
  });
  LogCapture log;
  f.fetch(peer.port(), -1);
  EXPECT_EQ(log.count("CAPA list has more than"), 1) << log.text();
  EXPECT_TRUE(f.stored_ids().empty());
  EXPECT_EQ(f.box.Count(), 3u);
  for (const std::string& c : f.box.Commands()) EXPECT_EQ(c.rfind("PASS", 0), std::string::npos) << c;
}

// A message over the cap is read on to its end only as far as the mailbox
// the server declared: one that goes on past it ends the session, logged,
// and nothing is deleted.
TEST(Pop3Fetch, AMessageLongerThanTheMailboxEndsTheSession) {
  Fixture f;
  MailSettings().pop3MaxMessageBytes = 4000;
  Server peer([&](Stream& s) {
    s.Write("+OK POP3 ready\r\n");
    std::string line;
    while (s.ReadLine(&line)) {
      f.box.mutex.lock();
      f.box.commands.push_back(line);
      f.box.mutex.unlock();
      if (line == "STAT") {
        s.Write("+OK 1 1000\r\n");
      } else if (line == "RETR 1") {
        s.Write("+OK\r\n");
        const std::string chunk = std::string(65534, 'g') + "\r\n";
        for (int i = 0; i < 1000; i++) s.Write(chunk);
        s.Write(".\r\n");
      } else {
        s.Write(line == "QUIT" ? "+OK bye\r\n" : "+OK\r\n");
        if (line == "QUIT") return;
      }
    }
  });
  LogCapture log;
  f.fetch(peer.port());
  EXPECT_EQ(log.count("POP3 message 1 goes on past the size of the mailbox, the session ends"), 1) << log.text();
  EXPECT_TRUE(f.stored_ids().empty());
  for (const std::string& c : f.box.Commands()) EXPECT_EQ(c.rfind("DELE", 0), std::string::npos) << c;
}

}  // namespace
