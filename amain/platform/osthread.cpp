#include "platform/osthread.h"

#include <errno.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "base/m4thread.h"

namespace {

void* thread_start(void* p) {
  auto* entry = static_cast<m4_thread_entry*>(p);
  if (entry->name[0]) pthread_setname_np(pthread_self(), entry->name);
  return reinterpret_cast<void*>(intptr_t(m4_thread_init(entry)));
}

}  // namespace

int m4thread_create(pthread_t* handle, m4_thread_fn fn, void* arg, const char* name) {
  auto* entry = new (std::nothrow) m4_thread_entry{fn, arg, {}};
  if (!entry) return ENOMEM;
  if (name) std::strncpy(entry->name, name, sizeof entry->name - 1);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, handle ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_start, entry);
  pthread_attr_destroy(&attr);
  if (rc == 0 && handle) *handle = thread;
  // The thread never started, so the record is still ours.
  if (rc != 0) delete entry;
  return rc;
}

void* OsInitThread() { return nullptr; }

void OsDeInitThread(void* token) {}

int m4sem_init(m4sem_t* s, int count) {
  if (count < 0) return EINVAL;
  if (sem_init(&s->sem, 0, unsigned(count)) != 0) return errno;
  return 0;
}

void m4sem_post(m4sem_t* s) { sem_post(&s->sem); }

void m4sem_wait(m4sem_t* s) {
  while (sem_wait(&s->sem) != 0 && errno == EINTR) {
  }
}

int m4sem_wait_ticks(m4sem_t* s, int ms) {
  if (ms <= 0) return m4sem_trywait(s);
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += long(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // A signal handler interrupting the wait does not end it: the same
  // deadline is waited for again.
  for (;;) {
    if (sem_clockwait(&s->sem, CLOCK_MONOTONIC, &deadline) == 0) return 0;
    if (errno != EINTR) return errno ? errno : ETIMEDOUT;
  }
}

int m4sem_trywait(m4sem_t* s) {
  for (;;) {
    if (sem_trywait(&s->sem) == 0) return 0;
    if (errno != EINTR) return errno ? errno : EAGAIN;
  }
}

void m4sem_free(m4sem_t* s) { sem_destroy(&s->sem); }
