// dovecot (dovecot-pop3d) as the POP3 peer of the mail tests, on its own
// configuration in a folder of the test: plain POP3 and POP3 over TLS on
// loopback, one user "u" with the password "p" whose maildir holds the
// mails delivered to it.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testenv.h"
#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"

namespace mailpeer {

// dovecot as the peer, on its own configuration in a temporary folder:
// POP3 plain and POP3 over TLS (the test CA's certificate) on loopback,
// one passwd-file user whose maildir holds the mails.
class Dovecot {
 public:
  Dovecot(const std::string& test_folder, const tlstest::Pem& pem) {
    const passwd* me = getpwuid(getuid());
    std::string user = me ? me->pw_name : "root";
    std::string group = getgrgid(getgid()) ? getgrgid(getgid())->gr_name : "root";
    std::string login_user = user;
    std::string folder = test_folder;
    if (geteuid() == 0) {
      // Run as root, dovecot's own users serve the logins and look up the
      // password: its folder is one they may enter.
      user = group = "dovecot";
      login_user = "dovenull";
      char pattern[] = "/tmp/tarno-dovecot-XXXXXX";
      if (mkdtemp(pattern)) folder = pattern;
      chmod(folder.c_str(), 0755);
      removable_ = folder;
      // Mail is not served as root: the mailbox belongs to "nobody".
      if (const passwd* nobody = getpwnam("nobody")) {
        mail_uid_ = nobody->pw_uid;
        mail_gid_ = nobody->pw_gid;
      }
    }
    folder_ = folder;
    const std::string run = folder + "/run";
    for (const char* sub : {"", "/run", "/mail", "/mail/new", "/mail/cur", "/mail/tmp"})
      mkdir((folder + sub).c_str(), 0700);
    for (const char* sub : {"/mail", "/mail/new", "/mail/cur", "/mail/tmp"})
      (void)!chown((folder + sub).c_str(), mail_uid_, mail_gid_);
    chmod(folder.c_str(), 0755);
    std::ofstream(folder + "/passwd") << "u:{PLAIN}p::::::\n";
    for (int attempt = 0; attempt < 5 && !ok(); attempt++) {
      plain_ = nettest::free_port();
      tls_ = nettest::free_port();
      std::ofstream(folder + "/dovecot.conf")
          << "protocols = pop3\nlisten = 127.0.0.1\nbase_dir = " << run << "\nstate_dir = " << run
          << "\nlog_path = " << folder << "/dovecot.log\nssl = yes\nssl_cert = <" << pem.cert
          << "\nssl_key = <" << pem.key
          << "\ndisable_plaintext_auth = no\nauth_mechanisms = plain\ndefault_internal_user = " << user
          << "\ndefault_internal_group = " << group << "\ndefault_login_user = " << login_user
          << "\nfirst_valid_uid = 0\nmail_location = maildir:" << folder << "/mail\npassdb {\n  driver = passwd-file\n"
          << "  args = " << folder << "/passwd\n}\nuserdb {\n  driver = static\n  args = uid=" << mail_uid_
          << " gid=" << mail_gid_ << " home=" << folder << "\n}\nservice pop3-login {\n  chroot =\n"
          << "  inet_listener pop3 {\n    port = " << plain_ << "\n  }\n  inet_listener pop3s {\n    port = " << tls_
          << "\n    ssl = yes\n  }\n}\nservice imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
          << "  inet_listener imaps {\n    port = 0\n  }\n}\nservice anvil {\n  chroot =\n}\n";
      child_ = std::make_unique<tlstest::Child>(
          std::vector<std::string>{"dovecot", "-F", "-c", folder + "/dovecot.conf"}, folder + "/dovecot.out");
      const int64_t end = nettest::now_ms() + 10000;
      while (!ok() && child_->Wait(0) == -2 && nettest::now_ms() < end) usleep(20000);
    }
  }
  ~Dovecot() {
    // The master stops its processes on SIGTERM.
    if (child_ && child_->pid() > 0 && child_->Wait(0) == -2) {
      kill(child_->pid(), SIGTERM);
      child_->Wait(10000);
    }
    if (!removable_.empty()) (void)!std::system(("rm -rf '" + removable_ + "'").c_str());
  }
  bool ok() const {
    return child_ && child_->Wait(0) == -2 && answers(plain_) && answers(tls_);
  }
  static bool answers(int port) {
    int fd = nettest::connect_to(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
  // The mail as a new file of the maildir; names in order of delivery.
  void Deliver(int n, const std::string& text) {
    const std::string path =
        folder_ + "/mail/new/" + std::to_string(1700000000 + n) + ".M" + std::to_string(n) + ".test";
    std::ofstream(path, std::ios::binary) << text;
    (void)!chown(path.c_str(), mail_uid_, mail_gid_);
  }
  int Left() const {
    int count = 0;
    for (const char* sub : {"/mail/new", "/mail/cur"})
      if (DIR* dir = opendir((folder_ + sub).c_str())) {
        while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
        closedir(dir);
      }
    return count;
  }
  std::string Log() const { return ReadWholeFile(folder_ + "/dovecot.log") + ReadWholeFile(folder_ + "/dovecot.out"); }
  int plain_port() const { return plain_; }
  int tls_port() const { return tls_; }

 private:
  std::string folder_;
  std::string removable_;
  uid_t mail_uid_ = getuid();
  gid_t mail_gid_ = getgid();
  int plain_ = 0, tls_ = 0;
  std::unique_ptr<tlstest::Child> child_;
};

}  // namespace mailpeer
