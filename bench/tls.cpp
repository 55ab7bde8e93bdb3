// TLS serving on 127.0.0.1 with one RSA-2048 certificate for both sides:
// our HTTPS listener against openssl s_server on the same certificate.
// Handshakes per second by `openssl s_time -new` (no payload) with 1 and 8
// parallel clients; throughput by curl fetching a 64 MiB file over one
// connection (ours: the reply head and the file through SendFile; the
// peer: s_server -WWW). The sides alternate; every fetch is checked whole.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "files/f4file.h"
#include "netbench.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "net/s4tls.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "web/h4treat.h"

extern char** environ;

namespace {

constexpr int64_t kFileBytes = 64LL * 1024 * 1024;
std::string g_file;

bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(uint16_t(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  close(fd);
  return ok;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& dir = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The reply of our listener: the head, then the file from disk.
void answer(socket_ref socket, const char*, int) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(kFileBytes) + "\r\nConnection: keep-alive\r\n\r\n";
  SendData4(head.data(), int64_t(head.size()), socket);
  int file = F4OpenRegular(g_file.c_str(), O_RDONLY);
  if (file >= 0) SendFile(file, 0, kFileBytes, socket);
}

void write_key_pair(const std::string& cert, const std::string& key) {
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400 * 30);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

// `clients` parallel s_time -new runs of 3 s: handshakes per second.
double handshakes(int port, int clients, const std::string& folder) {
  std::vector<pid_t> pids;
  double start = benchratio::Now();
  for (int i = 0; i < clients; i++)
    pids.push_back(spawn({"openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new", "-time", "3"},
                         folder + "/stime" + std::to_string(i) + ".out"));
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  double took = benchratio::Now() - start;
  long total = 0;
  for (int i = 0; i < clients; i++) {
    std::string text = read_file(folder + "/stime" + std::to_string(i) + ".out");
    size_t at = text.find(" connections in ");
    benchratio::Check(at != std::string::npos, "s_time reports: " + text);
    size_t begin = text.rfind('\n', at);
    total += std::atol(text.c_str() + (begin == std::string::npos ? 0 : begin + 1));
  }
  benchratio::Check(total > 0, "handshakes were made");
  return double(total) / took;
}

// curl fetching the file once: seconds; checks the size.
double fetch(int port, const std::string& path, const std::string& folder) {
  std::string out = folder + "/curl.out";
  double start = benchratio::Now();
  pid_t pid = spawn({"curl", "-sk", "--http1.1", "-o", "/dev/null", "-w", "%{size_download}",
                     "https://127.0.0.1:" + std::to_string(port) + path},
                    out);
  int status = 0;
  waitpid(pid, &status, 0);
  double took = benchratio::Now() - start;
  benchratio::Check(std::atoll(read_file(out).c_str()) == kFileBytes, "the whole file arrives: " + read_file(out));
  return took;
}

}  // namespace

int main() {
  if (system("command -v openssl >/dev/null && command -v curl >/dev/null") != 0) {
    std::printf("tls: openssl and curl are needed (scripts/packages.txt)\n");
    return 1;
  }
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  InitThreads();
  SetupGlobals();
  InstallLayerSeams();
  ggp->fastProcessing = 1;
  ggp->cmd.httpThreads = 2;
  char pattern[] = "/tmp/tarno-tls-XXXXXX";
  std::string folder = mkdtemp(pattern);
  std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
  write_key_pair(cert, key);
  g_file = folder + "/big.bin";
  {
    std::ofstream out(g_file, std::ios::binary);
    std::string block(1 << 20, 0);
    for (size_t i = 0; i < block.size(); i++) block[i] = char(i * 131 + 7);
    for (int i = 0; i < 64; i++) out.write(block.data(), std::streamsize(block.size()));
  }
  ggp->cmd.webClientSSLCertFile.copyc(cert.c_str());
  ggp->cmd.webClientSSLPrivKeyFile.copyc(key.c_str());
  SetHttpRequestHandler(answer);
  InitTCP(false);
  benchratio::Check(access(cert.c_str(), R_OK) == 0, "certificate written: " + cert);
  benchratio::Check(CreateSSLServerCTX(), "our key pair loads");
  int ours = netbench::FreePort();
  benchratio::Check(StartListener(ours, s_https), "our listener opens");
  int peer = netbench::FreePort();
  pid_t server = spawn({"openssl", "s_server", "-quiet", "-accept", std::to_string(peer), "-cert", cert, "-key", key,
                        "-WWW"},
                       folder + "/s_server.out", folder);
  benchratio::Check(server > 0, "s_server starts");
  for (int i = 0; i < 250 && !port_answers(peer); i++) usleep(20000);

  benchratio::Table table("TLS on 127.0.0.1, RSA-2048 (time per handshake; time per 64 MiB fetch)");
  table.SetGoal("handshake", 0.8);
  table.SetGoal("fetch", 0.9);
  for (int round = 0; round < benchratio::kRounds; round++) {
    for (int clients : {1, 8}) {
      std::string name = "handshake/" + std::to_string(clients) + "c";
      double a = handshakes(ours, clients, folder);
      double b = handshakes(peer, clients, folder);
      table.AddPair(name, "openssl s_server", 1.0 / a, 1.0 / b);
    }
    double a = fetch(ours, "/big.bin", folder);
    double b = fetch(peer, "/big.bin", folder);
    table.AddPair("fetch/64MiB", "openssl s_server", a, b);
  }
  table.Print();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  ShutDownTCP();
  std::string rm = "rm -rf " + folder;
  (void)!system(rm.c_str());
  return 0;
}
