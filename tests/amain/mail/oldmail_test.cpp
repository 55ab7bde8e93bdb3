// The older POP3 reader: its decoding of the MIME structure (bodies,
// part files, encodings, nesting), its wildcard patterns, and a session
// against a small POP3 server on loopback that delivers through the main
// thread's queue and deletes each mail only once it was stored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/osthread.h"
#include "amain/mail/mailpeers.h"
#include "chartest.h"
#include "amain/net/netfixture.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "mail/n4mailthreads.h"
#include "mail/n4oldmail.h"
#include "mail/n4pop3.h"
#include "startup/m4global.h"
#include "testenv.h"

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct InTmp {
  TempFolder dir;
  WorkingIn workingIn{dir.path()};
  InTmp() { mkdir("tmp", 0700); }
  const MailAttachment* Find(const ExtMessage& m, const std::string& name) {
    for (const MailAttachment& a : m.attachments)
      if (a.name == name) return &a;
    return nullptr;
  }
};

TEST(OldMailPattern, WildcardsCaseAndAnchoring) {
  struct Case {
    const char* text;
    const char* pattern;
    bool anchored;
    int at;  // -1 no match
  };
  const Case cases[] = {
      {"Invoice for 2024", "inv*2024", false, 16},
      {"Invoice 2023", "inv*2024", false, -1},
      {"x", "?", false, 1},
      {"", "?", false, -1},
      {"abc", "", false, -1},
      {"Re: hello", "*", false, 0},
      {"say HELLO there", "hello", false, 9},
      {"a*b", "a\\*b", false, 3},
      {"aXb", "a\\*b", false, -1},
      {"Abc", "\\abc", false, -1},  // an escaped byte keeps its case
      {"abcabd", "ab?", true, -1},
      {"abcabd", "ab*d", true, 6},
      {"abcabd", "b*d", true, -1},
      {"X-Spam-Flag: YES", "x-spam-flag:", false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    EXPECT_EQ(strpmatch(c.text, int(std::strlen(c.text)), c.pattern, c.anchored), c.at);
  }
}

TEST(OldMailDecode, HeadersAndAlternativeBodiesAndEncodings) {
  InTmp t;
  // Plain wins over HTML in an alternative, whatever comes first; the
  // HTML is kept as a file; quoted-printable joins soft breaks.
  ExtMessage m;
  DecodeOldMessageText(
      "From: Anna <anna@example.test>\r\nTo: desk@example.test, Bob <bob@example.test>\r\n"
      "Cc: carl@example.test\r\nX-Rcpt-To: <dora@example.test>\r\nSubject: Re: =?UTF-8?B?w6R0c2No?=\r\n"
      "Message-ID: <id1@example.test>\r\nDate: Tue, 15 Dec 2026 10:20:30 +0100\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\npreamble\r\n"
      "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hello <b>there</b></p>\r\n"
      "--alt\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "a=3Db and a soft=\r\n break\r\n..dot\r\n--alt--\r\nepilogue\r\n.\r\n",
      &m);
  EXPECT_EQ(m.senders, std::vector<std::string>{"anna@example.test"});
  EXPECT_EQ(m.to, (std::vector<std::string>{"desk@example.test", "bob@example.test"}));
  EXPECT_EQ(m.others, (std::vector<std::string>{"carl@example.test", "dora@example.test"}));
  EXPECT_EQ(m.subject, "Re: \xc3\xa4tsch");
  EXPECT_EQ(m.messageId, "<id1@example.test>");
  EXPECT_EQ(m.date.year, 2026);
  EXPECT_EQ(m.date.hour, 10);
  EXPECT_EQ(m.body, "a=b and a soft break\r\n.dot\r\n");
  EXPECT_EQ(m.bodyKind, 2);
  EXPECT_NE(m.header.find("Subject: Re: =?UTF-8?B?w6R0c2No?=\r\n"), std::string::npos);
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_NE(m.attachments[0].name.find(".htm"), std::string::npos);
  EXPECT_NE(file_bytes(m.attachments[0].path).find("<p>Hello <b>there</b></p>"), std::string::npos);
  DisposeHeader(1, &m, true);

  // An HTML-only mail is marked HTML; base64 and uuencoded attachments
  // come out byte for byte; a part without a type inside a mixed one is
  // dropped.
  ExtMessage h;
  DecodeOldMessageText(
      "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/html\r\n\r\n<div>Only html</div>\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "AAECAwQF\r\nBgc=\r\n"
      "--b\r\nContent-Type: application/x-stuff\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
      "begin 644 uu.txt\r\n#86)C\r\n`\r\nend\r\n"
      "--b\r\n\r\nuntyped lines\r\n--b--\r\n.\r\n",
      &h);
  EXPECT_EQ(h.bodyKind, -1);  // a mixed top part takes no kind from its parts
  EXPECT_NE(h.body.find("Only html"), std::string::npos);
  EXPECT_EQ(h.body.find("untyped"), std::string::npos);
  const MailAttachment* data = t.Find(h, "data.bin");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(file_bytes(data->path), std::string("\0\1\2\3\4\5\6\7", 8));
  const MailAttachment* uu = t.Find(h, "uu.txt");
  ASSERT_NE(uu, nullptr);
  EXPECT_EQ(file_bytes(uu->path), "abc");
  DisposeHeader(1, &h, true);

  ExtMessage only;
  DecodeOldMessageText("Content-Type: text/html\r\n\r\n<p>Hi</p>\r\n.\r\n", &only);
  EXPECT_EQ(only.bodyKind, 1);
  EXPECT_NE(only.body.find("Hi"), std::string::npos);
  DisposeHeader(1, &only, true);
}

TEST(OldMailDecode, ALongBodyMovesToAFileAndDeepNestingFolds) {
  InTmp t;
  std::string big;
  for (int i = 0; i < 500; i++) big += std::string(79, char('a' + i % 26)) + "\r\n";  // 40,500 bytes
  ExtMessage m;
  DecodeOldMessageText("Subject: long\r\n\r\n" + big + ".\r\n", &m);
  EXPECT_EQ(m.body, "The Mailbody has been stored as an attachment.\r\n");
  const MailAttachment* spill = t.Find(m, "mailbody.txt");
  ASSERT_NE(spill, nullptr);
  const std::string kept = file_bytes(spill->path);
  EXPECT_GT(kept.size(), 40000u);
  EXPECT_EQ(kept.substr(0, 79), std::string(79, 'a'));
  EXPECT_NE(kept.find(std::string(79, char('a' + 499 % 26))), std::string::npos);
  DisposeHeader(1, &m, true);

  // Twelve nested multiparts: the parts past the tenth entry fold into the
  // deepest one instead of writing past the entries.
  std::string text = "From: a@example.test\r\nMIME-Version: 1.0\r\n";
  for (int d = 0; d < 12; d++)
    text += "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(d) + "\"\r\n\r\n--n" + std::to_string(d) +
            "\r\n";
  text += "Content-Type: text/plain\r\n\r\ndeep text\r\n";
  for (int d = 11; d >= 0; d--) text += "--n" + std::to_string(d) + "--\r\n";
  text += "--n0\r\nContent-Type: text/plain\r\n\r\nafter\r\n--n0--\r\n.\r\n";
  ExtMessage deep;
  DecodeOldMessageText(text, &deep);
  EXPECT_NE(deep.body.find("after"), std::string::npos);
  // What the folding dropped is in the whole message kept beside it.
  EXPECT_TRUE(deep.cut);
  ASSERT_FALSE(deep.rawFile.empty());
  EXPECT_EQ(file_bytes(deep.rawFile), text.substr(0, text.size() - 3));
  DisposeHeader(1, &deep, true);
  EXPECT_FALSE(m.cut);
}

// Mails a person gets every day come out whole: their text, and each
// attachment under its name with its bytes. None of them is marked cut,
// so none needs the whole message kept beside it to be stored.
TEST(OldMailDecode, OrdinaryMailsKeepTextAndAttachmentsWithoutBeingCut) {
  const std::string head = "From: Anna <anna@example.test>\r\nTo: desk@example.test\r\nSubject: Hello\r\n"
                           "Message-ID: <o@example.test>\r\nMIME-Version: 1.0\r\n";
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n";
  const std::string inner = "From: carl@example.test\r\nSubject: Offer\r\n\r\nThe offer stands.\r\n";
  struct Case {
    const char* name;
    std::string rest;  // after the common headers
    std::string body;
    std::vector<std::pair<std::string, std::string>> files;  // name and bytes, in order
  };
  const Case cases[] = {
      {"plain text", "\r\nDear desk,\r\nsee you.\r\n", "Dear desk,\r\nsee you.\r\n", {}},
      {"text and a PDF",
       "Content-Type: multipart/mixed; boundary=\"------------mix\"\r\n\r\n"
       "This is a multi-part message in MIME format.\r\n--------------mix\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\nSee the invoice.\r\n"
       "--------------mix\r\nContent-Type: application/pdf; name=\"invoice.pdf\"\r\n"
       "Content-Disposition: attachment; filename=\"invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "JVBERi0xLjQKJeLjz9MK\r\nMSAwIG9iago=\r\n--------------mix--\r\n",
       "See the invoice.\r\n",
       {{"invoice.pdf", pdf}}},
      {"text and HTML alternatives",
       "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nHi there\r\n--alt\r\n"
       "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Hi <b>there</b></p>\r\n--alt--\r\n",
       "Hi there\r\n",
       {{"a1.htm", "<p>Hi <b>there</b></p>\r"}}},
      {"a forwarded message as an attachment",
       "Content-Type: multipart/mixed; boundary=\"fwd\"\r\n\r\n--fwd\r\nContent-Type: text/plain\r\n\r\n"
       "Have a look.\r\n--fwd\r\nContent-Type: message/rfc822; name=\"Offer.eml\"\r\n"
       "Content-Disposition: attachment; filename=\"Offer.eml\"\r\n\r\n" + inner + "--fwd--\r\n",
       "Have a look.\r\n",
       {{"Offer.eml", inner}}},
      {"a forwarded message inline",
       "Content-Type: multipart/mixed; boundary=\"fwd\"\r\n\r\n--fwd\r\nContent-Type: text/plain\r\n\r\n"
       "Have a look.\r\n--fwd\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "--fwd--\r\n",
       "Have a look.\r\n" + inner,
       {}},
      {"quoted-printable with soft breaks",
       "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "Gr=FC=DFe aus einer Zeile, die weich=\r\n umbrochen ist.\r\nZweite Zeile=\r\n\r\n",
       "Gr\xc3\xbc\xc3\x9f" "e aus einer Zeile, die weich umbrochen ist.\r\nZweite Zeile\r\n",
       {}},
      {"quoted-printable ending in a soft break before the boundary",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "Best regards,\r\nAnna =E2=80=93 sales=\r\n--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJeLjz9MKMSAwIG9iago=\r\n--b--\r\n",
       "Best regards,\r\nAnna \xe2\x80\x93 sales",
       {{"a.pdf", pdf}}},
      {"an attachment named in encoded words",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nAttached.\r\n"
       "--b\r\nContent-Type: application/pdf; name=\"=?UTF-8?B?UmVjaG51bmcgTcOkcnoucGRm?=\"\r\n"
       "Content-Disposition: attachment;\r\n filename=\"=?UTF-8?B?UmVjaG51bmcgTcOkcnoucGRm?=\"\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJeLjz9MKMSAwIG9iago=\r\n--b--\r\n",
       "Attached.\r\n",
       {{"Rechnung M\xc3\xa4rz.pdf", pdf}}},
  };
  // A Latin-1 body comes out in UTF-8 through the shipped tables.
  chartest::Save();
  chartest::UseRealTables(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTmp t;
    ExtMessage m;
    DecodeOldMessageText(head + c.rest + ".\r\n", &m);
    EXPECT_FALSE(m.cut);
    EXPECT_TRUE(m.rawFile.empty());
    EXPECT_EQ(m.body, c.body);
    ASSERT_EQ(m.attachments.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); i++) {
      EXPECT_EQ(m.attachments[i].name, c.files[i].first);
      EXPECT_EQ(file_bytes(m.attachments[i].path), c.files[i].second);
    }
    DisposeHeader(1, &m, true);
  }
  chartest::Restore();
}

