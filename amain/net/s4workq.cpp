#include "net/s4workq.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "net/s4message.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4stamp.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "files/f4log.h"
#include "net/s4httpconns.h"
#include "net/s4httpin.h"
#include "net/s4poll.h"
#include "net/s4recv.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4streams.h"
#include "records/m4reopen.h"
#include "vm/m4bgqsl.h"
#include "wire/c4wireenv.h"
#include "net/s4nethooks.h"

namespace {

// An entry that tells a worker thread to end.
constexpr socket_ref kStopEntry = -2;

MTMessageQueue* g_http_queue = nullptr;
int g_http_threads = 0;        // started
int g_http_running = 0;        // not yet ended; under g_http_mutex
std::vector<pthread_t> g_http_handles;  // the started threads, to be joined; under g_http_mutex
pthread_mutex_t g_http_mutex = PTHREAD_MUTEX_INITIALIZER;

MTMessageQueue* scriptJobQueue = nullptr;
int g_qsl_threads = 0;  // started; under g_qsl_mutex
int g_qsl_running = 0;  // not yet ended; under g_qsl_mutex
std::vector<pthread_t> g_qsl_handles;  // the started threads, to be joined; under g_qsl_mutex
QslJobRunner g_qsl_runner = nullptr;
// The list-rows jobs (kind 18) run by the server layer's own runner.
QslJobRunner g_list_rows_runner = nullptr;
pthread_mutex_t g_qsl_mutex = PTHREAD_MUTEX_INITIALIZER;

m4msghdr* new_header(void* data, kTxMessageType kind, socket_ref socket) {
  auto* message = static_cast<m4msghdr*>(m4malloc(int(sizeof(m4msghdr))));
  std::memset(message, 0, sizeof *message);
  message->type = kind;
  message->socket = socket;
  message->data = data;
  return message;
}

// Requests this thread queued to the HTTP threads under the server mutex
// whose wake is still due.
thread_local int t_http_posts_owed = 0;

// The requests the main thread serves itself (SetHttpMainThreadRequests).
std::atomic<HttpMainThreadTest> g_main_test{nullptr};
kTxMessageType g_main_kind = msg_none;
// Requests the main thread's listener kept for its own queue while it held
// the server mutex: queued once it lets go of it.
struct OwedMainRequest {
  void* block;
  socket_ref socket;
};
thread_local std::vector<OwedMainRequest> t_main_owed;

// The request in a block of its own for the main thread's queue: the
// mark, its bytes and a NUL; null when there is no room.
void* main_request_block(const void* request, int size) {
  auto* block = static_cast<char*>(m4malloc(int(sizeof kHttpRawRequestMark) + size + 1));
  if (!block) return nullptr;
  std::memcpy(block, &kHttpRawRequestMark, sizeof kHttpRawRequestMark);
  std::memcpy(block + sizeof kHttpRawRequestMark, request, size_t(size));
  block[sizeof kHttpRawRequestMark + size_t(size)] = 0;
  return block;
}

// A thread that has just answered a request looks for the next one for a
// short while before it sleeps: a keep-alive client sends its next request
// as soon as it has the answer, and the wake-up of a sleeping thread cost
// more than the serving of a small request. On one processor the looking
// would only keep the reading thread from the processor.
constexpr int64_t kHttpNextRequestSpinNs = 200000;

// The next work of an HTTP thread: a queued request (entry), or an event
// of the HTTP threads' own set of connections (conn).
struct HttpWork {
  MTMQEntry* entry = nullptr;
  HttpConnEvent conn;
};

// The HTTP threads that look at the queue and the set in a loop just now
// (after a request): a post wakes no sleeping thread meanwhile.
std::atomic<int> g_http_spinning{0};

// Idle HTTP threads are kept off the set while another thread looks at it
// (or has just taken work and will look again once it has answered): a
// thread blocked on the set is woken by every event of it, even one that
// the looking thread then takes, and sleeps again, a spare wake-up per
// request. Such a thread waits on the bench instead, for at most
// kHttpHandOffMs while another thread is awake: once no thread has looked
// at the set or taken work for that long (a slow page), it goes to the
// set itself, so a slow page holds no other connection up for longer.
// With a thread at the set, or every other thread asleep, the bench has
// no bound: the thread that leaves the set wakes one from it.
constexpr int kHttpHandOffMs = 1;
constexpr int64_t kHttpHandOffNs = int64_t(kHttpHandOffMs) * 1000000;
// The longest bound of the wait at the set while another thread is awake.
constexpr int kHttpSetBoundMaxMs = 64;

std::atomic<int> g_http_at_set{0};  // blocked in the set's wait
std::atomic<int> g_http_awake{0};   // started and in no wait (serving or looking)
std::atomic<int64_t> g_http_taken_ns{0};  // when a thread last took work (steady clock)
std::atomic<int> g_http_bench_deep{0};    // on the bench without a bound
// (Plain pthread objects: nothing to destroy at exit while a thread waits.)
pthread_mutex_t g_http_bench_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_http_bench_cv = PTHREAD_COND_INITIALIZER;
uint64_t g_http_bench_round = 0;  // under g_http_bench_mutex; a wake of the deep bench

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The thread found work: the others keep off the set for the hand-off's
// bound (it looks again once it has answered).
void http_work_taken() { g_http_taken_ns.store(steady_ns(), std::memory_order_relaxed); }

// A thread left the set's wait: one of the deep bench goes on (it decides
// again where to wait).
void wake_http_bench() {
  if (g_http_bench_deep.load() == 0) return;
  pthread_mutex_lock(&g_http_bench_mutex);
  g_http_bench_round++;
  pthread_mutex_unlock(&g_http_bench_mutex);
  pthread_cond_signal(&g_http_bench_cv);
}

// The one thread on the bench that waits with the hand-off's bound (the
// others wait without one): a wake each bound for one thread, however
// many are idle. Under g_http_bench_mutex.
bool g_http_deputy = false;

// Waits on the bench: for the hand-off's bound while another thread is
// awake and none waits at the set (one thread at a time), else until a
// thread leaves the set's wait or the bench's bounded waiter takes work.
// With a thread at the set a slow page wakes nobody on the bench.
void http_bench_wait() {
  pthread_mutex_lock(&g_http_bench_mutex);
  g_http_awake.fetch_sub(1);
  if (g_http_awake.load() > 0 && !g_http_deputy && g_http_at_set.load() == 0) {
    g_http_deputy = true;
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += kHttpHandOffNs;
    if (until.tv_nsec >= 1000000000) {
      until.tv_sec++;
      until.tv_nsec -= 1000000000;
    }
    pthread_cond_clockwait(&g_http_bench_cv, &g_http_bench_mutex, CLOCK_MONOTONIC, &until);
    g_http_deputy = false;
  } else {
    // (Counted before the check: a thread leaving the set meanwhile sees
    // the count and wakes this one.)
    g_http_bench_deep.fetch_add(1);
    if (g_http_deputy || g_http_at_set.load() > 0) {
      const uint64_t round = g_http_bench_round;
      while (g_http_bench_round == round) pthread_cond_wait(&g_http_bench_cv, &g_http_bench_mutex);
    }
    g_http_bench_deep.fetch_sub(1);
  }
  g_http_awake.fetch_add(1);
  pthread_mutex_unlock(&g_http_bench_mutex);
}

// The thread takes work after the bench or the set: with no thread at the
// set, one from the bench goes on, since nobody may be left to look at
// the set (a connection's next request, the queue's wake) while the
// threads that took work serve it. A thread at the set sees those itself.
void http_work_taken_from_bench() {
  http_work_taken();
  if (g_http_at_set.load() == 0) wake_http_bench();
}

// Takes a queued entry; one taken passes the wake on while more wait (one
// wake may stand for several posts, or none was given to a looker).
MTMQEntry* take_http_entry() {
  MTMQEntry* entry = g_http_queue->Dequeue(false);
  if (entry && g_http_queue->HasEntries()) g_http_queue->PassWake();
  return entry;
}

HttpWork next_http_work(bool after_request) {
  static const bool several = std::thread::hardware_concurrency() > 1;
  HttpWork work;
  if (after_request && several) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kHttpNextRequestSpinNs);
    g_http_spinning.fetch_add(1);
    bool found = false;
    do {
      if ((work.entry = take_http_entry())) {
        found = true;
        break;
      }
      if (WaitHttpConnSet(0, &work.conn) && !work.conn.queue) {
        found = true;
        break;
      }
      // A thread runnable on this core (the client, another server
      // thread) goes first: the look goes on only where the core is
      // otherwise idle.
      sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    if (found) http_work_taken();
    g_http_spinning.fetch_sub(1);
    if (found) {
      // A request posted while this thread looked may have left out its
      // signal: another thread takes it.
      if (!work.entry && g_http_queue->HasEntries()) g_http_queue->PassWake();
      return work;
    }
  }
  for (;;) {
    // (After the looking ended: a post meanwhile may have left out its
    // signal.)
    if ((work.entry = take_http_entry())) {
      http_work_taken_from_bench();
      return work;
    }
    // Nothing to do yet: what the thread read holds no sectors meanwhile.
    D4ThreadLeaveView();
    // Another thread awake besides this one: it serves, or looks at the set.
    const bool others = g_http_awake.load() > 1;
    if (several && (g_http_spinning.load() > 0 || g_http_at_set.load() > 0 ||
                    (others && steady_ns() - g_http_taken_ns.load(std::memory_order_relaxed) < kHttpHandOffNs))) {
      http_bench_wait();
      // One look at the set from the bench: more connections may wait
      // than the thread that looks at it takes.
      if (WaitHttpConnSet(0, &work.conn) && !work.conn.queue) {
        http_work_taken_from_bench();
        return work;
      }
      continue;
    }
    // Bounded while another thread is awake: once it looks at the set
    // again this one goes back to the bench.
    g_http_awake.fetch_sub(1);
    g_http_at_set.fetch_add(1);
    // The bound grows while nothing comes (a slow page, a long download):
    // the thread looks for a looking thread less often, not a thousand
    // times a second for the page's length.
    bool got = false;
    for (int bound = kHttpHandOffMs;;) {
      got = WaitHttpConnSet(several && g_http_awake.load() > 0 ? bound : -1, &work.conn);
      if (got || g_http_spinning.load() > 0) break;
      if (bound < kHttpSetBoundMaxMs) bound *= 2;
    }
    g_http_at_set.fetch_sub(1);
    g_http_awake.fetch_add(1);
    wake_http_bench();
    if (got && !work.conn.queue) {
      http_work_taken();
      return work;
    }
  }
}

