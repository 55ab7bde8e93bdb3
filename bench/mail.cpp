// Mail on 127.0.0.1, the sides alternating round after round.
//
// Sending: 2,000 mails of 4 KiB, and 50 mails with a 1 MiB attachment, to
// postfix's smtp-sink over one session. Ours goes the whole way a queued
// mail goes: queue records in the (in-memory) queue register, the idle
// pass composing each SMTPMail (the attachment copied in by the file
// hook), one sender round, and the results marked on the register; every
// record must end sent. The peer is postfix's smtp-source sending the same
// number of messages over one connection (-d), each as many bytes on the
// wire as ours (our attachment goes as Base64 lines, a third longer than
// the file): measured and checked once on a sink that dumps what it
// receives. Ratio = smtp-source time / ours; goal 1.0.
//
// Fetching: 1,000 mails of 4 KiB from dovecot (POP3 on a temporary
// configuration and maildir), each parsed into a mail's values (no
// insert, nothing deleted); the peer is fetchmail handing each mail to
// "cat >/dev/null" (keep, fetchall). Every mail must arrive. Ratio =
// fetchmail time / ours; goal 1.0.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/m4baseenv.h"
#include "mail/n4mailclient.h"
#include "mail/n4mailthreads.h"
#include "mail/n4pop3.h"
#include "netbench.h"

