// The SMTP client against a small SMTP server on loopback: the session's
// commands in order (with STARTTLS on a verified certificate), the
// composed message read back by Python's email package, retries and
// bounces, and the refusals that keep credentials and injected commands
// off the wire.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "testenv.h"
#include "testnumbered.h"
#include "amain/mail/aiopeer.h"
#include "amain/mail/mailpeers.h"
#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "mail/n4mailclient.h"
#include "mail/n4mailrecord.h"
#include "mail/n4mailthreads.h"
#include "mail/n4oldmail.h"
#include "mail/n4pop3.h"
#include "net/s4reqsock.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "net/s4tls.h"
#include "net/s4workq.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "values/m4codec.h"

namespace {

using mailpeer::Server;
using mailpeer::SmtpLog;
using mailpeer::SmtpScript;
using mailpeer::Stream;

std::string b64(const std::string& text) {
  char out[512];
  int n = encode_base64(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), out, sizeof out);
  return std::string(out, size_t(n));
}

struct SmtpFixture {
  tlstest::Certificates certs;
  SSL_CTX* ctx = nullptr;
  TempFolder dir;
  WorkingIn workingIn{dir.path()};
  SmtpFixture() {
    nettest::start_layer();
    OsInitSSL();
    SetTlsTrustFile(certs.ca_pem.c_str());
    ctx = mailpeer::server_context(certs.good.cert, certs.good.key);
    mkdir("tmp", 0700);
    ClearOutgoingMail();
    ClearEMailQueRecords();
    ClearBounceMails();
    SetMailPostmaster("PM");
  }
  ~SmtpFixture() { SSL_CTX_free(ctx); }

  // A queued mail and its register record.
  SMTPMail* mail(int32_t serial) {
    auto* m = new SMTPMail;
    m->serial = serial;
    m->orgSerNr = 100 + serial;
    m->senderName = "Anna Example";
    m->senderAddress = "anna@example.test";
    m->to = {"bob@example.test"};
    m->date = "Tue, 15 Dec 2026 03:00:00 +0200";
    m->subject = "Hello";
    m->body = "Hi Bob\n";
    EMailQueRecord record;
    record.serNr = serial;
    record.fileName = "MailVc";
    record.header = m->subject;
    record.orgSerNr = m->orgSerNr;
    record.rows = {{1, "ANNA"}, {0, "bob@example.test"}};
    record.eMailSent = 2;  // handed to the sender
    PutEMailQueRecord(record);
    return m;
  }

  // One round of the sender, then the main thread's result handling.
  void send(int port, const char* user = "joe", const char* password = "s3cr3t!") {
    SMTPSvr server;
    server.host = "127.0.0.1";
    server.port = uint16_t(port);
    server.background = 1;
    std::snprintf(server.user, sizeof server.user, "%s", user);
    std::snprintf(server.password, sizeof server.password, "%s", password);
    SendTheEmail(&server);
    DequeueSMTPrc();
  }
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SmtpSession, StartTlsAuthAndAComposedMailThatPythonReadsBack) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript script;
  script.offer_starttls = true;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });

  // Attachments: a binary file whose size is no multiple of 48, a PDF
  // with an upper-case extension, and a body with lines that need dots.
  std::string binary;
  for (int i = 0; i < 1000; i++) binary += char(i * 7 % 256);
  std::ofstream("tmp/data.bin", std::ios::binary) << binary;
  std::ofstream("tmp/report.PDF", std::ios::binary) << "%PDF-1.4 test";
  SMTPMail* m = f.mail(1);
  m->subject = "Grüße from the café";
  m->senderName = "Jürgen";
  m->body = "Hi Bob\n.\n.hidden line\nlast line without end";
  m->hasAttachList = true;
  AddToAttachList(&m->attachments, "tmp/data.bin", "data.bin", nullptr);
  AddToAttachList(&m->attachments, "tmp/report.PDF", "report.PDF", "cid1");
  m->cc = {"Carl <carl@example.test>"};
  QueueOutgoingMail(m);
  f.send(peer.port());

  std::vector<std::string> commands = log.Commands();
  std::vector<std::string> expected = {"EHLO [127.0.0.1]",
                                       "STARTTLS",
                                       "EHLO [127.0.0.1]",
                                       "RSET",
                                       "AUTH PLAIN " + b64(std::string("\0joe\0s3cr3t!", 12)),
                                       "MAIL FROM:<anna@example.test> BODY=8BITMIME",
                                       "RCPT TO:<bob@example.test>",
                                       "RCPT TO:<carl@example.test>",
                                       "DATA",
                                       "QUIT"};
  EXPECT_EQ(commands, expected);
  ASSERT_EQ(log.tls.size(), commands.size());
  for (size_t i = 2; i < commands.size(); i++) EXPECT_TRUE(log.tls[i]) << commands[i];

  EMailQueRecord record;
  ASSERT_TRUE(ReadEMailQueRecord(1, &record));
  EXPECT_EQ(record.eMailSent, 1);
  EXPECT_EQ(record.messageId.size(), 59u);  // "<", 44 digits and dashes, "@example.test>"
  // The files were deleted once sent.
  EXPECT_NE(access("tmp/data.bin", F_OK), 0);

  ASSERT_EQ(log.Messages().size(), 1u);
  std::string wire = log.Messages()[0];
  EXPECT_NE(wire.find("\r\n..\r\n..hidden line\r\n"), std::string::npos) << wire;
  EXPECT_NE(wire.find("Content-Type: application/pdf; name=\"report.PDF\""), std::string::npos);
  EXPECT_NE(wire.find("Message-Id: " + record.messageId + "\r\n"), std::string::npos);
  EXPECT_NE(wire.find("\r\nFrom: =?UTF-8?Q?J=C3=BCrgen?= <anna@example.test>\r\n"), std::string::npos) << wire;
  // Undo the dot-stuffing as a receiving server does, then let Python read it.
  std::string message;
  std::istringstream lines(wire);
  for (std::string line; std::getline(lines, line);) message += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\n";
  std::ofstream("received.eml", std::ios::binary) << message;
  std::ofstream("data.bin", std::ios::binary) << binary;
  std::ofstream("check.py") << R"(
import email, email.policy, sys
m = email.message_from_bytes(open('received.eml','rb').read(), policy=email.policy.default)
assert str(m['Subject']) == 'Grüße from the café', m['Subject']
assert m['From'].addresses[0].addr_spec == 'anna@example.test'
parts = list(m.iter_attachments())
assert [p.get_filename() for p in parts] == ['data.bin', 'report.PDF'], [p.get_filename() for p in parts]
assert parts[0].get_content() == open('data.bin','rb').read()
assert parts[1].get_content() == b'%PDF-1.4 test'
body = m.get_body(('plain',)).get_content().replace('\r\n', '\n')
assert body.startswith('Hi Bob\n.\n.hidden line\nlast line without end'), repr(body)
print('ok')
)";
  EXPECT_EQ(std::system("python3 check.py > py.out 2>&1"), 0) << file_text("py.out");
}

// A server that refuses DATA gets none of the message, however large (it
// may be composed before the answer comes), and the mail is not sent; the
// next mail of the session goes whole.
TEST(SmtpSession, RefusedDataSendsNothingOfTheMessage) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript script;
  script.data_reply = 554;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  std::string body;
  for (int i = 0; body.size() < 400000; i++) body.append(NumberedText("refused line ", i)).append(1, '\n');
  SMTPMail* m = f.mail(1);
  m->body = body;
  QueueOutgoingMail(m);
  f.send(peer.port());
  std::vector<std::string> commands = log.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA"), 1);
  for (const std::string& c : commands) EXPECT_EQ(c.find("refused line"), std::string::npos) << c;
  EXPECT_TRUE(log.Messages().empty());
  EMailQueRecord after;
  ASSERT_TRUE(ReadEMailQueRecord(1, &after));
  EXPECT_NE(after.eMailSent, 1);

  script.data_reply = 354;
  SMTPMail* again = f.mail(2);
  again->body = "Second try\n";
  QueueOutgoingMail(again);
  f.send(peer.port());
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_NE(log.Messages()[0].find("\r\n\r\nSecond try\r\n"), std::string::npos) << log.Messages()[0];
  ASSERT_TRUE(ReadEMailQueRecord(2, &after));
  EXPECT_EQ(after.eMailSent, 1);
}