// Serves a request of the slot and every further one the slot holds or
// the thread reads from it meanwhile. started: the request was started on
// this thread already (ReadParkedHttpConn); a queued one starts here.
void serve_http(void* request, socket_ref socket, bool started) {
  if (!started) {
    uint32_t life = 0;
    {
      ServerLock lock;
      m4socket* s = Slot(socket);
      if (s && (s->use == s_http || s->use == s_https)) s->kind_data[0] = kHttpStageThreadStart;
      if (s) life = s->life;
    }
    BeginThreadHttpRequest(socket, life);
  }
  while (request) {
    TimingData timing{};
    unsigned char flag = 0;
    int size = m4blocksize(request);
    gNetHooks.treatHttpMessage(nullptr, socket, static_cast<char*>(request), size > 0 ? size - 1 : 0, &timing, &flag);
    m4free(request);
    // (Its next is started by EndThreadHttpRequest.)
    request = EndThreadHttpRequest();
  }
}

// The HTTP threads keep the priority of the thread that reads their
// requests: a request is answered while its client waits, and at the
// lowest priority a busy machine left each one waiting for the scheduler
// at every hand-off.
int http_thread(void*) {
  // A database thread: the web server serves reads on it with its own view.
  InitThisThread(true);
  g_http_awake.fetch_add(1);
  LogCText("http thread ready to accept requests", kVerbDebug, nullptr);
  int64_t cleanup = kNoStamp;
  bool served = false;
  for (;;) {
    mm_thread_cleanup(cleanup);
    HttpWork work = next_http_work(served);
    served = false;
    if (MTMQEntry* entry = work.entry) {
      if (entry->socket == kStopEntry) {
        delete entry;
        break;
      }
      void* request = entry->data;
      const socket_ref socket = entry->socket;
      delete entry;
      if (request) {
        serve_http(request, socket, false);
        served = true;
      }
    } else {
      socket_ref slot = -1;
      if (void* request = ReadParkedHttpConn(work.conn, &slot)) {
        serve_http(request, slot, true);
        served = true;
      }
    }
    if (gbasep && (gbasep->quitState != 0 || gbasep->restartRequest != 0)) break;
  }
  g_http_awake.fetch_sub(1);
  wake_http_bench();
  UnInitThisThread();
  pthread_mutex_lock(&g_http_mutex);
  g_http_running--;
  pthread_mutex_unlock(&g_http_mutex);
  return 0;
}

