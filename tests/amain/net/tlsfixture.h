// Certificates made for a test (a CA, server certificates for localhost
// and 127.0.0.1, one for a wrong name, an expired one, a self-signed one)
// and peer programs run as child processes (openssl s_server, curl).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netfixture.h"
#include "testenv.h"

namespace tlstest {

// A key and certificate pair written as PEM files.
struct Pem {
  std::string cert;
  std::string key;
};

inline void write_key(EVP_PKEY* key, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

inline void write_cert(X509* cert, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

// A certificate for key, signed by issuer (itself when null); names a
// subjectAltName text ("DNS:localhost,IP:127.0.0.1"); valid from
// from_days to to_days around now.
inline X509* make_cert(EVP_PKEY* key, const char* cn, const char* names, X509* issuer, EVP_PKEY* issuer_key,
                       long from_days, long to_days, bool ca) {
  static long serial = 1000;
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), to_days * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (names) add(NID_subject_alt_name, names);
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// The certificates of a test, in a folder that lives as long as the value.
class Certificates {
 public:
  explicit Certificates(bool rsa = false) {
    EVP_PKEY* ca_key = new_key(rsa);
    X509* ca = make_cert(ca_key, "Tarno Test CA", nullptr, nullptr, nullptr, -1, 365, true);
    ca_pem = dir_.file("ca.pem");
    write_cert(ca, ca_pem);
    good = issue("good", "localhost", "DNS:localhost,IP:127.0.0.1", ca, ca_key, -1, 30, rsa);
    wrong_name = issue("wrong", "wrong.example", "DNS:wrong.example", ca, ca_key, -1, 30, rsa);
    expired = issue("expired", "localhost", "DNS:localhost,IP:127.0.0.1", ca, ca_key, -30, -1, rsa);
    self_signed = issue("self", "localhost", "DNS:localhost,IP:127.0.0.1", nullptr, nullptr, -1, 30, rsa);
    X509_free(ca);
    EVP_PKEY_free(ca_key);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  std::string ca_pem;
  Pem good, wrong_name, expired, self_signed;

 private:
  static EVP_PKEY* new_key(bool rsa) { return rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"); }
  Pem issue(const std::string& stem, const char* cn, const char* names, X509* ca, EVP_PKEY* ca_key, long from,
            long to, bool rsa) {
    EVP_PKEY* key = new_key(rsa);
    X509* cert = make_cert(key, cn, names, ca, ca_key, from, to, false);
    Pem pem{dir_.file(stem + ".pem"), dir_.file(stem + ".key")};
    write_cert(cert, pem.cert);
    write_key(key, pem.key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return pem;
  }
  TempFolder dir_;
};

// A child program with its output sent to a file (or dropped); killed and
// reaped when the value goes out of scope.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::string& output = "/dev/null",
                 bool stdin_null = false) {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      if (stdin_null) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
      } else {
        // A pipe nobody writes: programs that read their input wait.
        int fds[2];
        if (pipe(fds) == 0) dup2(fds[0], 0);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && status_ == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The process id, -1 when the fork failed.
  pid_t pid() const { return pid_; }
  // The exit status, or -2 when it did not end within ms.
  int Wait(int ms) {
    int64_t end = nettest::now_ms() + ms;
    while (status_ == -1) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        break;
      }
      if (nettest::now_ms() >= end) return -2;
      usleep(5000);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Waits until something accepts on the port of 127.0.0.1.
inline bool wait_port(int port, int ms) {
  int64_t end = nettest::now_ms() + ms;
  while (nettest::now_ms() < end) {
    int fd = nettest::connect_to(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    usleep(20000);
  }
  return false;
}

// Whether the process holds a listening TCP socket on the port (of any
// local address, IPv4 or IPv6): the socket inodes among its descriptors
// against the listening rows of its network tables.
inline bool listens_on(pid_t pid, int port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  if (DIR* dir = opendir((proc + "/fd").c_str())) {
    while (dirent* e = readdir(dir)) {
      char target[64];
      ssize_t n = readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 9 || std::strncmp(target, "socket:[", 8) != 0) continue;
      inodes.insert(std::string(target + 8, size_t(n - 9)));
    }
    closedir(dir);
  }
  if (inodes.empty()) return false;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(proc + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && inodes.count(inode)) return true;
    }
  }
  return false;
}

// Whether the process runs the program named (its command name): a
// forked child holds its parent's descriptors until it runs the program.
inline bool runs_program(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm == name;
}

// openssl s_server on a free port with the pair; -www answers every
// request with a status page. The port is only bound by the child, so
// another program may take it first: a child that ends before it listens
// is started again on a fresh port, a few times. ok() is true when the
// child is alive and listens on port(). first_port is the port tried
// first (0: a free one).
class SServer {
 public:
  explicit SServer(const Pem& pem, const std::string& mode = "-www", const std::string& output = "/dev/null",
                   int first_port = 0) {
    for (int attempt = 0; attempt < 5 && !ok_; attempt++) {
      port_ = attempt == 0 && first_port > 0 ? first_port : nettest::free_port();
      child_ = std::make_unique<Child>(args(pem, mode, port_), output);
      const int64_t end = nettest::now_ms() + 10000;
      while (!ok_ && child_->pid() > 0 && child_->Wait(0) == -2 && nettest::now_ms() < end) {
        ok_ = runs_program(child_->pid(), "openssl") && listens_on(child_->pid(), port_);
        if (!ok_) usleep(10000);
      }
      // Alive but not listening in time is a fault of its own, not a taken port.
      if (!ok_ && child_->pid() > 0 && child_->Wait(0) == -2) break;
    }
  }
  int port() const { return port_; }
  bool ok() const { return ok_ && child_->Wait(0) == -2; }

 private:
  static std::vector<std::string> args(const Pem& pem, const std::string& mode, int port) {
    std::vector<std::string> a = {"openssl", "s_server", "-quiet", "-accept", std::to_string(port),
                                  "-cert", pem.cert, "-key", pem.key};
    if (!mode.empty()) a.push_back(mode);
    return a;
  }
  int port_ = -1;
  std::unique_ptr<Child> child_;
  bool ok_ = false;
};

}  // namespace tlstest
