// Two linked raw pseudo-terminals made by socat, for the serial-port tests;
// the socat process is stopped when the value goes out of scope. Not ready
// when socat is not installed or made no pair in two seconds.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

class PtyPair {
 public:
  PtyPair(const std::string& a, const std::string& b) {
    if (access("/usr/bin/socat", X_OK) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const std::string left = "pty,raw,echo=0,link=" + a;
      const std::string right = "pty,raw,echo=0,link=" + b;
      execl("/usr/bin/socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200; i++) {
      struct stat st;
      if (stat(a.c_str(), &st) == 0 && stat(b.c_str(), &st) == 0) {
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PtyPair() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};