QslJobDescriber g_qsl_describer = nullptr;

// What a job is, as the process list shows it: the kind's name, or its
// number; the describer adds the job's own part (the user it runs for).
void describe_job(void* job, kTxMessageType kind, hstring& description) {
  switch (int(kind)) {
    case msg_doc_to_thread: description.copyc("document"); break;
    case kQslJobListRows: description.copyc("list rows async"); break;
    case msg_reset_dbcache: description.copyc("reset dbcache"); break;
    case build_bi: description.copyc("build bi"); break;
    case kQslJobThreadedCall: description.copyc("threaded qsl from client "); break;
    case kQslJobCleanBackupFolder: description.copyc("clean backup folder"); break;
    default: description.catlong(int(kind)); break;
  }
  QslJobDescriber describer = __atomic_load_n(&g_qsl_describer, __ATOMIC_ACQUIRE);
  if (describer) describer(job, kind, description);
}

void run_qsl_job(void* job, kTxMessageType kind) {
  if (kind == msg_reset_dbcache) {
    // The database file is being reopened: this thread's part of it.
    ReopenDatabaseInThread();
    return;
  }
  QslJobRunner runner = __atomic_load_n(&g_qsl_runner, __ATOMIC_ACQUIRE);
  if (int(kind) == kQslJobListRows) runner = __atomic_load_n(&g_list_rows_runner, __ATOMIC_ACQUIRE);
  if (runner) {
    runner(job, kind);
  } else {
    m4free(job);
  }
}

}  // namespace