namespace {

constexpr int kSmallMails = 2000;
constexpr int kSmallBytes = 4096;
constexpr int kBigMails = 50;
constexpr int kBigBytes = 1 << 20;
constexpr int kFetchMails = 1000;

std::string g_folder;
std::string g_big_file;
std::atomic<int> g_fetched{0};

// The programs this bench started and has not stopped yet: stopped on
// every way out (the end, a failed check, a signal, the watchdog).
constexpr int kMaxChildren = 8;
volatile pid_t g_children[kMaxChildren];

pid_t start_child(const std::vector<std::string>& args, const std::string& out) {
  pid_t pid = netbench::Spawn(args, out);
  for (int i = 0; pid > 0 && i < kMaxChildren; i++)
    if (g_children[i] == 0) {
      g_children[i] = pid;
      break;
    }
  return pid;
}

void stop_child(pid_t pid) {
  for (int i = 0; i < kMaxChildren; i++)
    if (g_children[i] == pid) g_children[i] = 0;
  netbench::StopProcess(pid);
}

void stop_children_at_exit() {
  for (int i = 0; i < kMaxChildren; i++) {
    pid_t pid = g_children[i];
    g_children[i] = 0;
    if (pid > 0) netbench::StopProcess(pid);
  }
  if (!g_folder.empty()) {
    const std::string rm = "rm -rf '" + g_folder + "'";
    (void)!system(rm.c_str());
  }
}

void stop_children_on_signal(int signal_number) {
  for (int i = 0; i < kMaxChildren; i++)
    if (g_children[i] > 0) kill(g_children[i], SIGTERM);
  static const char text[] = "mail bench stopped by a signal (or its 30-minute watchdog)\n";
  (void)!write(2, text, sizeof text - 1);
  _exit(128 + signal_number);
}

std::string text_of(int bytes, int seed) {
  std::string body;
  static const char kWords[] = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
  for (int i = seed; int(body.size()) < bytes; i++) {
    body += kWords[i % (sizeof kWords - 1)];
    if (body.size() % 72 == 71) body += "\r\n";
  }
  body.resize(size_t(bytes));
  return body;
}

// The file hook of the queue: the attachment of a big mail, copied into
// "tmp" (the sender deletes it once sent).
void copy_attachment(int32_t, std::vector<MailAttachment>* list) {
  static int n = 0;
  const std::string path = "tmp/bench_attach_" + std::to_string(n++);
  std::error_code error;
  benchratio::Check(std::filesystem::copy_file(g_big_file, path, std::filesystem::copy_options::overwrite_existing, error),
                    "the attachment is copied");
  AddToAttachList(list, path, "figures.bin", "");
}

double our_send(int port, int count, int bytes, bool attachment) {
  ClearEMailQueRecords();
  gMailFileHooks.downloadFiles = attachment ? copy_attachment : nullptr;
  const std::string body = text_of(bytes, count);
  const double start = benchratio::Now();
  for (int i = 1; i <= count; i++) {
    EMailQueRecord record;
    record.serNr = i;
    record.fileName = "MailVc";
    record.header = "Figures " + std::to_string(i);
    record.rows = {{1, "Anna Example <anna@example.test>"}, {0, "bob@example.test"}};
    record.body = body;
    PutEMailQueRecord(record);
  }
  // The idle passes hand every record over (each pass has a time budget).
  for (int guard = 0; OutgoingMailCount() < count && guard < 100000; guard++) SendEMail3();
  benchratio::Check(OutgoingMailCount() == count, "every queued mail is handed to the sender");
  const double handed = benchratio::Now();
  SMTPSvr server;
  server.host = "127.0.0.1";
  server.port = uint16_t(port);
  server.background = 1;
  SendTheEmail(&server);
  DequeueSMTPrc();
  const double took = benchratio::Now() - start;
  if (getenv("MAIL_BENCH_PHASES"))
    std::fprintf(stderr, "phases: handed over %.3f s, sent %.3f s\n", handed - start, benchratio::Now() - handed);
  for (int i = 1; i <= count; i++) {
    EMailQueRecord record;
    benchratio::Check(ReadEMailQueRecord(i, &record) && record.eMailSent == 1, "mail " + std::to_string(i) + " is sent");
  }
  return took;
}

// The bytes of the message (after the sink's own header lines) in a dump
// of one mail by smtp-sink "-D", each line end counted as the CR LF it
// was on the wire; -1 without a dump.
int64_t dumped_message_bytes(const std::string& path) {
  const std::string dump = netbench::ReadAll(path);
  size_t at = dump.find("\nReceived: ");
  for (int line = 0; at != std::string::npos && line < 3; line++) at = dump.find('\n', at + 1);
  if (at == std::string::npos) return -1;
  const std::string message = dump.substr(at + 1);
  return int64_t(message.size() + size_t(std::count(message.begin(), message.end(), '\n')));
}

double peer_send(int port, int count, int bytes) {
  const double start = benchratio::Now();
  const int code = netbench::RunWait({"/usr/sbin/smtp-source", "-d", "-s", "1", "-m", std::to_string(count), "-l",
                                      std::to_string(bytes), "-f", "anna@example.test", "-t", "bob@example.test",
                                      "127.0.0.1:" + std::to_string(port)},
                                     g_folder + "/source.out");
  const double took = benchratio::Now() - start;
  benchratio::Check(code == 0, "smtp-source sends: " + netbench::ReadAll(g_folder + "/source.out"));
  return took;
}

bool count_only(incoming_email* mail) {
  benchratio::Check(!mail->body.empty() && !mail->from.empty(), "a fetched mail has its sender and body");
  DiscardIncomingEMail(mail);
  g_fetched++;
  return true;
}

double our_fetch(int port) {
  g_fetched = 0;
  Pop3Account account;
  account.host = "127.0.0.1";
  account.port = port;
  account.code = "BENCH";
  account.user = "bench";
  account.password = "bench-pw";
  const double start = benchratio::Now();
  const int left = FetchPop3Account(account, true);
  const double took = benchratio::Now() - start;
  benchratio::Check(left == 0 && g_fetched == kFetchMails, "every mail is fetched (" + std::to_string(g_fetched) + ")");
  return took;
}

double peer_fetch(int port) {
  const std::string rc = g_folder + "/fetchmailrc";
  {
    std::ofstream out(rc);
    out << "set no bouncemail\npoll 127.0.0.1 with protocol pop3 port " << port
        << " auth password\n  user \"bench\" there with password \"bench-pw\" is root here\n"
           "  keep fetchall no sslcertck mda \"cat >/dev/null\"\n";
  }
  chmod(rc.c_str(), 0600);
  const double start = benchratio::Now();
  const int code = netbench::RunWait({"fetchmail", "-f", rc, "--nosyslog", "-N", "-d0", "--pidfile",
                                      g_folder + "/fetchmail.pid", "--idfile", g_folder + "/fetchids"},
                                     g_folder + "/fetchmail.out");
  const double took = benchratio::Now() - start;
  const std::string out = netbench::ReadAll(g_folder + "/fetchmail.out");
  if (code != 0 || out.find(std::to_string(kFetchMails) + " messages") == std::string::npos) {
    // No peer time then: the table shows ours alone.
    std::printf("fetchmail did not fetch every mail:\n%s\n", out.substr(0, 2000).c_str());
    return 0;
  }
  return took;
}

// dovecot on its own configuration: POP3 only, plain on 127.0.0.1, one
// passwd-file user whose maildir holds the mails. Run as root, dovecot's
// own users serve the logins and "nobody" owns the mailbox (dovecot
// serves no mail as root); they may enter the bench folder.
pid_t start_dovecot(int port) {
  const std::string d = g_folder + "/dovecot";
  const std::string maildir = d + "/mail/new";
  const std::string make = "mkdir -p '" + maildir + "' '" + d + "/mail/cur' '" + d + "/mail/tmp' '" + d + "/run'";
  benchratio::Check(system(make.c_str()) == 0, "the maildir is made");
  const passwd* me = getpwuid(getuid());
  std::string user = me ? me->pw_name : "root", group = user, login_user = user;
  if (const struct group* g = getgrgid(getgid())) group = g->gr_name;
  uid_t mail_uid = getuid();
  gid_t mail_gid = getgid();
  if (geteuid() == 0) {
    user = group = "dovecot";
    login_user = "dovenull";
    const passwd* nobody = getpwnam("nobody");
    benchratio::Check(nobody && getpwnam("dovecot") && getpwnam("dovenull"), "dovecot's users exist");
    mail_uid = nobody->pw_uid;
    mail_gid = nobody->pw_gid;
  }
  chmod(g_folder.c_str(), 0755);
  chmod(d.c_str(), 0755);
  const std::string body = text_of(kSmallBytes, 7);
  for (int i = 0; i < kFetchMails; i++) {
    const std::string path = maildir + "/" + std::to_string(1700000000 + i) + ".M" + std::to_string(i) + ".bench";
    {
      std::ofstream m(path, std::ios::binary);
      m << "From: Carl <carl@example.test>\nTo: office@example.test\nSubject: Mail " << i << "\nMessage-ID: <b" << i
        << "@example.test>\n\n" << body << "\n";
    }
    (void)!chown(path.c_str(), mail_uid, mail_gid);
  }
  const std::string own = "chown -R " + std::to_string(mail_uid) + ":" + std::to_string(mail_gid) + " '" + d + "/mail'";
  benchratio::Check(system(own.c_str()) == 0, "the maildir is the mail user's");
  std::ofstream(d + "/passwd") << "bench:{PLAIN}bench-pw::::::\n";
  std::ofstream(d + "/dovecot.conf")
      << "protocols = pop3\nlisten = 127.0.0.1\nbase_dir = " << d << "/run\nstate_dir = " << d
      << "/run\nssl = no\ndisable_plaintext_auth = no\nauth_mechanisms = plain\nlog_path = " << d
      << "/dovecot.log\ndefault_internal_user = " << user << "\ndefault_internal_group = " << group
      << "\ndefault_login_user = " << login_user << "\nfirst_valid_uid = 0\nmail_location = maildir:" << d
      << "/mail\npop3_uidl_format = %08Xu%08Xv\npassdb {\n  driver = passwd-file\n  args = " << d
      << "/passwd\n}\nuserdb {\n  driver = static\n  args = uid=" << mail_uid << " gid=" << mail_gid << " home=" << d
      << "\n}\nservice pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " << port
      << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\nservice imap-login {\n  inet_listener imap {\n    port = 0\n"
         "  }\n  inet_listener imaps {\n    port = 0\n  }\n}\nservice anvil {\n  chroot =\n}\n";
  return start_child({"dovecot", "-F", "-c", d + "/dovecot.conf"}, d + "/dovecot.out");
}

}  // namespace

int main(int argc, char** argv) {
  // "send" or "fetch" runs that half alone.
  const std::string only = argc > 1 ? argv[1] : "";
  if (system("test -x /usr/sbin/smtp-sink && test -x /usr/sbin/smtp-source && command -v dovecot >/dev/null && "
             "command -v fetchmail >/dev/null") != 0) {
    std::printf("mail: postfix, dovecot-pop3d and fetchmail are needed (scripts/packages.txt)\n");
    return 1;
  }
  char pattern[] = "/tmp/tarno-mail-bench-XXXXXX";
  g_folder = mkdtemp(pattern);
  std::atexit(stop_children_at_exit);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) signal(signal_number, stop_children_on_signal);
  alarm(30 * 60);
  benchratio::Check(chdir(g_folder.c_str()) == 0, "the bench folder is current");
  mkdir("tmp", 0700);
  g_big_file = g_folder + "/big.bin";
  {
    std::ofstream big(g_big_file, std::ios::binary);
    big << text_of(kBigBytes, 3);
  }
  netbench::StartOurServer(s_http, 1);
  gbasep->cmd.maxPop3 = kFetchMails;
  gbasep->cmd.dontDeleteMailsWhenFetching = 1;
  gbasep->sw.newMail = 1;
  MailSettings().pop3MaxMessageBytes = int64_t(64) << 20;

  // A fresh sink for each batch of either side.
  auto sink_batch = [](auto run) {
    const int port = netbench::FreePort();
    pid_t sink = start_child({"/usr/sbin/smtp-sink", "-u", "postfix", "127.0.0.1:" + std::to_string(port), "256"},
                             g_folder + "/sink.out");
    benchratio::Check(sink > 0, "smtp-sink starts");
    for (int i = 0; i < 100 && !netbench::PortAnswers(port); i++) usleep(20000);
    const double took = run(port);
    stop_child(sink);
    return took;
  };
  // Both sides put the same bytes on the wire: a sink that dumps what it
  // receives measures one message of ours (its attachment goes as Base64
  // lines), gives smtp-source a payload that makes its message as long,
  // and checks that it is.
  auto dumped = [](auto run) {
    const std::string folder = g_folder + "/dump";
    chmod(g_folder.c_str(), 0755);  // the sink runs as postfix
    const std::string clear = "rm -rf '" + folder + "' && mkdir -m 777 '" + folder + "'";
    benchratio::Check(system(clear.c_str()) == 0, "the dump folder is made");
    const int port = netbench::FreePort();
    pid_t sink = start_child({"/usr/sbin/smtp-sink", "-u", "postfix", "-D", folder + "/mail",
                              "127.0.0.1:" + std::to_string(port), "256"},
                             g_folder + "/sink.out");
    benchratio::Check(sink > 0, "smtp-sink starts");
    for (int i = 0; i < 100 && !netbench::PortAnswers(port); i++) usleep(20000);
    run(port);
    stop_child(sink);
    return dumped_message_bytes(folder + "/mail");
  };
  const int64_t peer_head = dumped([](int port) { peer_send(port, 1, 100); }) - 100;
  auto peer_payload = [&](bool attachment) {
    const int64_t ours = dumped([&](int port) { our_send(port, 1, kSmallBytes, attachment); });
    benchratio::Check(ours > 0 && peer_head > 0, "both sides' messages are dumped");
    const int payload = int(ours - peer_head);
    const int64_t theirs = dumped([&](int port) { peer_send(port, 1, payload); });
    benchratio::Check(std::llabs(theirs - ours) <= 64, "smtp-source's message is as long as ours: " +
                                                           std::to_string(theirs) + " against " +
                                                           std::to_string(ours) + " bytes");
    return payload;
  };
  const int small_payload = only == "fetch" ? 0 : peer_payload(false);
  const int big_payload = only == "fetch" ? 0 : peer_payload(true);
  benchratio::Table table("Mail sent on 127.0.0.1 (time per batch)");
  table.SetGoal("send", 1.0);
  for (int round = 0; round < benchratio::kRounds && only != "fetch"; round++) {
    table.AddPair("send/2000 x 4 KiB", "smtp-source",
                  sink_batch([](int port) { return our_send(port, kSmallMails, kSmallBytes, false); }),
                  sink_batch([&](int port) { return peer_send(port, kSmallMails, small_payload); }));
    table.AddPair("send/50 x 1 MiB attachment", "smtp-source",
                  sink_batch([](int port) { return our_send(port, kBigMails, kSmallBytes, true); }),
                  sink_batch([&](int port) { return peer_send(port, kBigMails, big_payload); }));
  }

  if (only != "fetch") {
    table.Print();
    std::printf("message bytes on the wire, each side: %d (4 KiB text), %d (with the 1 MiB attachment)\n",
                int(peer_head) + small_payload, int(peer_head) + big_payload);
  }
  if (only == "send") {
    netbench::StopOurServer();
    return 0;
  }

  const int pop3 = netbench::FreePort();
  pid_t dovecot = start_dovecot(pop3);
  benchratio::Check(dovecot > 0, "dovecot starts");
  for (int i = 0; i < 200 && !netbench::PortAnswers(pop3); i++) usleep(20000);
  benchratio::Check(netbench::PortAnswers(pop3),
                    "dovecot answers: " + netbench::ReadAll(g_folder + "/dovecot/dovecot.out") +
                        netbench::ReadAll(g_folder + "/dovecot/dovecot.log"));
  gInsertIncomingEMail = count_only;
  benchratio::Table fetched("Mail fetched on 127.0.0.1 (time per batch)");
  fetched.SetGoal("fetch", 1.0);
  for (int round = 0; round < benchratio::kRounds; round++) {
    fetched.AddTime("fetch/1000 x 4 KiB", "ours", our_fetch(pop3));
    fetched.AddTime("fetch/1000 x 4 KiB", "fetchmail", peer_fetch(pop3));
  }
  fetched.Print();
  stop_child(dovecot);
  netbench::StopOurServer();
  return 0;
}
