// Runs a test's body on a new thread of the program (one made as the
// program makes its own, with its thread state) and waits for it.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/m4thread.h"
#include "platform/osthread.h"

namespace createdthread {

struct Job {
  std::function<void()> body;
  m4sem_t done;
  pthread_t thread{};
};

inline int RunJob(void* p) {
  auto* job = static_cast<Job*>(p);
  job->body();
  m4sem_post(&job->done);
  return 0;
}

// The job's body has ended within ms (its semaphore): the thread is then
// joined, so that the program's own end of a thread (its crypto state
// released, its memory given back) has run before the test goes on, and a
// test binary ending at once leaves nothing of it behind. A body that did
// not end is left to run (detached). 0 when it ended.
inline int Finish(Job& job, int ms) {
  const int waited = m4sem_wait_ticks(&job.done, ms);
  if (waited == 0) pthread_join(job.thread, nullptr);
  else pthread_detach(job.thread);
  m4sem_free(&job.done);
  return waited;
}

}  // namespace createdthread

inline void OnCreatedThread(const std::function<void()>& body, const char* name = "test thread") {
  createdthread::Job job{body, {}, {}};
  ASSERT_EQ(m4sem_init(&job.done, 0), 0);
  ASSERT_EQ(m4thread_create(&job.thread, createdthread::RunJob, &job, name), 0);
  ASSERT_EQ(createdthread::Finish(job, 20000), 0);
}

// Threads of the program (made as OnCreatedThread's) running side by side:
// each body starts at Start, Wait waits for every one of them.
class CreatedThreads {
 public:
  ~CreatedThreads() { Wait(); }
  void Start(std::function<void()> body, const char* name = "test thread") {
    jobs_.push_back(std::make_unique<createdthread::Job>());
    createdthread::Job& job = *jobs_.back();
    job.body = std::move(body);
    ASSERT_EQ(m4sem_init(&job.done, 0), 0);
    ASSERT_EQ(m4thread_create(&job.thread, createdthread::RunJob, &job, name), 0);
  }
  void Wait() {
    for (auto& job : jobs_) EXPECT_EQ(createdthread::Finish(*job, 60000), 0);
    jobs_.clear();
  }

 private:
  std::vector<std::unique_ptr<createdthread::Job>> jobs_;
};