// One job per cycle: wait for it, then for the background-script gate (a
// job taken while scripts are paused waits until they are resumed), show
// it in the process list while it runs, and give back the memory other
// threads freed. A wake-up entry (the null event) carries no job: it is
// not listed, and the thread waits a little before it takes the next one.
int qsl_thread(void*) {
  set_thread_prio_low();
  InitThisThread(true);
  int64_t cleanup = kNoStamp;
  for (;;) {
    MTMQEntry* entry = scriptJobQueue->Dequeue(true);
    if (!entry) continue;
    if (entry->socket == kStopEntry) {
      delete entry;
      break;
    }
    void* job = entry->data;
    const kTxMessageType kind = entry->kind;
    delete entry;
    StartBGQslOnThread();
    if (kind == msg_nullevent) {
      FinishBGQslOnThread();
      M4USleep(kQslWakeUpPauseUs, false);
      continue;
    }
    hstring description;
    describe_job(job, kind, description);
    const int32_t process = AddProcessToList(description);
    run_qsl_job(job, kind);
    RemoveProcessFromList(process);
    FinishBGQslOnThread();
    mm_thread_cleanup(cleanup);
  }
  UnInitThisThread();
  pthread_mutex_lock(&g_qsl_mutex);
  g_qsl_running--;
  pthread_mutex_unlock(&g_qsl_mutex);
  return 0;
}