// A peer that takes the bytes slowly through a small receive buffer: every
// mail's writes are taken in parts, and each mail of the session must still
// go out whole before its end-of-data reply is awaited.
TEST(SmtpSession, PartlyTakenWritesStillSendEveryMailOfTheSessionWhole) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript script;
  script.slow_read_bytes = 4096;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  constexpr int kMails = 5;
  std::string body;
  for (int i = 0; body.size() < 600000; i++) {
    if (i % 50 == 0) body += '.';
    body.append(NumberedText("line ", i)).append(1, '\n');
  }
  std::string binary;
  for (int i = 0; i < 400000; i++) binary += char(i * 13 % 251);
  for (int i = 1; i <= kMails; i++) {
    std::ofstream("tmp/part" + std::to_string(i) + ".bin", std::ios::binary) << binary;
    SMTPMail* m = f.mail(i);
    m->body = body;
    m->hasAttachList = true;
    AddToAttachList(&m->attachments, "tmp/part" + std::to_string(i) + ".bin", "part.bin", nullptr);
    QueueOutgoingMail(m);
  }
  f.send(peer.port());

  std::vector<std::string> commands = log.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA"), kMails);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "EHLO [127.0.0.1]"), 1);
  EXPECT_EQ(commands.back(), "QUIT");
  std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), size_t(kMails));
  std::string wire_body;
  for (char c : body) wire_body += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string stuffed;
  for (size_t at = 0; at < wire_body.size();) {
    if ((at == 0 || wire_body[at - 1] == '\n') && wire_body[at] == '.') stuffed += '.';
    stuffed += wire_body[at++];
  }
  std::string encoded = b64(binary.substr(0, 48));
  for (int i = 1; i <= kMails; i++) {
    const std::string& message = messages[size_t(i - 1)];
    EXPECT_NE(message.find(stuffed), std::string::npos) << "mail " << i;
    EXPECT_NE(message.find(encoded), std::string::npos) << "mail " << i;
    EXPECT_GT(message.size(), stuffed.size() + binary.size() * 4 / 3) << "mail " << i;
    EMailQueRecord record;
    ASSERT_TRUE(ReadEMailQueRecord(i, &record));
    EXPECT_EQ(record.eMailSent, 1) << "mail " << i;
  }
}

// A server that closes the connection instead of answering: that mail
// fails as unanswered (421, retried) as soon as the connection ends, not
// after the reply's time-out, and the next mail goes on a new connection.
TEST(SmtpSession, AConnectionCutBeforeTheReplyFailsThatMailAloneAndTheNextGoesOnANewOne) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript cut;
  cut.cut_at_rcpt = true;
  const SmtpScript whole;
  std::atomic<int> connections{0};
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, connections++ == 0 ? cut : whole, f.ctx, &log); });
  QueueOutgoingMail(f.mail(5));
  QueueOutgoingMail(f.mail(6));
  f.send(peer.port());
  EMailQueRecord first, second;
  ASSERT_TRUE(ReadEMailQueRecord(5, &first));
  ASSERT_TRUE(ReadEMailQueRecord(6, &second));
  EXPECT_EQ(first.eMailSent, 0);
  EXPECT_EQ(first.retryCount, 1);
  EXPECT_EQ(second.eMailSent, 1);
  std::vector<std::string> commands = log.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "EHLO [127.0.0.1]"), 2);
  EXPECT_EQ(log.Messages().size(), 1u);
  EXPECT_TRUE(BounceMails().empty());
}

// The envelope goes out in one write to a server that offers PIPELINING
// and one command at a time to one that does not; a pipelined envelope
// that failed while the server took DATA sends no message (not even an
// empty one): the connection is dropped and the mail retried.
TEST(SmtpSession, TheEnvelopeIsPipelinedOnlyWhereOfferedAndAFailedOneSendsNoMessage) {
  struct Case {
    const char* name;
    bool pipelining;
    int rcpt_reply;
    int sent;  // "EMailSent" afterwards
  };
  const Case cases[] = {
      {"no pipelining offered", false, 250, 1},
      {"pipelining", true, 250, 1},
      {"pipelining, recipients refused, DATA taken", true, 450, 0},
      {"no pipelining, recipients refused", false, 450, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpFixture f;
    SmtpLog log;
    SmtpScript script;
    script.offer_pipelining = c.pipelining;
    script.rcpt_reply = c.rcpt_reply;
    Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
    for (int serial : {1, 2}) {
      SMTPMail* m = f.mail(serial);
      m->to = {"bob@example.test", "carl@example.test"};
      QueueOutgoingMail(m);
    }
    f.send(peer.port());
    std::vector<std::string> commands;
    std::vector<bool> grouped;
    {
      std::lock_guard<std::mutex> lock(log.mutex);
      commands = log.commands;
      grouped = log.grouped;
    }
    ASSERT_EQ(commands.size(), grouped.size());
    int envelopes = 0;
    for (size_t i = 0; i < commands.size(); i++) {
      const std::string verb = commands[i].substr(0, 4);
      const bool envelope = verb == "MAIL" || verb == "RCPT";
      if (verb == "MAIL") envelopes++;
      // Pipelined, every envelope command has the rest of the group behind
      // it; DATA ends the group, and nothing else is ever sent ahead.
      EXPECT_EQ(grouped[i], c.pipelining && envelope) << commands[i];
    }
    EXPECT_EQ(envelopes, 2);
    EXPECT_EQ(log.Messages().size(), c.sent == 1 ? 2u : 0u);
    for (int serial : {1, 2}) {
      EMailQueRecord record;
      ASSERT_TRUE(ReadEMailQueRecord(serial, &record));
      EXPECT_EQ(record.eMailSent, c.sent) << serial;
      EXPECT_EQ(record.retryCount, c.sent == 1 ? 0 : 1) << serial;
    }
  }
}

// Body line ends of every kind become CR LF and a line starting with "."
// gets one more, also where a line end or a dot falls on the edge of the
// 64 KiB pieces the body is written in.
TEST(SmtpSession, BodyLineEndsOfEveryKindAndDotsAtPieceEdges) {
  SmtpFixture f;
  SmtpLog log;
  const SmtpScript script;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  std::string edges;
  auto fill_to = [&edges](size_t at) {
    while (edges.size() < at) edges += edges.size() % 70 == 69 ? '\n' : 'x';
  };
  fill_to(65535);
  edges += "\r\n.after a CR LF across the edge\n";  // CR the piece's last byte, LF the next's first
  fill_to(131071);
  edges += "\n.a dot first in its piece\n";
  const struct {
    const char* name;
    std::string body, wire;
  } cases[] = {
      {"mixed", "a\r\n.b\r.c\n.d\r\n\r\n.\n..e\r", "a\r\n..b\r\n..c\r\n..d\r\n\r\n..\r\n...e\r\n"},
      {"piece edges", edges, ""},
  };
  int serial = 20;
  for (const auto& c : cases) {
    SMTPMail* m = f.mail(serial++);
    m->body = c.body;
    QueueOutgoingMail(m);
  }
  f.send(peer.port());
  std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("\r\n\r\n" + cases[0].wire), std::string::npos) << messages[0];
  std::string wire = edges;
  for (size_t at = 0; (at = wire.find('\n', at)) != std::string::npos; at += 2)
    if (at == 0 || wire[at - 1] != '\r') wire.insert(at, 1, '\r');
  for (size_t at = 0; (at = wire.find("\n.", at)) != std::string::npos; at += 3) wire.insert(at + 1, 1, '.');
  EXPECT_NE(messages[1].find("\r\n\r\n" + wire), std::string::npos);
  EXPECT_NE(messages[1].find("\r\n..after a CR LF across the edge\r\n"), std::string::npos);
  EXPECT_NE(messages[1].find("\r\n..a dot first in its piece\r\n"), std::string::npos);
}

