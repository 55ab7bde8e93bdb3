// Worker queues: the blocking FIFO that hands work to the script-job
// threads, the HTTP threads, the name resolvers and line sockets, and the
// main event list's taking, putting back and reordering.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/osthread.h"
#include "base/m4thread.h"
#include "wire/c4events.h"

class hstring;

struct MTMQEntry {
  MTMQEntry(void* data, kTxMessageType kind, socket_ref socket) : data(data), kind(kind), socket(socket) {}
  MTMQEntry* next = nullptr;
  void* data;
  kTxMessageType kind;
  socket_ref socket;
};

// Posting happens after the queue mutex is released; a null event (1) is
// dropped when the queue is not empty.
class MTMessageQueue {
 public:
  MTMessageQueue();
  ~MTMessageQueue();
  MTMessageQueue(const MTMessageQueue&) = delete;
  MTMessageQueue& operator=(const MTMessageQueue&) = delete;
  void Enqueue(MTMQEntry* entry);
  // Queues without waking a consumer: Post wakes one per entry later (a
  // consumer woken under a mutex the producer still holds would only
  // block on it).
  void EnqueueUnposted(MTMQEntry* entry);
  void Post();
  // With wait blocks for an entry; else null when none is there now.
  MTMQEntry* Dequeue(bool wait);
  // Whether an entry waits now.
  bool HasEntries();
  // Each post also signals fd (an eventfd), for consumers that wait on it
  // beside other descriptors; -1 none. While *lookers is above 0 a
  // consumer looks at the queue itself and the signal is left out (it
  // would only wake a sleeping one for nothing); a looker that stops
  // looking looks once more before it sleeps.
  void SetWakeFd(int fd, const std::atomic<int>* lookers) {
    wake_fd_ = fd;
    lookers_ = lookers;
  }
  // Signals the wake descriptor whatever the lookers (a consumer passes a
  // wake on).
  void PassWake();
  // Like Dequeue(true) but gives up after ms; null then.
  MTMQEntry* DequeueFor(int ms);

 private:
  // Appends under mutex_, held by the caller.
  void AppendLocked(MTMQEntry* entry);
  MTMQEntry* head_ = nullptr;
  MTMQEntry* tail_ = nullptr;
  void Signal();
  m4sem_t sem_;
  int wake_fd_ = -1;
  const std::atomic<int>* lookers_ = nullptr;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Takes an event of the main event list: its kind, or 1 (the null event)
// when none fits; without wait the outputs stay untouched then. only_kind
// (not -1): the first event whose slot is of that kind; else only_socket
// (>= 0): the first event of that slot; else the head.
int DequeueMessage(void*& data, socket_ref& socket, bool wait, int& value, socket_ref only_socket, int only_kind);
// Puts an event at the head of the list.
void PushBackMessage(void* data, kTxMessageType kind, socket_ref socket);
// Moves every event of the kind (or with the data) behind all others,
// keeping the order within each group.
void SortTxTypeLast(kTxMessageType kind);
void SortTxLast(const void* data);

// HTTP requests to the HTTP threads. REQUIRES the server mutex (the
// slot's stage changes); the queue and threads are made on first use.
void QueueHTTPToThread(void* request, kTxMessageType kind, socket_ref socket);
// The web server's end of a request: the slot may hand on its next one.
void HttpRequestDone(socket_ref socket);
// A web connection that ends after its reply, its request done (marked
// closing without the sender's wake): a plain one whose reply has left and
// that nothing else holds is torn down at once, else the sender closes it
// once its reply has left.
void CloseAnsweredHttp(socket_ref socket);
// REQUIRES the server mutex. The slot's held bytes go on to the HTTP
// threads (unless another thread reads it), and a slot whose reading
// paused while its request was served is read again; with relisten the
// slot rejoins the listener's instance (it comes back from the HTTP
// threads' own set, net/s4httpconns.h).
void ResumeHttpSlot(socket_ref socket, bool relisten);
// Wakes the HTTP threads for the requests the calling thread queued while
// it held the server mutex, and hands the main thread those it keeps
// (called when it lets go of the mutex).
void PostOwedHttpRequests();
// Requests the main thread serves itself (database writes): the web
// server's test of a request's bytes, and the event kind it treats them
// under. A request the main thread's own listener cuts that passes the
// test goes to the main thread's queue at once, instead of to an HTTP
// thread that would only read its first line and hand it back; it is
// then treated there from the start. The event's data is a block of
// kHttpRawRequestMark (four bytes), the request's bytes and a NUL.
using HttpMainThreadTest = bool (*)(const char* request, int size);
void SetHttpMainThreadRequests(HttpMainThreadTest test, kTxMessageType kind);
constexpr uint32_t kHttpRawRequestMark = 0xFFFFFFFFu;
// Posts one stop entry per HTTP thread and waits (at most 2 s) for them.
void StopHttpThreads();
int HttpThreadsRunning();

// Script jobs to the script-job threads.
//
// A script-job thread (qsl_thread) takes one job per cycle: it waits for
// the background-script gate (StartBGQslOnThread: a job taken while
// background scripts are paused waits until they are resumed), lists the
// job in the process list while it runs (the kind's name or number, then
// what the describer adds), runs it and counts itself down again. A
// wake-up entry (kind msg_nullevent) carries no job: it is not listed and
// the thread pauses kQslWakeUpPauseUs before it takes the next entry.
// Returns 0 when told to end.
int qsl_thread(void*);
// Posts one stop entry per script-job thread and waits (at most 2 s) for
// them to end: a thread still running a job when the process exits would
// use the process list after its destruction. The next job starts them
// again.
void StopQslThreads();
int QslThreadsRunning();
constexpr int kQslWakeUpPauseUs = 100000;
using QslJobRunner = void (*)(void* job, kTxMessageType kind);
// Adds the job's own part to its process-list description (a space and
// the user code of the slot it runs for); set by the interpreter.
using QslJobDescriber = void (*)(void* job, kTxMessageType kind, hstring& description);
void SetQslJobDescriber(QslJobDescriber describer);
// Job kinds that have a name in the process list beside the event kinds.
constexpr int kQslJobThreadedCall = 28;
constexpr int kQslJobCleanBackupFolder = 35;
// The body the script-job threads run for each job (set by the
// interpreter); without one a job is freed unrun.
void SetQslJobRunner(QslJobRunner runner);
void QueueQSLToThread(void* job, kTxMessageType kind);
// Kind 18: a record-list rows request served on a script thread, run by
// the runner the server layer sets (without one the job is freed unrun).
constexpr int kQslJobListRows = 18;
void SetListRowsJobRunner(QslJobRunner runner);
// The number of script-job threads.
int QslThreadCount();
void* WaitForNextQSLJob(kTxMessageType& kind);

// A worker that runs web work (the service-request handler) waits here
// before it takes a request: while the socket table does not exist yet
// (10 ms steps), while kWebWorkFreeSocketFloor or fewer socket slots are
// free (logged "insufficient free sockets for running web requests at the
// moment", then pause_ms), and while the database is out of safe mode
// (100 ms steps). Returns at once when the program quits. The number of
// socket pauses it made.
constexpr int kWebWorkFreeSocketFloor = 6;
int WaitForWebWorkRoom(int pause_ms = 5000);
void ClearQSLJobs();