int WaitForWebWorkRoom(int pause_ms) {
  int pauses = 0;
  for (;;) {
    if (gbasep && gbasep->quitState != 0) return pauses;
    if (!Slot(0)) {  // no socket table yet
      M4USleep(10000, false);
      continue;
    }
    if (FreeSockets() <= kWebWorkFreeSocketFloor) {
      LogCText("insufficient free sockets for running web requests at the moment", kVerbVerbose, nullptr);
      pauses++;
      M4USleep(pause_ms * 1000, false);
      continue;
    }
    if (D4E().transactionMode != kTransactionModeSafe) {
      M4USleep(100000, false);
      continue;
    }
    return pauses;
  }
}

MTMessageQueue::MTMessageQueue() { m4sem_init(&sem_, 0); }

MTMessageQueue::~MTMessageQueue() {
  while (MTMQEntry* entry = Dequeue(false)) delete entry;
  m4sem_free(&sem_);
}

void MTMessageQueue::Enqueue(MTMQEntry* entry) {
  pthread_mutex_lock(&mutex_);
  if (entry->kind == msg_nullevent && head_) {
    pthread_mutex_unlock(&mutex_);
    delete entry;
    return;
  }
  AppendLocked(entry);
  pthread_mutex_unlock(&mutex_);
  m4sem_post(&sem_);
  Signal();
}

void MTMessageQueue::Signal() {
  if (lookers_ && lookers_->load() > 0) return;
  PassWake();
}

void MTMessageQueue::PassWake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

bool MTMessageQueue::HasEntries() {
  pthread_mutex_lock(&mutex_);
  const bool any = head_ != nullptr;
  pthread_mutex_unlock(&mutex_);
  return any;
}

void MTMessageQueue::EnqueueUnposted(MTMQEntry* entry) {
  pthread_mutex_lock(&mutex_);
  AppendLocked(entry);
  pthread_mutex_unlock(&mutex_);
}

void MTMessageQueue::AppendLocked(MTMQEntry* entry) {
  entry->next = nullptr;
  if (tail_) {
    tail_->next = entry;
  } else {
    head_ = entry;
  }
  tail_ = entry;
}

void MTMessageQueue::Post() {
  m4sem_post(&sem_);
  Signal();
}

MTMQEntry* MTMessageQueue::Dequeue(bool wait) {
  if (m4sem_trywait(&sem_) != 0) {
    if (!wait) return nullptr;
    // Nothing to do yet: what the thread read holds no sectors meanwhile.
    D4ThreadLeaveView();
    m4sem_wait(&sem_);
  }
  pthread_mutex_lock(&mutex_);
  MTMQEntry* entry = head_;
  if (entry) {
    head_ = entry->next;
    if (!head_) tail_ = nullptr;
    entry->next = nullptr;
  }
  pthread_mutex_unlock(&mutex_);
  return entry;
}

MTMQEntry* MTMessageQueue::DequeueFor(int ms) {
  if (m4sem_trywait(&sem_) != 0) {
    D4ThreadLeaveView();
    if (m4sem_wait_ticks(&sem_, ms) != 0) return nullptr;
  }
  pthread_mutex_lock(&mutex_);
  MTMQEntry* entry = head_;
  if (entry) {
    head_ = entry->next;
    if (!head_) tail_ = nullptr;
    entry->next = nullptr;
  }
  pthread_mutex_unlock(&mutex_);
  return entry;
}