// The bodies a POP3 fetch delivered, in order, as the readers hand them
// to the store.
std::vector<std::string>* g_fetched = nullptr;
bool keep_fetched_old(ExtMessage* m) {
  g_fetched->push_back(m->body);
  DisposeHeader(1, m, true);
  return true;
}
bool keep_fetched(incoming_email* m) {
  g_fetched->push_back(m->body);
  DiscardIncomingEMail(m);
  return true;
}

// A text as the mail window stores it (lines ending in CR) goes out as a
// valid message (every line ended by CR LF and at most 998 bytes, dots
// doubled) in the flowed form: read as flowed, as other mail programs do,
// it gives back what was written (bar the spaces before a line end, which
// the form cannot carry). Fetched back by POP3, either reader, which reads
// the part as it is, stores what the wire holds: the text with a stuffed
// space in front of its lines that begin with a blank, ">" or "From ".
TEST(SmtpSession, ARecordTextComesBackFromTheWireAsItWasWritten) {
  SmtpFixture f;
  SmtpLog log;
  const SmtpScript script;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  // Each line as written, as on the wire (and so as the readers store it),
  // and as a reader of the flowed form gives it back.
  const struct {
    const char* written;
    const char* wire;
    const char* flowed;
  } flowed_cases[] = {
      {"trailing blanks  ", "trailing blanks", "trailing blanks"},
      {"  indented", "   indented", "  indented"},
      {">not a quote", " >not a quote", ">not a quote"},
      {"From me", " From me", "From me"},
      {"Fromage", "Fromage", "Fromage"},
      {"From  ", "From", "From"},
      {" >> both  ", "  >> both", " >> both"},
      {"   ", "", ""},
      {"-- ", "-- ", "-- "},
      {"signature", "signature", "signature"},
  };
  std::string lines = "First line\rsecond line\r\r.starts with a dot\r.\r..two dots";
  std::string lines_wire = lines, lines_flowed = lines;
  for (const auto& c : flowed_cases) {
    lines += std::string("\r") + c.written;
    lines_wire += std::string("\r") + c.wire;
    lines_flowed += std::string("\r") + c.flowed;
  }
  const std::string longer = "\r" + std::string(1500, 'x') + "\rlast\r";
  const struct {
    std::string written, stored, flowed;
  } text[] = {
      {lines, lines_wire, lines_flowed},                                   // 7bit, no line end after the last line
      {lines + longer, lines_wire + longer, lines_flowed + longer},        // a long line: quoted-printable
      {"\r\r.starts with a dot\rafter two empty lines\r\r", "", ""},      // empty lines first and last
      {"Gr\xc3\xbc\xc3\x9f" "e\r.starts with a dot\r\xc3\xa4 \r>", "Gr\xc3\xbc\xc3\x9f" "e\r.starts with a dot\r\xc3\xa4\r >",
       "Gr\xc3\xbc\xc3\x9f" "e\r.starts with a dot\r\xc3\xa4\r>"},     // 8bit
  };
  auto stored = [&](size_t i) { return text[i].stored.empty() ? text[i].written : text[i].stored; };
  auto flowed = [&](size_t i) { return text[i].flowed.empty() ? text[i].written : text[i].flowed; };
  int serial = 40;
  for (const auto& t : text) {
    SMTPMail* m = f.mail(serial++);
    m->body = t.written;
    QueueOutgoingMail(m);
  }
  f.send(peer.port());
  const std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), std::size(text));
  const bool python = std::system("python3 -c 'import email.policy' >/dev/null 2>&1") == 0;
  mailpeer::Pop3Box box;
  for (size_t i = 0; i < std::size(text); i++) {
    SCOPED_TRACE(i);
    const std::string& wire = messages[i];
    for (size_t at = 0; at < wire.size(); at++) {
      if (wire[at] == '\r') {
        ASSERT_EQ(wire[at + 1], '\n') << "bare CR at " << at;
      } else if (wire[at] == '\n') {
        ASSERT_TRUE(at > 0 && wire[at - 1] == '\r') << "bare LF at " << at;
      }
    }
    for (size_t at = 0, eol; at < wire.size(); at = eol + 2) {
      eol = wire.find("\r\n", at);
      ASSERT_LE(eol - at, 998u) << "line at " << at;
    }
    EXPECT_NE(wire.find("\r\n..starts with a dot\r\n"), std::string::npos);
    EXPECT_EQ(wire.find("\r\n.starts"), std::string::npos);
    if (i == 1) {
      EXPECT_NE(wire.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
    } else {
      // The body as written into the wire's form: CR LF line ends, dots
      // doubled, the lines made ready for the flowed reading.
      std::string body = stored(i);
      for (size_t at = 0; (at = body.find('\r', at)) != std::string::npos; at += 2) body.insert(at + 1, "\n");
      for (size_t at = 0; (at = body.find("\n.", at)) != std::string::npos; at += 3) body.insert(at + 1, ".");
      if (body[0] == '.') body.insert(0, ".");
      body = "\r\n\r\n" + body + "\r\n";
      EXPECT_TRUE(wire.size() > body.size() && wire.compare(wire.size() - body.size(), body.size(), body) == 0) << wire;
    }
    // No line of the body ends in a blank but the signature separator, and
    // none begins with ">" or "From ".
    for (size_t at = wire.find("\r\n\r\n") + 4, eol; at < wire.size(); at = eol + 2) {
      eol = wire.find("\r\n", at);
      const std::string line = wire.substr(at, eol - at);
      EXPECT_TRUE(line.empty() || line.back() != ' ' || line == "-- ") << "line ends in a blank: " << line;
      EXPECT_TRUE(line.rfind(">", 0) != 0 && line.rfind("From ", 0) != 0) << line;
    }
  // The mailbox holds the message without the dots the wire adds; the
    // POP3 server adds them again.
    std::string unstuffed;
    for (size_t at = 0, eol; at < wire.size(); at = eol + 2) {
      eol = wire.find("\r\n", at);
      const size_t dot = wire[at] == '.' ? 1 : 0;
      unstuffed.append(wire, at + dot, eol + 2 - at - dot);
    }
    box.mails.push_back(unstuffed);
    std::string expected = flowed(i) + "\r";
    std::replace(expected.begin(), expected.end(), '\r', '\n');
    std::ofstream("message" + std::to_string(i) + ".eml", std::ios::binary) << unstuffed;
    std::ofstream("expected" + std::to_string(i) + ".txt", std::ios::binary) << expected;
  }
  // Read as flowed: Python's email package decodes the part, and a few
  // lines of the flowed reading (DelSp=no) join soft breaks and remove the
  // stuffing; without Python this part of the test is left out.
  if (python) {
    std::ofstream("check.py") << R"(
import email, email.policy, sys

def unflow(text):
    out, pending, pending_depth = [], None, 0
    for raw in text.split('\n'):
        depth = len(raw) - len(raw.lstrip('>'))
        line = raw[depth:]
        if line.startswith(' '):
            line = line[1:]
        if pending is not None:
            if depth == pending_depth:
                line = pending + line
            else:
                out.append('>' * pending_depth + pending)
            pending = None
        if line.endswith(' ') and line != '-- ':
            pending, pending_depth = line, depth
        else:
            out.append('>' * depth + line)
    if pending is not None:
        out.append('>' * pending_depth + pending)
    return '\n'.join(out)

for i in range(int(sys.argv[1])):
    m = email.message_from_bytes(open('message%d.eml' % i, 'rb').read(), policy=email.policy.default)
    part = m.get_body(('plain',))
    assert part.get_param('format') == 'flowed', i
    body = unflow(part.get_content().replace('\r\n', '\n'))
    expected = open('expected%d.txt' % i, 'rb').read().decode('utf-8')
    assert body == expected, (i, body, expected)
print('ok')
)";
    EXPECT_EQ(std::system(("python3 check.py " + std::to_string(std::size(text)) + " > py.out 2>&1").c_str()), 0)
        << file_text("py.out");
  }
  gbasep->cmd.maxPop3 = 100;
  MailSettings() = MailClientSettings();
  gInsertPOP3mail = keep_fetched_old;
  gInsertIncomingEMail = keep_fetched;
  for (int newer : {0, 1}) {
    SCOPED_TRACE(newer ? "newer reader" : "older reader");
    gbasep->sw.newMail = uint8_t(newer);
    const std::vector<std::string> kept = box.mails;
    std::vector<std::string> fetched;
    g_fetched = &fetched;
    Server pop3([&](Stream& s) { mailpeer::serve_pop3(s, &box, nullptr); });
    Pop3Account account;
    account.host = "127.0.0.1";
    account.port = pop3.port();
    account.code = "IN";
    account.user = box.user;
    account.password = box.password;
    FetchPop3Account(account, true);
    box.mails = kept;
    ASSERT_EQ(fetched.size(), std::size(text));
    // The newer reader takes the newest first.
    if (newer) std::reverse(fetched.begin(), fetched.end());
    for (size_t i = 0; i < std::size(text); i++) EXPECT_EQ(FetchedMailText(fetched[i]), stored(i)) << i;
  }
  g_fetched = nullptr;
  gInsertPOP3mail = InsertPOP3mail;
  gInsertIncomingEMail = InsertIncomingEMail;
  gbasep->sw.newMail = 1;
}

