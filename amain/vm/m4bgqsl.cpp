// The background-script gate and the process list (see the header).
#include "vm/m4bgqsl.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>

#include "base/hstring.h"
#include "files/f4log.h"

namespace {

// Gate: the flag and the count under one mutex; the condition variable
// wakes waiting jobs at ResumeBGQsl and a pausing thread when the count
// reaches 0.
std::mutex g_gateMutex;
std::condition_variable g_gateChanged;
bool g_paused = false;     // GUARDED_BY(g_gateMutex)
int g_running = 0;         // GUARDED_BY(g_gateMutex)
thread_local int t_counted = 0;  // this thread's jobs between Start and Finish

void assert_gate_state() {
  // REQUIRES: g_gateMutex held.
  if (g_running < 0) g_running = 0;
}

struct Process {
  int32_t id;
  std::string description;
};
std::mutex g_listMutex;
// Never destroyed: a script thread may still end its job and take it off
// the list while the program's static objects are being destroyed at exit.
std::list<Process>& g_processes = *new std::list<Process>;  // GUARDED_BY(g_listMutex), newest first
int32_t g_nextId = 0;            // GUARDED_BY(g_listMutex)

}  // namespace

void StartBGQslOnThread() {
  std::unique_lock<std::mutex> lock(g_gateMutex);
  g_gateChanged.wait(lock, [] { return !g_paused; });
  g_running++;
  t_counted++;
}

void FinishBGQslOnThread() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  if (t_counted > 0) t_counted--;
  g_running--;
  assert_gate_state();
  g_gateChanged.notify_all();
}

void PauseBGQsl() {
  std::unique_lock<std::mutex> lock(g_gateMutex);
  g_paused = true;
  // A job of this very thread cannot end while it waits here.
  const int own = t_counted;
  g_gateChanged.wait(lock, [own] { return g_running <= own; });
}

void ResumeBGQsl() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  g_paused = false;
  g_gateChanged.notify_all();
}

bool BGQslPaused() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  return g_paused;
}

int RunningBGQslCount() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  return g_running;
}

bool SuspendBGQslCount() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  if (t_counted <= 0) return false;
  t_counted--;
  g_running--;
  assert_gate_state();
  g_gateChanged.notify_all();
  return true;
}

void ResumeBGQslCount(bool wasCounted) {
  if (!wasCounted) return;
  std::lock_guard<std::mutex> lock(g_gateMutex);
  g_running++;
  t_counted++;
}

int32_t AddProcessToList(const hstring& name) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  const int32_t id = g_nextId++;
  g_processes.push_front(Process{id, std::string(name.data() ? name.data() : "", size_t(name.length()))});
  return id;
}

void RemoveProcessFromList(int32_t id) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  g_processes.remove_if([id](const Process& p) { return p.id == id; });
}

void DumpProcessList(hstring& out) {
  const int running = RunningBGQslCount();
  std::lock_guard<std::mutex> lock(g_listMutex);
  std::string line = "bg qsl running is " + std::to_string(running);
  LogCText(line.c_str(), kVerbDebug, nullptr);
  LogCText("-- process list start --", kVerbDebug, nullptr);
  for (const Process& p : g_processes) {
    line = "process id: " + std::to_string(p.id) + " type " + p.description;
    LogCText(line.c_str(), kVerbDebug, nullptr);
    out.catc(p.description.c_str());
    out.catc("\n");
  }
  LogCText("-- process list end --", kVerbDebug, nullptr);
}