int DequeueMessage(void*& data, socket_ref& socket, bool wait, int& value, socket_ref only_socket, int only_kind) {
  if (wait) {
    m4sem_wait(gwirep->mainEventSemaphore);
  } else if (m4sem_trywait(gwirep->mainEventSemaphore) != 0) {
    return msg_nullevent;
  }
  pthread_mutex_lock(&gwirep->eventListMutex);
  m4msghdr* previous = nullptr;
  m4msghdr* message = gwirep->eventListHead;
  for (; message; previous = message, message = message->next) {
    if (only_kind != -1) {
      // The slot's kind is read without the server mutex (lock order); a
      // slot with messages queued to the main thread keeps its kind.
      const m4socket* s = Slot(message->socket);
      if (s && __atomic_load_n(&s->use, __ATOMIC_RELAXED) == only_kind) break;
    } else if (only_socket >= 0) {
      if (message->socket == only_socket) break;
    } else {
      break;
    }
  }
  if (!message) {
    pthread_mutex_unlock(&gwirep->eventListMutex);
    if (gwirep->eventListHead) m4sem_post(gwirep->mainEventSemaphore);
    data = nullptr;
    socket = -1;
    return msg_nullevent;
  }
  if (previous) {
    previous->next = message->next;
  } else {
    gwirep->eventListHead = message->next;
  }
  if (gwirep->eventListTail == message) gwirep->eventListTail = previous;
  bool counts = MessageCountsInQueue(message);
  pthread_mutex_unlock(&gwirep->eventListMutex);
  if (counts) EventCountAdd(-1);
  data = message->data;
  socket = message->socket;
  value = message->value;
  int kind = message->type;
  m4free(message);
  return kind;
}

void PushBackMessage(void* data, kTxMessageType kind, socket_ref socket) {
  m4msghdr* message = new_header(data, kind, socket);
  pthread_mutex_lock(&gwirep->eventListMutex);
  if (kind == msg_nullevent && gwirep->eventListHead) {
    pthread_mutex_unlock(&gwirep->eventListMutex);
    m4free(data);
    m4free(message);
    return;
  }
  if (MessageCountsInQueue(message)) EventCountAdd(1);
  message->next = gwirep->eventListHead;
  gwirep->eventListHead = message;
  if (!gwirep->eventListTail) gwirep->eventListTail = message;
  pthread_mutex_unlock(&gwirep->eventListMutex);
  m4sem_post(gwirep->mainEventSemaphore);
}

namespace {

template <typename Match>
void sort_last(Match match) {
  pthread_mutex_lock(&gwirep->eventListMutex);
  m4msghdr *keepHead = nullptr, *keepTail = nullptr, *lastHead = nullptr, *lastTail = nullptr;
  for (m4msghdr* m = gwirep->eventListHead; m;) {
    m4msghdr* next = m->next;
    m->next = nullptr;
    m4msghdr*& head = match(m) ? lastHead : keepHead;
    m4msghdr*& tail = match(m) ? lastTail : keepTail;
    if (tail) {
      tail->next = m;
    } else {
      head = m;
    }
    tail = m;
    m = next;
  }
  if (keepTail) {
    keepTail->next = lastHead;
    gwirep->eventListHead = keepHead;
  } else {
    gwirep->eventListHead = lastHead;
  }
  gwirep->eventListTail = lastTail ? lastTail : keepTail;
  pthread_mutex_unlock(&gwirep->eventListMutex);
}

}  // namespace

void SortTxTypeLast(kTxMessageType kind) {
  sort_last([kind](const m4msghdr* m) { return m->type == kind; });
}

void SortTxLast(const void* data) {
  sort_last([data](const m4msghdr* m) { return m->data == data; });
}