// The attachment is read in blocks of many lines: sizes around a line
// (48 bytes) and a block (1,024 lines) still give the lines read one
// piece at a time would, the last one shorter.
TEST(SmtpSession, AttachmentsGoOutAsWholeBase64LinesAtEverySize) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript script;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  const std::vector<size_t> sizes = {0, 1, 47, 48, 49, 49151, 49152, 49153, 200000};
  std::vector<std::string> files;
  for (size_t i = 0; i < sizes.size(); i++) {
    std::string bytes;
    for (size_t k = 0; k < sizes[i]; k++) bytes += char((k * 31 + i) % 256);
    files.push_back(bytes);
    const std::string path = "tmp/size" + std::to_string(i) + ".bin";
    std::ofstream(path, std::ios::binary) << bytes;
    SMTPMail* m = f.mail(int32_t(i + 1));
    m->hasAttachList = true;
    AddToAttachList(&m->attachments, path, "data.bin", nullptr);
    QueueOutgoingMail(m);
  }
  f.send(peer.port());

  std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); i++) {
    std::string expected;
    for (size_t at = 0; at < files[i].size(); at += 48) expected += b64(files[i].substr(at, 48)) + "\r\n";
    const std::string& message = messages[i];
    const std::string head = "Content-Transfer-Encoding: base64\r\n\r\n";
    size_t start = message.find(head);
    ASSERT_NE(start, std::string::npos) << "size " << sizes[i];
    start += head.size();
    size_t end = message.find("\r\n--", start);
    ASSERT_NE(end, std::string::npos) << "size " << sizes[i];
    EXPECT_EQ(message.substr(start, end + 2 - start), expected + "\r\n") << "size " << sizes[i];
  }
}

using mailpeer::start_aio_peer;

TEST(SmtpSession, AnAiosmtpdPeerReceivesTheMailRetriesAndBouncesAsTheRegisterSays) {
  if (!mailpeer::AioPeerAvailable()) GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/packages.txt)";
  SmtpFixture f;
  std::unique_ptr<tlstest::Child> child;
  const std::string folder = f.dir.path() + "/aio";
  const int port = start_aio_peer(f.certs.good, folder, &child);
  ASSERT_GT(port, 0) << file_text(folder + "/peer.out");

  std::string binary;
  for (int i = 0; i < 5000; i++) binary += char(i * 31 % 256);
  std::ofstream("tmp/figures.bin", std::ios::binary) << binary;
  SMTPMail* m = f.mail(1);
  m->subject = "Grüße aus Köln";
  m->body = "Hi Bob\n.\n.starts with a dot\nend";
  m->hasAttachList = true;
  AddToAttachList(&m->attachments, "tmp/figures.bin", "figures.bin", nullptr);
  QueueOutgoingMail(m);
  std::ofstream("tmp/invite.ics") << "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n";
  SMTPMail* invitation = f.mail(5);
  invitation->hasAttachList = true;
  AddToAttachList(&invitation->attachments, "tmp/invite.ics", "invite.ics", nullptr);
  QueueOutgoingMail(invitation);
  SMTPMail* later = f.mail(2);
  later->to = {"later@example.test"};
  QueueOutgoingMail(later);
  SMTPMail* never = f.mail(3);
  never->to = {"never@example.test"};
  QueueOutgoingMail(never);
  f.send(port);

  const std::string commands = file_text(folder + "/commands.txt");
  const std::string first_session =
      "EHLO [127.0.0.1]\tplain\nSTARTTLS\tplain\nEHLO [127.0.0.1]\ttls\nRSET\ttls\nAUTH PLAIN " +
      b64(std::string("\0joe\0s3cr3t!", 12)) +
      "\ttls\nMAIL FROM:<anna@example.test> BODY=8BITMIME\ttls\nRCPT TO:<bob@example.test>\ttls\nDATA\ttls\n";
  EXPECT_EQ(commands.rfind(first_session, 0), 0u) << commands;
  EMailQueRecord record;
  ASSERT_TRUE(ReadEMailQueRecord(1, &record));
  EXPECT_EQ(record.eMailSent, 1);
  EXPECT_EQ(record.messageId.size(), 59u);
  ASSERT_TRUE(ReadEMailQueRecord(5, &record));
  EXPECT_EQ(record.eMailSent, 1);
  ASSERT_TRUE(ReadEMailQueRecord(2, &record));
  EXPECT_EQ(record.eMailSent, 0);
  EXPECT_EQ(record.retryCount, 1);
  ASSERT_TRUE(ReadEMailQueRecord(3, &record));
  EXPECT_EQ(record.eMailSent, 3);
  std::vector<BounceMail> bounces = BounceMails();
  ASSERT_EQ(bounces.size(), 1u);
  EXPECT_NE(bounces[0].math.find("550 5.1.1 no such mailbox"), std::string::npos) << bounces[0].math;
  EXPECT_NE(bounces[0].math.find(">> AUTH PLAIN ****"), std::string::npos) << bounces[0].math;
  EXPECT_EQ(bounces[0].math.find(b64(std::string("\0joe\0s3cr3t!", 12))), std::string::npos);

  // What the peer received, read by Python's email package.
  std::ofstream("figures.bin", std::ios::binary) << binary;
  std::ofstream("check.py") << R"(
