#include "platform/osthread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/m4thread.h"

namespace {

TEST(OsSemaphore, CountsAndTimesOut) {
  m4sem_t sem;
  ASSERT_EQ(m4sem_init(&sem, 2), 0);
  EXPECT_EQ(m4sem_trywait(&sem), 0);
  EXPECT_EQ(m4sem_wait_ticks(&sem, 0), 0);  // 0 ms: as trywait
  EXPECT_NE(m4sem_trywait(&sem), 0);
  EXPECT_NE(m4sem_wait_ticks(&sem, 0), 0);
  EXPECT_NE(m4sem_wait_ticks(&sem, -5), 0);
  EXPECT_NE(m4sem_wait_ticks(&sem, 20), 0);  // times out
  m4sem_post(&sem);
  m4sem_wait(&sem);
  m4sem_post(&sem);
  EXPECT_EQ(m4sem_wait_ticks(&sem, 1500), 0);
  m4sem_free(&sem);
  m4sem_t bad;
  EXPECT_EQ(m4sem_init(&bad, -1), EINVAL);
}

struct Ping {
  m4sem_t request;
  m4sem_t reply;
  int thread_id = -2;
  bool main = true;
  std::string name;
  pthread_t self{};
};

int Answer(void* p) {
  auto* ping = static_cast<Ping*>(p);
  // A long wait that the poster ends at once.
  if (m4sem_wait_ticks(&ping->request, 30000) != 0) return 1;
  ping->thread_id = GetThreadID();
  ping->main = ThisIsMainThread();
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  ping->name = name;
  ping->self = pthread_self();
  m4sem_post(&ping->reply);
  return 0;
}

TEST(OsThread, CreatedThreadRunsThroughTheCoreEntry) {
  Ping ping;
  ASSERT_EQ(m4sem_init(&ping.request, 0), 0);
  ASSERT_EQ(m4sem_init(&ping.reply, 0), 0);
  pthread_t handle{};
  ASSERT_EQ(m4thread_create(&handle, Answer, &ping, "service request handler"), 0);
  m4sem_post(&ping.request);
  ASSERT_EQ(m4sem_wait_ticks(&ping.reply, 30000), 0);
  EXPECT_GT(ping.thread_id, 0);  // an allocator context of its own
  EXPECT_FALSE(ping.main);
  EXPECT_EQ(ping.name, "service request");  // the platform keeps 15 bytes
  EXPECT_FALSE(pthread_equal(ping.self, pthread_self()));
  m4sem_free(&ping.request);
  m4sem_free(&ping.reply);
}

}  // namespace