void QueueHTTPToThread(void* request, kTxMessageType kind, socket_ref socket) {
  pthread_mutex_lock(&g_http_mutex);
  if (!g_http_queue) {
    InitHttpConnSet();
    g_http_queue = new MTMessageQueue();
    g_http_queue->SetWakeFd(HttpQueueWakeFd(), &g_http_spinning);
  }
  int wanted = gbasep ? gbasep->cmd.httpThreads : 0;
  if (wanted > 20) wanted = 20;
  while (g_http_threads < wanted) {
    pthread_t thread;
    if (m4thread_create(&thread, http_thread, nullptr, "http thread") != 0) break;
    g_http_handles.push_back(thread);
    g_http_threads++;
    g_http_running++;
  }
  const bool threads = g_http_threads > 0;
  pthread_mutex_unlock(&g_http_mutex);
  if (threads) OpenHttpConnSet();
  m4socket* s = Slot(socket);
  if (!s || (s->use != s_http && s->use != s_https)) {
    LogCText("QueueHTTPToThread: not an HTTP connection", kVerbSilent, nullptr);
    m4free(request);
    return;
  }
  s->kind_data[0] = kHttpStageQueued;
  // Cut on the HTTP thread that serves the slot: that thread serves it
  // next, without a hand-over.
  if (TakeHttpRequestForThread(request, socket)) return;
  // A database write the main thread's listener cut is the main thread's
  // own: queued to it, without a hop through an HTTP thread.
  if (IsMainThread()) {
    const HttpMainThreadTest test = g_main_test.load(std::memory_order_acquire);
    const int blockSize = m4blocksize(request);
    const int size = blockSize > 0 ? blockSize - 1 : 0;
    if (test && test(static_cast<const char*>(request), size)) {
      if (void* block = main_request_block(request, size)) {
        m4free(request);
        t_main_owed.push_back(OwedMainRequest{block, socket});
        if (!ServerMutexHeld()) PostOwedHttpRequests();
        return;
      }
    }
  }
  // The HTTP thread's first step takes the server mutex, which the caller
  // holds: it is woken once that is released (PostOwedHttpRequests).
  g_http_queue->EnqueueUnposted(new MTMQEntry(request, kind, socket));
  if (ServerMutexHeld()) t_http_posts_owed++;
  else g_http_queue->Post();
}

void PostOwedHttpRequests() {
  for (; t_http_posts_owed > 0; t_http_posts_owed--) g_http_queue->Post();
  if (t_main_owed.empty()) return;
  std::vector<OwedMainRequest> owed;
  owed.swap(t_main_owed);
  for (const OwedMainRequest& r : owed) EnqueueMessage(r.block, g_main_kind, r.socket, 0);
}

void SetHttpMainThreadRequests(HttpMainThreadTest test, kTxMessageType kind) {
  g_main_kind = kind;
  g_main_test.store(test, std::memory_order_release);
}

void HttpRequestDone(socket_ref socket) {
  ServerLock lock;
  m4socket* s = Slot(socket);
  if (!s) return;
  if (s->thread_count > 0) s->thread_count--;
  if (s->use == s_http || s->use == s_https) {
    s->kind_data[0] = kHttpStageThreadDone;
    // Its body's memory and file go; the next request may come in.
    HttpIntakeRequestDone(s);
    // A connection of the HTTP threads' own set is settled by the set.
    if (HttpConnRequestDone(socket)) return;
  }
  ResumeHttpSlot(socket, false);
}

void CloseAnsweredHttp(socket_ref socket) {
  ServerLock lock;
  m4socket* s = Slot(socket);
  if (!s || s->use == s_unused) return;
  if ((s->use == s_http || s->use == s_https) && !s->use_tls && s->close_when_sent && !s->send_list && !s->sending &&
      !s->receiving && s->queued_messages == 0 && s->thread_count == 0) {
    DoCloseSocket(socket);
    return;
  }
  WakeSender();
}

void ResumeHttpSlot(socket_ref socket, bool relisten) {
  m4socket* s = Slot(socket);
  if (!s) return;
  // A next request that arrived while this one was served goes to the
  // HTTP threads now, not at the sender's next round (a keep-alive client
  // sends it as soon as it has the reply). What cannot go on yet is left
  // to the sender's round.
  // A slot another thread reads just now is left to it and to the sender.
  if (s->received > 0 && s->reader == kReaderNone) {
    const uint32_t life = s->life;
    s->reader = kReaderListener;
    QueueMessagesFromSock(socket, NetNowMs());
    s = Slot(socket);
    if (s->life == life && s->reader == kReaderListener) s->reader = kReaderNone;
  }
  s = Slot(socket);
  if (s && s->received > 0) WakeSender();
  if (!s || s->use == s_unused || s->dead_line != -1) return;
  if (s->http_read_paused) {
    // Read again: its held bytes were taken on or wait for the next turn.
    s->http_read_paused = 0;
    OSAddSocketListener(socket, true);
  } else if (relisten) {
    OSAddSocketListener(socket, true);
  }
}