import email, email.policy
m = email.message_from_bytes(open('aio/mail1.eml','rb').read(), policy=email.policy.default)
assert str(m['Subject']) == 'Grüße aus Köln', m['Subject']
assert len(m['Message-Id']) > 40, m['Message-Id']
parts = list(m.iter_attachments())
assert [p.get_filename() for p in parts] == ['figures.bin'], parts
assert parts[0].get_content() == open('figures.bin','rb').read()
body = m.get_body(('plain',)).get_content().replace('\r\n', '\n')
assert body.startswith('Hi Bob\n.\n.starts with a dot\nend'), repr(body)
invite = email.message_from_bytes(open('aio/mail2.eml','rb').read())
kinds = [p.get_content_type() for p in invite.get_payload()]
assert kinds == ['multipart/alternative', 'application/ics'], kinds
alt = [p.get_content_type() for p in invite.get_payload()[0].get_payload()]
assert alt == ['text/plain', 'text/calendar'], alt
assert invite.get_payload()[1].get_payload(decode=True).startswith(b'BEGIN:VCALENDAR')
print('ok')
)";
  EXPECT_EQ(std::system("/usr/bin/python3 check.py > py.out 2>&1"), 0) << file_text("py.out");

  // A certificate the client cannot verify: the handshake fails on our
  // side and the peer receives no AUTH.
  ClearBounceMails();
  std::unique_ptr<tlstest::Child> wrong;
  const std::string wrong_folder = f.dir.path() + "/wrong";
  const int wrong_port = start_aio_peer(f.certs.wrong_name, wrong_folder, &wrong);
  ASSERT_GT(wrong_port, 0) << file_text(wrong_folder + "/peer.out");
  QueueOutgoingMail(f.mail(4));
  f.send(wrong_port);
  EXPECT_EQ(file_text(wrong_folder + "/mail1.eml"), "");
  ASSERT_TRUE(ReadEMailQueRecord(4, &record));
  EXPECT_EQ(record.eMailSent, 0);
  EXPECT_EQ(record.retryCount, 1);
  const std::string refused = file_text(wrong_folder + "/commands.txt");
  EXPECT_NE(refused.find("STARTTLS\tplain"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("AUTH"), std::string::npos) << refused;
}

TEST(SmtpSession, CalendarInvitationNestsTheAlternativeAndIsAttachedOnce) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript script;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  std::ofstream("tmp/invite.ics") << "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n";
  std::ofstream("tmp/notes.txt") << "notes";
  SMTPMail* m = f.mail(2);
  m->hasAttachList = true;
  AddToAttachList(&m->attachments, "tmp/invite.ics", "invite.ics", nullptr);
  AddToAttachList(&m->attachments, "tmp/notes.txt", "notes.txt", nullptr);
  QueueOutgoingMail(m);
  f.send(peer.port());
  ASSERT_EQ(log.Messages().size(), 1u);
  std::ofstream("received.eml", std::ios::binary) << log.Messages()[0];
  std::ofstream("check.py") << R"(
import email
m = email.message_from_bytes(open('received.eml','rb').read())
assert m.get_content_type() == 'multipart/mixed'
kinds = [p.get_content_type() for p in m.get_payload()]
assert kinds == ['multipart/alternative', 'application/ics', 'text/plain'], kinds
alt = [p.get_content_type() for p in m.get_payload()[0].get_payload()]
assert alt == ['text/plain', 'text/calendar'], alt
assert m.get_payload()[1].get_payload(decode=True).startswith(b'BEGIN:VCALENDAR')
assert m.get_payload()[2].get_filename() == 'notes.txt'
)";
  EXPECT_EQ(std::system("python3 check.py > py.out 2>&1"), 0) << file_text("py.out");
}

// Each case: what the server does, whether AUTH may reach it, and the
// mail's fate in the register.
TEST(SmtpSession, FailuresRetryOrBounceAndNeverLeakTheCredentials) {
  struct Case {
    const char* name;
    SmtpScript script;
    int sent;         // "EMailSent" afterwards
    int retry_count;  // after the result handling
    bool bounce;
  };
  SmtpScript handshake_fails;
  handshake_fails.offer_starttls = true;
  handshake_fails.break_handshake = true;
  SmtpScript starttls_refused;
  starttls_refused.offer_starttls = true;
  starttls_refused.starttls_reply = 454;
  SmtpScript temporary;
  temporary.rcpt_reply = 450;
  SmtpScript permanent;
  permanent.data_end_reply = 550;
  SmtpScript login_auth;
  login_auth.auth = "LOGIN";
  login_auth.rcpt_reply = 553;
  const Case cases[] = {
      {"tls handshake fails", handshake_fails, 0, 1, false},
      {"starttls refused", starttls_refused, 0, 1, false},
      {"450 to rcpt", temporary, 0, 1, false},
      {"550 to the end of data", permanent, 3, 0, true},
      {"auth login, 553 to rcpt", login_auth, 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpFixture f;
    SmtpLog log;
    Server peer([&](Stream& s) { mailpeer::serve_smtp(s, c.script, f.ctx, &log); });
    QueueOutgoingMail(f.mail(3));
    const time_t before = time(nullptr);
    f.send(peer.port());
    const time_t after = time(nullptr);
    EMailQueRecord record;
    ASSERT_TRUE(ReadEMailQueRecord(3, &record));
    EXPECT_EQ(record.eMailSent, c.sent);
    EXPECT_EQ(record.retryCount, c.retry_count);
    if (c.retry_count) {
      // The first retry comes one minute after the failed session (which
      // may take a while: a TLS handshake under load).
      struct tm local {};
      local.tm_year = record.retryDate / 10000 - 1900;
      local.tm_mon = record.retryDate / 100 % 100 - 1;
      local.tm_mday = record.retryDate % 100;
      local.tm_hour = record.retryTime / 3600;
      local.tm_min = record.retryTime / 60 % 60;
      local.tm_sec = record.retryTime % 60;
      local.tm_isdst = -1;
      const time_t retry = mktime(&local);
      EXPECT_GE(difftime(retry, before), 60.0 - 2.0);
      EXPECT_LE(difftime(retry, after), 60.0 + 2.0);
    }
    for (const std::string& command : log.Commands()) {
      EXPECT_EQ(command.find("s3cr3t"), std::string::npos);
    }
    if (c.script.offer_starttls) {
      for (const std::string& command : log.Commands()) EXPECT_NE(command.rfind("AUTH", 0), 0u) << command;
    }
    std::vector<BounceMail> bounces = BounceMails();
    ASSERT_EQ(bounces.size(), c.bounce ? 1u : 0u);
    if (!c.bounce) continue;
    const BounceMail& b = bounces[0];
    EXPECT_EQ(b.header, "Mail could not be sent: \"Hello\"");
    // The transcript is there, without the credentials in any form.
    EXPECT_NE(b.math.find(">> MAIL FROM:<anna@example.test>"), std::string::npos) << b.math;
    EXPECT_NE(b.math.find("<< 220 test.peer"), std::string::npos);
    EXPECT_EQ(b.math.find(b64("joe")), std::string::npos) << b.math;
    EXPECT_EQ(b.math.find(b64("s3cr3t!")), std::string::npos) << b.math;
    EXPECT_EQ(b.math.find(b64(std::string("\0joe\0s3cr3t!", 12))), std::string::npos) << b.math;
    if (c.script.auth == "LOGIN") {
      EXPECT_NE(b.math.find(">> AUTH LOGIN\r\n<< 334 VXNlcm5hbWU6\r\n>> ****\r\n"), std::string::npos) << b.math;
    } else {
      EXPECT_NE(b.math.find(">> AUTH PLAIN ****\r\n"), std::string::npos) << b.math;
    }
    // Sender from the postmaster; the internal author is told, the
    // external recipient is not a mailbox.
    ASSERT_EQ(b.rows.size(), 2u);
    EXPECT_EQ(b.rows[0].rowTyp, 1);
    EXPECT_EQ(b.rows[0].addrCode, "PM");
    EXPECT_EQ(b.rows[1].rowTyp, 0);
    EXPECT_EQ(b.rows[1].addrCode, "ANNA");
  }
}

// A session that failed ends its connection at once, with a QUIT where the
// connection can still take one: the peer sees the close long before any
// time-out (its own wait is 20 s, the network layer's a minute).
TEST(SmtpSession, AFailedSessionClosesItsConnectionAtOnce) {
  struct Case {
    const char* name;
    SmtpScript script;
    bool quit;
  };
  SmtpScript refused;
  refused.offer_starttls = true;
  refused.starttls_reply = 454;
  SmtpScript broken;
  broken.offer_starttls = true;
  broken.break_handshake = true;
  SmtpScript endless;
  endless.endless_ehlo = true;
  SmtpScript rcpt;
  rcpt.rcpt_reply = 450;
  rcpt.offer_pipelining = false;
  SmtpScript rcptTls = rcpt;
  rcptTls.offer_starttls = true;
  SmtpScript pipelined;
  pipelined.rcpt_reply = 450;
  const Case cases[] = {
      {"starttls refused", refused, true},
      {"tls handshake fails", broken, false},
      {"reply past its bound", endless, false},
      {"450 to rcpt", rcpt, true},
      {"450 to rcpt over tls", rcptTls, true},
      // DATA taken after the refusal: the message text could follow.
      {"450 to a pipelined rcpt", pipelined, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpFixture f;
    SmtpLog log;
    std::atomic<int> closed{-1};
    {
      Server peer([&](Stream& s) {
        mailpeer::serve_smtp(s, c.script, f.ctx, &log);
        // Whatever is left unread, then the end of the stream.
        pollfd p{s.fd(), POLLIN, 0};
        char chunk[4096];
        ssize_t n = 1;
        while (n > 0 && poll(&p, 1, 10000) == 1) n = recv(s.fd(), chunk, sizeof chunk, 0);
        closed = n == 0 ? 1 : 0;
      });
      QueueOutgoingMail(f.mail(5));
      f.send(peer.port());
    }  // the peer's thread has ended
    EXPECT_EQ(closed.load(), 1) << "the peer saw no close";
    const std::vector<std::string> commands = log.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "QUIT"), c.quit ? 1 : 0);
    EMailQueRecord record;
    ASSERT_TRUE(ReadEMailQueRecord(5, &record));
    EXPECT_EQ(record.retryCount, 1);
  }
}

