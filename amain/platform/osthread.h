// Threads and counting semaphores of the platform layer.
//
// Every thread of the program is started here and enters the core
// through m4_thread_init (m4thread.h), which sets up the thread's
// allocator context and per-thread state before the thread function runs.
// Threads are detached unless their starter asks for a handle to join.
#pragma once

#include <pthread.h>
#include <semaphore.h>

// A thread function: takes its argument, returns an integer.
using m4_thread_fn = int (*)(void*);

// The record handed to the new thread: made with the platform's heap by
// m4thread_create, deleted by m4_thread_init when the function returns.
struct m4_thread_entry {
  m4_thread_fn fn;
  void* arg;
  char name[16];  // shown by the platform's thread tools, cut to 15 bytes
};

// Starts a thread that runs fn(arg) through m4_thread_init: detached when
// handle is null, else joinable, its handle written there (the starter
// joins or detaches it). Returns 0, or the platform's error
// number when the thread could not be started (the entry record is then
// freed and fn never runs).
[[nodiscard]] int m4thread_create(pthread_t* handle, m4_thread_fn fn, void* arg, const char* name);
[[nodiscard]] inline int m4thread_create(m4_thread_fn fn, void* arg, const char* name) {
  return m4thread_create(nullptr, fn, arg, name);
}

// Per-thread set-up of the platform layer on a new thread, and its
// release with the returned token. There is nothing to set up here: the
// token is null.
void* OsInitThread();
void OsDeInitThread(void* token);

// A counting semaphore. Waits with a time-out measure on the monotonic
// clock, so that a change of the time of day neither shortens nor
// lengthens them.
struct m4sem_t {
  sem_t sem;
};

// Creates the semaphore with the initial count; returns 0, or the system
// error number when the count is negative or too large.
int m4sem_init(m4sem_t* s, int count);
// Adds one to the count, waking one waiter.
void m4sem_post(m4sem_t* s);
// Waits without limit until the count can be taken.
void m4sem_wait(m4sem_t* s);
// Waits at most ms milliseconds (0 or less: does not wait); 0 when the
// count was taken, non-zero on time-out.
[[nodiscard]] int m4sem_wait_ticks(m4sem_t* s, int ms);
// Takes the count only when it is available at once; 0 when taken,
// non-zero otherwise.
[[nodiscard]] int m4sem_trywait(m4sem_t* s);
// Releases the semaphore; no thread may be waiting on it.
void m4sem_free(m4sem_t* s);