namespace {

// Posts one stop entry per started thread of a pool (the next job starts
// the pool again) and waits at most 2 s until none runs.
// Sends each started thread its stop and waits up to two seconds for the
// threads to end. A thread that ended is joined, so it is gone, its
// thread items with it, before the caller goes on (a program that quits
// next does not end while a worker is still in its own exit); one still
// busy after the wait is let go to end by itself.
void stop_pool(MTMessageQueue* queue, pthread_mutex_t* mutex, int* started, std::vector<pthread_t>* handles) {
  pthread_mutex_lock(mutex);
  const int threads = *started;
  *started = 0;
  std::vector<pthread_t> ending;
  ending.swap(*handles);
  pthread_mutex_unlock(mutex);
  if (!queue) return;
  for (int i = 0; i < threads; i++) queue->Enqueue(new MTMQEntry(nullptr, msg_none, kStopEntry));
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 2;
  for (pthread_t thread : ending) {
    if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) pthread_detach(thread);
  }
}

}  // namespace

void StopHttpThreads() {
  // Parked connections go back to the listener: no thread waits for them.
  CloseHttpConnSet();
  stop_pool(g_http_queue, &g_http_mutex, &g_http_threads, &g_http_handles);
}

int HttpThreadsRunning() {
  pthread_mutex_lock(&g_http_mutex);
  int n = g_http_running;
  pthread_mutex_unlock(&g_http_mutex);
  return n;
}

void StopQslThreads() { stop_pool(scriptJobQueue, &g_qsl_mutex, &g_qsl_threads, &g_qsl_handles); }

int QslThreadsRunning() {
  pthread_mutex_lock(&g_qsl_mutex);
  const int n = g_qsl_running;
  pthread_mutex_unlock(&g_qsl_mutex);
  return n;
}

void SetQslJobRunner(QslJobRunner runner) { __atomic_store_n(&g_qsl_runner, runner, __ATOMIC_RELEASE); }

void SetQslJobDescriber(QslJobDescriber describer) {
  __atomic_store_n(&g_qsl_describer, describer, __ATOMIC_RELEASE);
}

void SetListRowsJobRunner(QslJobRunner runner) {
  __atomic_store_n(&g_list_rows_runner, runner, __ATOMIC_RELEASE);
}

void QueueQSLToThread(void* job, kTxMessageType kind) {
  pthread_mutex_lock(&g_qsl_mutex);
  if (!scriptJobQueue) scriptJobQueue = new MTMessageQueue();
  const int wanted = QslThreadCount();
  while (g_qsl_threads < wanted) {
    g_qsl_running++;
    pthread_t thread;
    if (m4thread_create(&thread, qsl_thread, nullptr, "qsl thread") != 0) {
      g_qsl_running--;
      break;
    }
    g_qsl_handles.push_back(thread);
    g_qsl_threads++;
  }
  pthread_mutex_unlock(&g_qsl_mutex);
  scriptJobQueue->Enqueue(new MTMQEntry(job, kind, -1));
}

int QslThreadCount() { return 2; }

void* WaitForNextQSLJob(kTxMessageType& kind) {
  pthread_mutex_lock(&g_qsl_mutex);
  if (!scriptJobQueue) scriptJobQueue = new MTMessageQueue();
  pthread_mutex_unlock(&g_qsl_mutex);
  MTMQEntry* entry = scriptJobQueue->Dequeue(true);
  if (!entry) return nullptr;
  kind = entry->kind;
  void* job = entry->data;
  delete entry;
  return job;
}

void ClearQSLJobs() {
  if (!scriptJobQueue) return;
  while (MTMQEntry* entry = scriptJobQueue->Dequeue(false)) delete entry;
}
