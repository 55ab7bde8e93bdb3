// The service-request queue and its worker thread (see the header).
#include "mail/n4svcqueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/osthread.h"
#include "base/m4thread.h"
#include "net/s4workq.h"
#include "startup/m4idle.h"
#include "vm/m4svccall.h"

namespace {

// Never destroyed: the worker waits on them until the process ends, and
// destroying a condition variable with a waiter blocks the exit.
std::mutex& g_svcMutex = *new std::mutex;
std::condition_variable& g_svcWake = *new std::condition_variable;
std::deque<service_request*>& serviceRequestQueue = *new std::deque<service_request*>;  // GUARDED_BY(g_svcMutex)
std::deque<service_request*>& serviceResultQueue = *new std::deque<service_request*>;     // GUARDED_BY(g_svcMutex)
int g_svcBusy = 0;                          // GUARDED_BY(g_svcMutex)
bool g_svcStarted = false;                  // GUARDED_BY(g_svcMutex)

int SvcPollTask(idle_task*) {
  while (PollServiceRequests()) {
  }
  return -1;  // periodic: rescheduled
}

int ServiceRequestThread(void*) {
  InitThisThread(false);
  for (;;) {
    service_request* r = nullptr;
    {
      std::unique_lock<std::mutex> lock(g_svcMutex);
      g_svcWake.wait(lock, [] { return !serviceRequestQueue.empty(); });
    }
    // Enough free sockets for the call and the database in safe mode.
    (void)WaitForWebWorkRoom();
    {
      std::lock_guard<std::mutex> lock(g_svcMutex);
      r = serviceRequestQueue.front();
      serviceRequestQueue.pop_front();
    }
    DoServiceRequest(r);
    std::lock_guard<std::mutex> lock(g_svcMutex);
    serviceResultQueue.push_back(r);
    g_svcBusy--;
  }
  return 0;
}

}  // namespace

void QueueServiceRequest(service_request* request) {
  if (!request) return;
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(g_svcMutex);
    serviceRequestQueue.push_back(request);
    g_svcBusy++;
    if (!g_svcStarted) start = g_svcStarted = true;
  }
  if (start && m4thread_create(ServiceRequestThread, nullptr, "service request handler") != 0) {
    // No worker: the request fails on the spot and is finished as usual.
    std::lock_guard<std::mutex> lock(g_svcMutex);
    g_svcStarted = false;
    serviceRequestQueue.pop_back();
    request->status = 1;
    serviceResultQueue.push_back(request);
    g_svcBusy--;
  }
  g_svcWake.notify_one();
  if (ThisIsMainThread() && !TaskExists("POLLSR")) {
    SetIdleTaskAction(kTaskPollServiceRequests, SvcPollTask);
    AddPeriodicBuiltInTask(kTaskPollServiceRequests, 1, "POLLSR", "Poll Service Requests");
  }
}

service_request* GetNextSR_Done() {
  std::lock_guard<std::mutex> lock(g_svcMutex);
  if (serviceResultQueue.empty()) return nullptr;
  service_request* r = serviceResultQueue.front();
  serviceResultQueue.pop_front();
  return r;
}

int PendingServiceRequests() {
  std::lock_guard<std::mutex> lock(g_svcMutex);
  return g_svcBusy;
}
