// SIP peers for the phone's tests, all on 127.0.0.1: a registrar that
// passes calls on, free UDP ports, a silent sound file, and baresip, a
// SIP phone of its own that answers every call.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testenv.h"

extern char** environ;

namespace sippeers {

// Answers every REGISTER with 200 OK, echoing the dialog headers, and
// passes other requests on to the forward port unchanged (the phone sends
// a call's first request through its registrar; the rest of the dialog
// goes between the two ends).
class Registrar {
 public:
  explicit Registrar(int forward = 0) : forward_(forward) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Registrar() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int registers() const { return registers_.load(); }

 private:
  void Run() {
    char buf[8192];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      const std::string msg(buf, size_t(n));
      if (msg.rfind("REGISTER ", 0) != 0) {
        if (forward_ <= 0) continue;
        // Requests go on to the forward port; the answers (sent back here,
        // where the request came from) to the requester.
        sockaddr_in to{};
        if (msg.rfind("SIP/2.0", 0) == 0) {
          to = requester_;
        } else {
          requester_ = from;
          to.sin_family = AF_INET;
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          to.sin_port = htons(uint16_t(forward_));
        }
        (void)sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        continue;
      }
      std::istringstream in(msg);
      std::string line, reply = "SIP/2.0 200 OK\r\n";
      while (std::getline(in, line) && line != "\r" && !line.empty()) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string head = line.substr(0, line.find(':'));
        if (head == "Via" || head == "From" || head == "Call-ID" || head == "CSeq" || head == "Contact")
          reply += line + "\r\n";
        else if (head == "To")
          reply += line + (line.find("tag=") == std::string::npos ? ";tag=r1" : "") + "\r\n";
      }
      reply += "Expires: 3600\r\nContent-Length: 0\r\n\r\n";
      registers_++;
      (void)sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int forward_ = 0;
  sockaddr_in requester_{};
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> registers_{0};
  std::thread thread_;
};

// A fresh HOME for the run: the phone library keeps its own files under
// HOME, in a data folder it needs to find (a peer core made first needs
// it too). Held for the run; the caller deletes it.
inline TempFolder* NewPhoneHome() {
  auto* home = new TempFolder();
  setenv("HOME", home->path().c_str(), 1);
  std::filesystem::create_directories(home->path() + "/.local/share/linphone");
  return home;
}

// A free UDP port on 127.0.0.1: the kernel's choice, given back for sipp
// or a peer core.
inline int FreeUdpPort() {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(probe);
  return port;
}

// A second of silence, 8 kHz mono 16-bit.
inline std::string WriteWav(const std::string& path) {
  const uint32_t samples = 8000, bytes = samples * 2;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(8000), u32(16000),
      u16(2), u16(16), out.write("data", 4), u32(bytes);
  const std::string zeros(bytes, '\0');
  out.write(zeros.data(), std::streamsize(zeros.size()));
  return path;
}

// baresip on 127.0.0.1: its own configuration folder, its SIP port one
// the system gave, its media on 127.0.0.1 only, one account
// of the user that answers every call at once and plays the sound file.
// Besides the UDP port it listens on TCP there and on the next port for
// TLS, which the system may have given to another program meanwhile: a
// start that finds a port taken starts again on another.
class Baresip {
 public:
  Baresip(const std::string& user, const std::string& wav) : user_(user), wav_(wav) {}
  ~Baresip() { Stop(); }
  Baresip(const Baresip&) = delete;
  Baresip& operator=(const Baresip&) = delete;
  static bool Installed() { return std::system("command -v baresip > /dev/null 2>&1") == 0; }
  int port() const { return port_; }
  std::string Output() const { return ReadWholeFile(folder_.file("output.txt")); }
  // Starts it and waits until it is ready; false when it ends first
  // (bounded: a hang, or ports taken at every try).
  bool Ready() {
    for (int attempt = 0; attempt < 10; attempt++) {
      if (!Start()) return false;
      for (int i = 0; pid_ > 0 && i < 2000; i++) {
        if (Output().find("baresip is ready") != std::string::npos) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        usleep(5000);
      }
      const bool taken = Output().find("Address already in use") != std::string::npos;
      Stop();
      if (!taken) return false;
    }
    return false;
  }

 private:
  bool Start() {
    port_ = FreeUdpPort();
    if (port_ <= 0) return false;
    std::ofstream(folder_.file("config"))
        << "sip_listen\t\t127.0.0.1:" << port_ << "\n"
        << "module_path\t\t/usr/lib/baresip/modules\n"
        << "module\t\t\tg711.so\nmodule\t\t\taufile.so\nmodule\t\t\taccount.so\nmodule\t\t\tmenu.so\n"
        << "audio_source\t\taufile," << wav_ << "\n";
    std::ofstream(folder_.file("accounts"))
        << "<sip:" << user_ << "@127.0.0.1>;regint=0;answermode=auto;audio_codecs=PCMU\n";
    std::vector<std::string> args{"baresip", "-f", folder_.path(), "-n", "127.0.0.1"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = folder_.file("output.txt");
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "baresip", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid_ > 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string user_, wav_;
  TempFolder folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace sippeers
