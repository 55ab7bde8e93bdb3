#include "platform/osmainthread.h"

#include <pthread.h>

#include <deque>

#include "base/m4thread.h"
#include "platform/osrunloop.h"
#include "platform/osthread.h"

namespace {

struct Call {
  OSMainCall fn;
  void* arg;
  m4sem_t* done;  // posted after the call ran; null: nobody waits
};

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
std::deque<Call> g_queue;  // guarded by g_mutex

struct Delayed {
  OSMainCall fn;
  void* arg;
};

void run_delayed(OSTimer* timer, void* userInfo) {
  auto* d = static_cast<Delayed*>(userInfo);
  Delayed copy = *d;
  delete d;
  OSTimerInvalidate(timer);
  copy.fn(copy.arg);
}

}  // namespace

void OSPerformOnMainThread(OSMainCall fn, void* arg, bool waitUntilDone) {
  if (waitUntilDone && IsMainThread()) {
    fn(arg);
    return;
  }
  m4sem_t done;
  if (waitUntilDone) {
    // A new semaphore with count 0 cannot fail.
    (void)m4sem_init(&done, 0);
  }
  pthread_mutex_lock(&g_mutex);
  g_queue.push_back(Call{fn, arg, waitUntilDone ? &done : nullptr});
  pthread_mutex_unlock(&g_mutex);
  OSRunLoopWake();
  if (waitUntilDone) {
    m4sem_wait(&done);
    m4sem_free(&done);
  }
}

void OSPerformManyOnMainThread(OSMainCall fn, void* const* args, int n) {
  if (n <= 0) return;
  pthread_mutex_lock(&g_mutex);
  for (int i = 0; i < n; i++) g_queue.push_back(Call{fn, args[i], nullptr});
  pthread_mutex_unlock(&g_mutex);
  if (!IsMainThread()) OSRunLoopWake();
}

void OSPerformAfterDelay(OSMainCall fn, void* arg, double seconds) {
  OSTimerAdd(seconds, false, run_delayed, new Delayed{fn, arg}, kOSModeDefault);
}

bool OSRunMainThreadCalls() {
  // Only the calls queued before this point: a call that queues another
  // does not keep this loop going for ever.
  pthread_mutex_lock(&g_mutex);
  size_t count = g_queue.size();
  pthread_mutex_unlock(&g_mutex);
  for (size_t i = 0; i < count; i++) {
    pthread_mutex_lock(&g_mutex);
    if (g_queue.empty()) {
      pthread_mutex_unlock(&g_mutex);
      break;
    }
    Call call = g_queue.front();
    g_queue.pop_front();
    pthread_mutex_unlock(&g_mutex);
    call.fn(call.arg);
    if (call.done) m4sem_post(call.done);
  }
  return count > 0;
}

int OSPendingMainThreadCalls() {
  pthread_mutex_lock(&g_mutex);
  int count = int(g_queue.size());
  pthread_mutex_unlock(&g_mutex);
  return count;
}