// Without TLS, AUTH goes only to loopback; another machine (here this
// machine's own outside address) gets no credentials unless allowed.
TEST(SmtpSession, NoAuthOverAPlainConnectionToAnotherMachine) {
  std::string outside = mailpeer::outside_address();
  if (outside.empty()) GTEST_SKIP() << "no address other than loopback";
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    SmtpFixture f;
    MailSettings().plainAuthAllowed = allowed;
    SmtpLog log;
    SmtpScript script;
    Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); }, outside);
    QueueOutgoingMail(f.mail(8));
    SMTPSvr server;
    server.host = outside;
    server.port = uint16_t(peer.port());
    server.background = 1;
    std::snprintf(server.user, sizeof server.user, "joe");
    std::snprintf(server.password, sizeof server.password, "s3cr3t!");
    SendTheEmail(&server);
    DequeueSMTPrc();
    MailSettings().plainAuthAllowed = false;
    bool auth = false;
    for (const std::string& command : log.Commands()) auth = auth || command.rfind("AUTH", 0) == 0;
    EXPECT_EQ(auth, allowed);
    EMailQueRecord record;
    ASSERT_TRUE(ReadEMailQueRecord(8, &record));
    EXPECT_EQ(record.eMailSent, allowed ? 1 : 0);
    EXPECT_EQ(record.retryCount, allowed ? 0 : 1);
  }
}

TEST(SmtpSession, AddressesThatWouldInjectCommandsOrHeadersAreRefused) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript script;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  LogCapture capture;
  // Mail 4: bad recipients are dropped, the good one gets the mail.
  SMTPMail* m = f.mail(4);
  m->to = {"bob@example.test>\r\nRCPT TO:<evil@example.test", "x <a<b@example.test>",
           std::string(300, 'l') + "@example.test", "nul\0@example.test", "ok@example.test"};
  m->to[3] = std::string("nul\0@example.test", 17);
  QueueOutgoingMail(m);
  // Mail 5: only bad recipients: no mail, a bounce with the reason.
  SMTPMail* only_bad = f.mail(5);
  only_bad->to = {"bob@example.test\nBcc: evil@example.test"};
  QueueOutgoingMail(only_bad);
  // Mail 6: a sender that would add a header: refused as 553.
  SMTPMail* bad_sender = f.mail(6);
  bad_sender->senderAddress = "anna@example.test>\r\nX-Evil: 1";
  QueueOutgoingMail(bad_sender);
  f.send(peer.port());

  std::vector<std::string> commands = log.Commands();
  int rcpts = 0, mails = 0;
  for (const std::string& command : commands) {
    if (command.rfind("RCPT", 0) == 0) {
      rcpts++;
      EXPECT_EQ(command, "RCPT TO:<ok@example.test>");
    }
    if (command.rfind("MAIL", 0) == 0) mails++;
    EXPECT_EQ(command.find("evil"), std::string::npos);
    EXPECT_EQ(command.find("X-Evil"), std::string::npos);
  }
  EXPECT_EQ(rcpts, 1);
  EXPECT_EQ(mails, 1);
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_EQ(log.Messages()[0].find("evil"), std::string::npos);
  EXPECT_GE(capture.count("Mail recipient dropped"), 5);

  EMailQueRecord record;
  ASSERT_TRUE(ReadEMailQueRecord(4, &record));
  EXPECT_EQ(record.eMailSent, 1);
  ASSERT_TRUE(ReadEMailQueRecord(5, &record));
  EXPECT_EQ(record.eMailSent, 3);
  EXPECT_EQ(record.errorCode, 1463);
  ASSERT_TRUE(ReadEMailQueRecord(6, &record));
  EXPECT_EQ(record.eMailSent, 3);
  EXPECT_EQ(BounceMails().size(), 2u);
}

TEST(SmtpSession, AddressHeadersAreFoldedAndALongAddressStandsOnItsOwnLine) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript script;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  SMTPMail* m = f.mail(7);
  m->to.clear();
  for (int i = 0; i < 8; i++) m->to.push_back("recipient" + std::to_string(i) + "@example.test");
  m->to.push_back(std::string(230, 'h') + "@example.test");
  QueueOutgoingMail(m);
  f.send(peer.port());
  ASSERT_EQ(log.Messages().size(), 1u);
  std::istringstream lines(log.Messages()[0]);
  int to_lines = 0;
  bool folded = false;
  for (std::string line; std::getline(lines, line) && line != "\r";) {
    EXPECT_LE(line.size(), 256u);
    if (line.rfind("To:", 0) == 0) to_lines++;
    if (line.rfind(" <recipient", 0) == 0) folded = true;
    if (line.find(std::string(230, 'h')) != std::string::npos) {
      EXPECT_EQ(line.rfind(" <hhh", 0), 0u) << line;
    }
  }
  EXPECT_EQ(to_lines, 1);
  EXPECT_TRUE(folded);
}

