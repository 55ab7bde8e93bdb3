// Holds the business-intelligence cube's build on its script thread until
// a test opens the gate: on a small database the build is done at once,
// and a query right after the one that started it could otherwise find
// the cube built already. The build runner is put back when the gate goes.
#pragma once

#include <condition_variable>
#include <mutex>

#include "forms/g4bisums.h"
#include "vm/m4vmhooks.h"

class BIBuildGate {
 public:
  BIBuildGate() {
    std::lock_guard<std::mutex> lock(mutex());
    open() = false;
    runner() = gVmHooks.buildBIRunner;
    gVmHooks.buildBIRunner = Gated;
  }
  ~BIBuildGate() {
    Open();
    (void)WaitBIBuild(60000);
    gVmHooks.buildBIRunner = runner();
  }
  BIBuildGate(const BIBuildGate&) = delete;
  BIBuildGate& operator=(const BIBuildGate&) = delete;

  bool ok() const { return runner() != nullptr; }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex());
    open() = true;
    opened().notify_all();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& opened() {
    static std::condition_variable c;
    return c;
  }
  static bool& open() {
    static bool o = false;
    return o;
  }
  static void (*&runner())(void*) {
    static void (*r)(void*) = nullptr;
    return r;
  }
  static void Gated(void* job) {
    {
      std::unique_lock<std::mutex> lock(mutex());
      opened().wait(lock, [] { return open(); });
    }
    runner()(job);
  }
};