// A multipart none of whose boundaries comes holds its text in lines the
// reader drops: the mail is cut and kept whole beside its record.
TEST(OldMailDecode, AMultipartWhoseBoundaryNeverComesIsCut) {
  const std::string head = "From: a@example.test\r\nMessage-ID: <m@example.test>\r\nMIME-Version: 1.0\r\n";
  const struct Case {
    const char* name;
    std::string rest;
  } cases[] = {
      {"boundary never on a line",
       "Content-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n--yy\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--yy--\r\n"},
      {"no boundary parameter", "Content-Type: multipart/mixed\r\n\r\nthe text\r\n"},
      {"an inner one closed by the outer boundary",
       "Content-Type: multipart/mixed; boundary=\"out\"\r\n\r\n--out\r\n"
       "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\nthe text\r\n--out--\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTmp t;
    ExtMessage m;
    DecodeOldMessageText(head + c.rest + ".\r\n", &m);
    EXPECT_EQ(m.body.find("the text"), std::string::npos);
    EXPECT_TRUE(m.cut);
    ASSERT_FALSE(m.rawFile.empty());
    EXPECT_EQ(file_bytes(m.rawFile), head + c.rest);
    DisposeHeader(1, &m, true);
  }
}

// ---- A session against a POP3 server ----

struct Delivered {
  std::mutex mutex;
  std::vector<ExtMessage> mails;
  std::vector<std::string> wholes;  // per mail: the whole message kept beside it
  std::vector<std::string> refuse;  // message ids not stored
};
Delivered* g_delivered = nullptr;
mailpeer::Pop3Box* g_old_box = nullptr;

bool test_deliver(ExtMessage* m) {
  std::lock_guard<std::mutex> lock(g_delivered->mutex);
  const bool refuse = std::find(g_delivered->refuse.begin(), g_delivered->refuse.end(), m->messageId) !=
                      g_delivered->refuse.end();
  {
    std::lock_guard<std::mutex> box_lock(g_old_box->mutex);
    g_old_box->commands.push_back((refuse ? "refused " : "stored ") + m->messageId);
  }
  if (!refuse) {
    g_delivered->mails.push_back(*m);
    g_delivered->wholes.push_back(m->rawFile.empty() ? std::string() : file_bytes(m->rawFile));
  }
  DisposeHeader(1, m, true);
  return !refuse;
}

struct OldFixture {
  InTmp t;
  mailpeer::Pop3Box box;
  Delivered delivered;
  std::atomic<bool> stop{false}, done{false};
  static int main_loop(void* arg) {
    auto* self = static_cast<OldFixture*>(arg);
    InitThisThread(false);
    while (!self->stop) {
      dequeue1();
      usleep(2000);
    }
    self->done = true;
    return 0;
  }
  OldFixture() {
    nettest::start_layer();
    g_delivered = &delivered;
    g_old_box = &box;
    gInsertPOP3mail = test_deliver;
    gbasep->sw.newMail = 0;
    gbasep->cmd.maxPop3 = 100;
    MailSettings() = MailClientSettings();
    for (int n = 1; n <= 3; n++)
      box.mails.push_back("From: s" + std::to_string(n) + "@example.test\r\nTo: desk@example.test\r\nSubject: Mail " +
                          std::to_string(n) + "\r\nMessage-ID: <m" + std::to_string(n) +
                          "@example.test>\r\n\r\nBody " + std::to_string(n) + "\r\n.\r\n");
    if (m4thread_create(main_loop, this, "main-test") != 0) done = true;
  }
  ~OldFixture() {
    stop = true;
    while (!done) usleep(1000);
    gInsertPOP3mail = InsertPOP3mail;
    gbasep->sw.newMail = 1;
  }
  int Fetch(int port, bool tls_switch = false, bool direct = false) {
    Pop3Account account;
    account.host = "127.0.0.1";
    account.port = port;
    account.code.append("IN");
    account.user = box.user;
    account.password = box.password;
    account.tls = tls_switch;  // the older reader speaks plain POP3 all the same
    return direct ? FetchPop3Account(account, true) : StartGetEmailThread(account);
  }
};

TEST(OldMailSession, OldestFirstEachDeletedOnlyOnceStoredRefusedMailsStay) {
  // Through the main thread's queue, and delivered at once on the fetching
  // thread (the one-shot fetch).
  for (bool direct : {false, true}) {
  SCOPED_TRACE(direct ? "direct" : "queued");
  OldFixture f;
  f.delivered.refuse = {"<m2@example.test>"};
  mailpeer::Server peer([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
  EXPECT_EQ(f.Fetch(peer.port(), true, direct), 0);
  const std::vector<std::string> commands = f.box.Commands();
  std::vector<std::string> retr;
  for (const std::string& c : commands)
    if (c.rfind("RETR", 0) == 0) retr.push_back(c);
  EXPECT_EQ(retr, (std::vector<std::string>{"RETR 1", "RETR 2", "RETR 3"}));
  for (int n : {1, 3}) {
    auto stored = std::find(commands.begin(), commands.end(), "stored <m" + std::to_string(n) + "@example.test>");
    auto dele = std::find(commands.begin(), commands.end(), "DELE " + std::to_string(n));
    ASSERT_NE(stored, commands.end()) << n;
    ASSERT_NE(dele, commands.end()) << n;
    EXPECT_LT(stored, dele) << n;
  }
  EXPECT_EQ(std::find(commands.begin(), commands.end(), "DELE 2"), commands.end());
  EXPECT_EQ(commands.back(), "QUIT");
  ASSERT_EQ(f.box.Count(), 1u);
  EXPECT_NE(f.box.mails[0].find("<m2@example.test>"), std::string::npos);
  std::lock_guard<std::mutex> lock(f.delivered.mutex);
  ASSERT_EQ(f.delivered.mails.size(), 2u);
  EXPECT_EQ(f.delivered.mails[0].subject, "Mail 1");
  EXPECT_EQ(f.delivered.mails[0].body, "Body 1\r\n.\r\n");  // the stuffed dot line comes back single
  EXPECT_EQ(f.delivered.mails[0].account, "IN");
  EXPECT_EQ(f.delivered.mails[1].senders, std::vector<std::string>{"s3@example.test"});
  }
}

// A mail the reader cuts (parts nested past its entries) is stored with
// the whole message beside it and then deleted; one whose data ends before
// its end is not stored and stays on the server.
TEST(OldMailSession, ACutMailKeepsTheWholeMessageAndOneThatEndsEarlyStays) {
  OldFixture f;
  std::string deep = "From: a@example.test\r\nMessage-ID: <deep@example.test>\r\nMIME-Version: 1.0\r\n";
  for (int d = 0; d < 12; d++)
    deep += "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(d) + "\"\r\n\r\n--n" + std::to_string(d) +
            "\r\n";
  deep += "Content-Type: text/plain\r\n\r\n.deep text\r\n";
  for (int d = 11; d >= 0; d--) deep += "--n" + std::to_string(d) + "--\r\n";
  f.box.mails = {deep};
  mailpeer::Server peer([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
  EXPECT_EQ(f.Fetch(peer.port()), 0);
  EXPECT_EQ(f.box.Count(), 0u);
  {
    std::lock_guard<std::mutex> lock(f.delivered.mutex);
    ASSERT_EQ(f.delivered.wholes.size(), 1u);
    EXPECT_EQ(f.delivered.wholes[0], deep);
  }
  // A server that closes in the middle of the message.
  std::atomic<int> deleted{0};
  mailpeer::Server cut([&](mailpeer::Stream& s) {
    s.Write("+OK ready\r\n");
    std::string line;
    while (s.ReadLine(&line)) {
      if (line.rfind("STAT", 0) == 0) s.Write("+OK 1 100\r\n");
      else if (line.rfind("RETR", 0) == 0) {
        s.Write("+OK\r\nFrom: b@example.test\r\nMessage-ID: <half@example.test>\r\n\r\nthe first half\r\n");
        return;
      } else if (line.rfind("DELE", 0) == 0) {
        deleted++;
        s.Write("+OK\r\n");
      } else {
        s.Write("+OK\r\n");
      }
    }
  });
  LogCapture log;
  (void)f.Fetch(cut.port());
  EXPECT_EQ(deleted.load(), 0);
  EXPECT_EQ(log.count("POP3 message 1 ended early, left on the server"), 1) << log.text();
  std::lock_guard<std::mutex> lock(f.delivered.mutex);
  EXPECT_EQ(f.delivered.mails.size(), 1u);
}

// With no name free to keep a whole message beside its record, a mail of
// text and a PDF is still stored and deleted (nothing of it was cut); one
// the reader did cut stays on the server.
TEST(OldMailSession, AnOrdinaryMailWithAnAttachmentNeedsNoWholeMessageKept) {
  OldFixture f;
  for (int i = 0; i < 1000; i++)
    std::ofstream(i == 0 ? std::string("tmp/message.eml") : "tmp/" + std::to_string(i) + "_message.eml") << "taken";
  std::string deep = "From: a@example.test\r\nMessage-ID: <deep@example.test>\r\nMIME-Version: 1.0\r\n";
  for (int d = 0; d < 12; d++)
    deep += "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(d) + "\"\r\n\r\n--n" + std::to_string(d) +
            "\r\n";
  deep += "Content-Type: text/plain\r\n\r\ndeep text\r\n";
  for (int d = 11; d >= 0; d--) deep += "--n" + std::to_string(d) + "--\r\n";
  f.box.mails = {"From: a@example.test\r\nMessage-ID: <pdf@example.test>\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\nThis is a multi-part message in MIME format.\r\n"
                 "--b\r\nContent-Type: text/plain\r\n\r\nSee the invoice.\r\n--b\r\n"
                 "Content-Type: application/pdf; name=\"invoice.pdf\"\r\nContent-Disposition: attachment; "
                 "filename=\"invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n",
                 deep};
  mailpeer::Server peer([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
  EXPECT_EQ(f.Fetch(peer.port()), 0);
  ASSERT_EQ(f.box.Count(), 1u);
  EXPECT_EQ(f.box.mails[0], deep);
  std::lock_guard<std::mutex> lock(f.delivered.mutex);
  ASSERT_EQ(f.delivered.mails.size(), 1u);
  const ExtMessage& m = f.delivered.mails[0];
  EXPECT_EQ(m.messageId, "<pdf@example.test>");
  EXPECT_EQ(m.body, "See the invoice.\r\n");
  EXPECT_FALSE(m.cut);
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].name, "invoice.pdf");
  EXPECT_EQ(f.delivered.wholes[0], "");
}

TEST(OldMailSession, TheSessionLimitAndTheOneAtATimeSwitch) {
  {
    OldFixture f;
    gbasep->cmd.maxPop3 = 2;
    mailpeer::Server peer([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
    EXPECT_EQ(f.Fetch(peer.port()), 1);
    ASSERT_EQ(f.box.Count(), 1u);
    EXPECT_NE(f.box.mails[0].find("<m3@example.test>"), std::string::npos);
    gbasep->cmd.maxPop3 = 100;
  }
  {
    OldFixture f;
    gbasep->sw.popOneAtATime = 1;
    mailpeer::Server peer([&](mailpeer::Stream& s) { mailpeer::serve_pop3(s, &f.box, nullptr); });
    EXPECT_EQ(f.Fetch(peer.port()), 2);
    EXPECT_EQ(f.box.Count(), 2u);
    gbasep->sw.popOneAtATime = 0;
  }
}

// The line readers of both transports' plain form: a line with its CR LF,
// the limit, and a length-byte line.
TEST(Pop3LineReaders, LinesLimitsAndLengthByteStrings) {
  nettest::start_layer();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string sent = "+OK ready\r\n" + std::string(300, 'x') + "\r\nshort\r\n";
  ASSERT_EQ(write(fds[1], sent.data(), sent.size()), ssize_t(sent.size()));
  char buffer[512];
  EXPECT_EQ(ReadTCPline(fds[0], buffer, sizeof buffer), 11);
  EXPECT_STREQ(buffer, "+OK ready\r\n");
  unsigned char text[256];
  EXPECT_FALSE(ReadTCPPline(fds[0], text));  // 255 bytes without CR LF
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(ReadTCPline(fds[0], buffer, 100), 47);  // the rest of the long line: 45 x and CR LF
  EXPECT_TRUE(ReadTCPPline(fds[0], text));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text) + 1, text[0]), "short\r\n");
  close(fds[1]);
  EXPECT_EQ(ReadTCPline(fds[0], buffer, sizeof buffer), 0);  // the peer closed: nothing came
  close(fds[0]);
}

}  // namespace