// CRAM-MD5 answers RFC 2195's example; the answer stays out of the transcript.
TEST(SmtpSession, CramMd5AnswersTheChallenge) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript script;
  script.auth = "CRAM-MD5 PLAIN";
  script.data_end_reply = 554;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  QueueOutgoingMail(f.mail(9));
  f.send(peer.port(), "tim", "tanstaaftanstaaf");
  std::vector<std::string> commands = log.Commands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[2], "AUTH CRAM-MD5");
  EXPECT_EQ(commands[3], b64("tim b913a602c7eda7a495b4e6e7334d3890"));
  ASSERT_EQ(BounceMails().size(), 1u);
  EXPECT_NE(BounceMails()[0].math.find(">> AUTH CRAM-MD5\r\n<< 334 PDE4OTYu"), std::string::npos);
  EXPECT_NE(BounceMails()[0].math.find("\r\n>> ****\r\n<< 235"), std::string::npos);
  EXPECT_EQ(BounceMails()[0].math.find(commands[3]), std::string::npos);
}

TEST(SmtpSession, EhloExtensionsChooseTheAuthenticationMethod) {
  struct Case {
    const char* reply;
    int auth;
    int tls;
  };
  const Case cases[] = {
      {"test.peer\r\nAUTH LOGIN PLAIN\r\n", 6, 0},
      {"test.peer\r\nAUTH CRAM-MD5 PLAIN\r\nSTARTTLS\r\n", 3, 1},
      {"test.peer\r\nAUTH=LOGIN\r\n", 0, 0},
      {"test.peer\r\nSIZE 100\r\n\r\nAUTH PLAIN\r\n", 0, 0},
      {"test.peer\r\nauth PLAIN\r\nstarttls\r\n", 0, 0},
  };
  for (const Case& c : cases) {
    int auth = -1;
    uint8_t tls = 9;
    ParseEHLO(c.reply, &auth, &tls);
    EXPECT_EQ(auth, c.auth) << c.reply;
    EXPECT_EQ(tls, c.tls) << c.reply;
  }
}

TEST(SmtpSession, HeaderWordsAreWholeQEncodedWordsFromTheWordThatNeedsIt) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"Plain subject", "Plain subject"},
      {"J\xC3\xBCrgen", "=?UTF-8?Q?J=C3=BCrgen?="},
      {"Rechnung M\xC3\xA4rz 2026", "Rechnung =?UTF-8?Q?M=C3=A4rz_2026?="},
      {"a b=?c?d", "a =?UTF-8?Q?b=3D=3Fc=3Fd?="},
      {"price x=?utf-8?q?a?=", "price =?UTF-8?Q?x=3D=3Futf-8=3Fq=3Fa=3F=3D?="},
      {"a=b ?= c", "a=b ?= c"},
      {"caf\xC3\xA9 au_lait", "=?UTF-8?Q?caf=C3=A9_au=5Flait?="},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encode_string(reinterpret_cast<const unsigned char*>(c.text)), c.encoded) << c.text;
  // A long text: words of at most 75 characters, folded onto lines of
  // their own, none splitting a character.
  std::string long_text;
  for (int i = 0; i < 100; i++) long_text += "\xC3\xA4";
  const std::string encoded = encode_string(reinterpret_cast<const unsigned char*>(long_text.c_str()));
  size_t words = 0;
  for (size_t at = 0; at < encoded.size();) {
    size_t end = encoded.find("\r\n ", at);
    const std::string word = encoded.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?UTF-8?Q?", 0), 0u) << word;
    EXPECT_EQ(word.find("=C3?="), std::string::npos) << word;
    words++;
    at = end == std::string::npos ? encoded.size() : end + 3;
  }
  EXPECT_EQ(words, 10u);  // ten characters of six encoded bytes each per word
}

// A composed mail as other programs read it: Python's email package with
// the default policy finds no defect anywhere, reads the subject and the
// sender's name exactly, the Message-Id in its RFC 5322 form, the text part
// labelled as it travels (8bit to a server that offers 8BITMIME, else
// quoted-printable), and each attachment's type and name.
TEST(SmtpSession, ComposedMailsReadWithoutDefectsWhetherTheServerTakes8BitOrNot) {
  struct Case {
    const char* name;
    bool eightBitMime;
    const char* body;
    const char* encoding;
  };
  const std::string longLine(1200, 'y');
  const Case cases[] = {
      {"8bitmime", true, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\n.\nzweite Zeile", "8bit"},
      {"no 8bitmime", false, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\n.\nzweite Zeile", "quoted-printable"},
      {"long line", true, nullptr, "quoted-printable"},
  };
  const std::string subject = "Rechnung M\xC3\xA4rz 2026 \xE2\x80\x93 K\xC3\xB6ln, Stra\xC3\x9F" "e 5 (Entwurf)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpFixture f;
    SmtpLog log;
    SmtpScript script;
    script.offer_8bitmime = c.eightBitMime;
    Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
    std::ofstream("tmp/zahlen.csv", std::ios::binary) << "Monat;Summe\r\nM\xC3\xA4rz;12\r\n";
    std::ofstream("tmp/uebersicht.pdf", std::ios::binary) << "%PDF-1.4 test";
    SMTPMail* m = f.mail(1);
    m->subject = subject;
    m->senderName = std::string(c.name) == "long line" ? "Example, Anna" : "M\xC3\xBCller, Anna";
    m->body = c.body ? c.body : "start " + longLine + "\nend";
    m->to = {"bob@example.test", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m <zoe@example.test>"};
    std::ofstream("body.txt", std::ios::binary) << m->body;
    m->hasAttachList = true;
    AddToAttachList(&m->attachments, "tmp/zahlen.csv", "zahlen.csv", nullptr);
    AddToAttachList(&m->attachments, "tmp/uebersicht.pdf", "\xC3\x9C" "bersicht.pdf", nullptr);
    QueueOutgoingMail(m);
    f.send(peer.port(), "", "");
    ASSERT_EQ(log.Messages().size(), 1u);
    const std::vector<std::string> commands = log.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(),
                        c.eightBitMime ? "MAIL FROM:<anna@example.test> BODY=8BITMIME" : "MAIL FROM:<anna@example.test>"),
              commands.end());
    std::string message;
    std::istringstream lines(log.Messages()[0]);
    for (std::string line; std::getline(lines, line);)
      message += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\n";
    std::ofstream("received.eml", std::ios::binary) << message;
    std::ofstream("check.py") << R"(
import email, email.policy, re, sys
m = email.message_from_bytes(open('received.eml','rb').read(), policy=email.policy.default)
def defects(part):
    found = list(part.defects)
    for name, value in part.items():
        found += [(name, d) for d in getattr(value, 'defects', [])]
    if part.is_multipart():
        for sub in part.iter_parts():
            found += defects(sub)
    return found
assert not defects(m), defects(m)
assert str(m['Subject']) == sys.argv[1], repr(str(m['Subject']))
assert m['From'].addresses[0].display_name == sys.argv[2], repr(m['From'].addresses[0].display_name)
assert m['From'].addresses[0].addr_spec == 'anna@example.test'
assert [(a.display_name, a.addr_spec) for a in m['To'].addresses] == [
    ('', 'bob@example.test'), ('Zo\u00eb \u00c5ngstr\u00f6m', 'zoe@example.test')], m['To'].addresses
assert re.fullmatch(r'<[0-9A-F]{8}(-[0-9A-F]{8}){4}@example\.test>', str(m['Message-Id'])), str(m['Message-Id'])
body = m.get_body(('plain',))
assert body['Content-Transfer-Encoding'] == sys.argv[3], body['Content-Transfer-Encoding']
text = body.get_content().replace('\r\n', '\n')
assert text.rstrip('\n') == open('body.txt', encoding='utf-8').read().replace('\r\n', '\n'), repr(text)
parts = {p.get_filename(): p for p in m.iter_attachments()}
assert sorted(parts) == ['zahlen.csv', '\u00dcbersicht.pdf'], sorted(parts)
assert parts['zahlen.csv'].get_content_type() == 'text/csv'
assert parts['zahlen.csv'].get_payload(decode=True) == 'Monat;Summe\r\nM\u00e4rz;12\r\n'.encode()
assert parts['\u00dcbersicht.pdf'].get_content_type() == 'application/pdf'
print('ok')
)";
    const std::string sender = std::string(c.name) == "long line" ? "Example, Anna" : "M\xC3\xBCller, Anna";
    EXPECT_EQ(std::system(("python3 check.py '" + subject + "' '" + sender + "' " + c.encoding + " > py.out 2>&1").c_str()),
              0)
        << file_text("py.out") << "\n" << message.substr(0, 3000);
  }
}

// A reply whose lines do not end (a greeting or an EHLO list that goes on)
// is no reply: the session ends with a logged error and the mail waits
// for its retry.
TEST(SmtpSession, AReplyThatGoesOnEndsTheSession) {
  for (bool greeting : {true, false}) {
    SCOPED_TRACE(greeting ? "greeting" : "ehlo");
    SmtpFixture f;
    Server peer([&](Stream& s) {
      std::string lines;
      for (int i = 0; i < 1000; i++) lines += (greeting ? "220-" : "250-") + std::to_string(i) + " and more\r\n";
      std::string line;
      if (!greeting) {
        s.Write("220 ready\r\n");
        if (!s.ReadLine(&line)) return;
      }
      for (int i = 0; i < 100; i++) s.Write(lines);
    });
    LogCapture capture;
    QueueOutgoingMail(f.mail(4));
    f.send(peer.port());
    EXPECT_GE(capture.count("SMTP reply of more than 200 lines"), 1) << capture.text().substr(0, 2000);
    EMailQueRecord record;
    ASSERT_TRUE(ReadEMailQueRecord(4, &record));
    EXPECT_EQ(record.eMailSent, 0);
    EXPECT_EQ(record.retryCount, 1);
  }
}

// A reply the peer sends just before it closes is still read once the slot
// is gone: the lines queued for the session come first.
TEST(SmtpSession, TheLastReplyBeforeTheServerClosesIsRead) {
  SmtpFixture f;
  Server peer([&](Stream& s) { s.Write("221 closing now\r\n"); });
  MTMessageQueue replies;
  socket_ref ref = NewRequestSocket(s_line_queue, "127.0.0.1", peer.port(), false);
  ASSERT_GE(ref, 0);
  {
    ServerLock lock;
    g_net.socketTable[ref].kind_data[0] = reinterpret_cast<intptr_t>(&replies);
    WakeSender();
  }
  int64_t end = nettest::now_ms() + 10000;
  for (;;) {
    {
      ServerLock lock;
      m4socket* s = Slot(ref);
      if (!s || s->use != s_line_queue || s->kind_data[0] != reinterpret_cast<intptr_t>(&replies)) break;
    }
    ASSERT_LT(nettest::now_ms(), end) << "the slot was not torn down";
    usleep(10000);
  }
  char line[256];
  EXPECT_EQ(ReadLineFromSocket(ref, line, sizeof line, 1), -1);
  int n = ReadLineFromQueue(ref, &replies, line, sizeof line, 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(line, size_t(n)), "221 closing now\r\n");
  EXPECT_EQ(ReadLineFromQueue(ref, &replies, line, sizeof line, 1), -1);
}

}  // namespace

namespace {

// The idle pass hands due records to the sender; a temporary failure comes
// back with its retry time and is sent again once that time has passed.
TEST(MailQueue, ARetriedMailIsSentAgainOnceItsTimeHasCome) {
  SmtpFixture f;
  SmtpLog log;
  SmtpScript script;
  script.rcpt_reply = 450;
  Server peer([&](Stream& s) { mailpeer::serve_smtp(s, script, f.ctx, &log); });
  EMailQueRecord record;
  record.serNr = 20;
  record.orgSerNr = 7;
  record.fileName = "MailVc";
  record.header = "Quarterly figures";
  record.body = "See you\n";
  record.queued = 1798761600;  // a fixed queue time: the Date header follows it
  record.rows = {{1, "Anna Example <anna@example.test>"}, {0, "bob@example.test"}, {3, "carl@example.test"},
                 {0, "BOB"}};
  PutEMailQueRecord(record);
  EMailQueRecord internal_only;
  internal_only.serNr = 19;
  internal_only.fileName = "MailVc";
  internal_only.rows = {{1, "ANNA"}, {0, "BOB"}};
  PutEMailQueRecord(internal_only);

  EXPECT_FALSE(SendEMail3());  // record 19 has no external recipient: the pass ends
  EMailQueRecord after;
  ASSERT_TRUE(ReadEMailQueRecord(19, &after));
  EXPECT_EQ(after.eMailSent, 3);
  EXPECT_EQ(after.errorCode, 1463);
  {
    LogCapture handing;
    EXPECT_TRUE(SendEMail3());
    // The hand-over is a system line with the sender's name.
    EXPECT_NE(handing.text().find("SYSTEM Mail handed to the sender from Anna Example"), std::string::npos)
        << handing.text();
  }
  ASSERT_TRUE(ReadEMailQueRecord(20, &after));
  EXPECT_EQ(after.eMailSent, 2);
  EXPECT_EQ(OutgoingMailCount(), 1);
  f.send(peer.port());
  ASSERT_TRUE(ReadEMailQueRecord(20, &after));
  EXPECT_EQ(after.eMailSent, 0);
  EXPECT_EQ(after.retryCount, 1);
  EXPECT_FALSE(SendEMail3());  // not due for a minute
  EXPECT_EQ(OutgoingMailCount(), 0);

  // The minute has passed: sent, and the message is as the record says.
  script.rcpt_reply = 250;
  EMailQueRecord earlier = after;
  earlier.retryDate = 20200101;
  earlier.retryTime = 0;
  ASSERT_TRUE(SaveEMailQueRecord(earlier, after));
  EXPECT_TRUE(SendEMail3());
  f.send(peer.port());
  ASSERT_TRUE(ReadEMailQueRecord(20, &after));
  EXPECT_EQ(after.eMailSent, 1);
  std::vector<std::string> rcpts;
  for (const std::string& c : log.Commands())
    if (c.rfind("RCPT", 0) == 0) rcpts.push_back(c);
  // The server offers pipelining: the first session's envelope went out
  // whole, and its refused recipients kept the message back.
  EXPECT_EQ(rcpts, (std::vector<std::string>{"RCPT TO:<bob@example.test>", "RCPT TO:<carl@example.test>",
                                             "RCPT TO:<bob@example.test>", "RCPT TO:<carl@example.test>"}));
  ASSERT_EQ(log.Messages().size(), 1u);
  const std::string message = log.Messages()[0];
  EXPECT_NE(message.find("\r\nDate: " + MailDateText(1798761600) + "\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\nFrom: Anna Example <anna@example.test>\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\nSubject: Quarterly figures\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\nSee you\r\n"), std::string::npos) << message;
}

TEST(MailQueue, TheDateHeaderHasTheLocalOffset) {
  const char* saved = getenv("TZ");
  std::string old = saved ? saved : "";
  setenv("TZ", "EET-2", 1);
  tzset();
  EXPECT_EQ(MailDateText(1798761600), "Fri, 1 Jan 2027 02:00:00 +0200");
  setenv("TZ", "NST+3:30", 1);
  tzset();
  EXPECT_EQ(MailDateText(1798761600), "Thu, 31 Dec 2026 20:30:00 -0330");
  if (saved) setenv("TZ", old.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace

