// Remote script calls: the caller's side, the receiving side and the
// calls handed to the script threads (see the header for the body).
#include "vm/m4remote.h"
#include "vm/m4vmhooks.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "engine/d4open.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "vm/m4bgqsl.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4remotewire.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4vars.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

void Trace(const char* text) { M4Trace(text, nullptr, M4NoType, 1); }

// Script-thread job kinds of remote calls (frozen numbers of the jobs).
constexpr int kJobRemoteCallReply = 17;   // runs and answers the request
constexpr int kJobLocalThreadCall = 28;   // a local call on a script thread
constexpr int kJobRemoteCallNoReply = 29; // runs, answers nothing
constexpr int kJobWorkOnThread = 40;      // native work that needs a context
constexpr int kJobReportArea = 6;         // a report's execution area (msg_report_to_thread)
constexpr int kJobBuildBICube = 26;       // "build_bi": the business-intelligence cube
constexpr int kJobDocument = 14;          // a record's document printed on a script thread

// The descriptor bytes of the entry: type and by-reference byte per
// argument.
const unsigned char* Descriptors(glExecType* exec, const VmRoutineHeader& hdr) {
  return exec->codeBase + hdr.argsOffset;
}

// Assigns the top cell to the cell below it (same type) and pops it.
void AssignTopTo(glExecType* exec, stack_atom* target, int type) {
  stack_atom* var = ResolveRef(target, true);
  if (type == STYP_RECORD) {
    PutRecordVar(exec, var);
    return;
  }
  Set_var(type, var, exec->top, exec);
  Pop_nul(exec);
}

// ---- Script threads ----

struct ThreadJob {
  std::string message;
  int32_t pos = 0;
  RemoteThreadJob job;
  int kind = 0;
};

std::mutex g_jobMutex;
std::condition_variable g_jobDone;
int g_jobsPending = 0;
std::once_flag g_runnerOnce;

int32_t SessionOf(int32_t slot) { return gVmHooks.slotSession ? gVmHooks.slotSession(slot) : 0; }

void QueueJob(void* job, int kind) {
  if (gVmHooks.queueJob) gVmHooks.queueJob(job, kind);
}

void FinishJob() {
  std::lock_guard<std::mutex> lock(g_jobMutex);
  g_jobsPending--;
  g_jobDone.notify_all();
}

void RunThreadJob(ThreadJob* job) {
  // The script threads are database threads: their own descriptor and
  // cache, made on their first call.
  static thread_local bool databaseReady = false;
  if (!databaseReady) {
    SetupDBThread();
    databaseReady = true;
  }
  glExecAreasType* areas = nullptr;
  glExecType* exec = PrepareThreadQslForNewJob(&areas, job->job.slot);
  if (areas) areas->kind = k4IdleRemoteCall;
  const int savedCompany = GetThreadCompno();
  const m4_slot_id savedSlot = GetThreadSlotno();
  if (job->job.company > 0) SetThreadCompno(job->job.company);
  SetThreadSlotno(job->job.slot);
  mem_reader in;
  in.set(job->message.data(), int32_t(job->message.size()), job->pos);
  (void)in.get_bool();  // the queue flag
  m4area* reply = NewM4Area();
  const bool ran = ReceiveRemoteCall(exec, in, reply, nullptr, job->job.reply);
  if (job->job.reply) {
    // The slot may have passed to another session meanwhile: its socket
    // is then another client's.
    if (SessionOf(job->job.slot) == job->job.session) {
      if (ran) {
        InsertM4RpyHeader(reply, "", -1, msgOK);
        if (gVmHooks.replyToSlot) (void)gVmHooks.replyToSlot(job->job.slot, reply, job->job.counter, job->job.requestId);
      } else if (gVmHooks.statusToSlot) {
        (void)gVmHooks.statusToSlot(job->job.slot, msgNotAllowed, job->job.counter, job->job.requestId);
      }
    } else {
      Log3("Remote call on a script thread: the session ended before the reply, not sent");
    }
  }
  FreeM4Area(reply);
  SetThreadSlotno(savedSlot);
  SetThreadCompno(savedCompany);
  FinishThreadQslJob(&areas);
}

struct WorkJob {
  const std::function<void(glExecType*)>* work = nullptr;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};

void RunWorkJob(WorkJob* job) {
  RunWorkAsThreadJob(*job->work);
  std::lock_guard<std::mutex> lock(job->mutex);
  job->finished = true;
  job->done.notify_all();
}

void ThreadRunner(void* data, kTxMessageType kind) {
  const int k = int(kind);
  if (k == kJobWorkOnThread) {
    RunWorkJob(static_cast<WorkJob*>(data));
    return;
  }
  if (k == kJobReportArea || k == kJobBuildBICube || k == kJobDocument) {
    static thread_local bool databaseReady = false;
    if (!databaseReady) {
      SetupDBThread();
      databaseReady = true;
    }
    // The script thread has passed the background-script gate and listed
    // the job in the process list before it runs it.
    void (*runner)(void*) = k == kJobReportArea    ? gVmHooks.reportAreaRunner
                            : k == kJobBuildBICube ? gVmHooks.buildBIRunner
                                                   : gVmHooks.documentJobRunner;
    if (runner) runner(data);
    return;
  }
  if (k != kJobRemoteCallReply && k != kJobLocalThreadCall && k != kJobRemoteCallNoReply) {
    m4free(data);
    return;
  }
  auto* job = static_cast<ThreadJob*>(data);
  if (job) RunThreadJob(job);
  delete job;
  FinishJob();
}

// The process list shows a remote call by its job kind and the user it
// runs for, native work as "service call".
void ThreadDescriber(void* data, kTxMessageType kind, hstring& description) {
  const int k = int(kind);
  if (k == kJobWorkOnThread) {
    description.copyc("service call");
    return;
  }
  if (k == kJobBuildBICube) {
    description.copyc("build_bi");
    return;
  }
  if (k != kJobRemoteCallReply && k != kJobLocalThreadCall && k != kJobRemoteCallNoReply) return;
  const auto* job = static_cast<const ThreadJob*>(data);
  const std::string user = job && gVmHooks.slotUser ? gVmHooks.slotUser(job->job.slot) : std::string();
  if (!user.empty()) description.catc(" ").catc(user.c_str());
}

void InstallRunner() {
  std::call_once(g_runnerOnce, [] {
    if (gVmHooks.installJobRunner) gVmHooks.installJobRunner();
  });
}

}  // namespace



void RunRemoteThreadJob(void* job, int32_t kind) { ThreadRunner(job, kTxMessageType(kind)); }

void DescribeRemoteThreadJob(void* job, int32_t kind, hstring& description) {
  ThreadDescriber(job, kTxMessageType(kind), description);
}

void PopCallCells(glExecType* exec, int32_t size) {
  while (exec->stackSz > size && exec->top->type != STYP_DV) Pop_nul(exec);
}

NestedRun::NestedRun(glExecType* exec)
    : exec_(exec), base_(exec->codeBase), pc_(exec->pc), end_(exec->codeEnd), level_(exec->codeLevel) {}

NestedRun::~NestedRun() {
  exec_->codeBase = base_;
  exec_->pc = pc_;
  exec_->codeEnd = end_;
  exec_->codeLevel = level_;
  if (madePool_ && exec_->varPool) FreeVarPool(&exec_->varPool);
}

void NestedRun::MakePool() {
  if (exec_->varPool) return;
  exec_->varPool = NewVarPool();
  madePool_ = true;
}

namespace {

// Pushes the routine's argument read into cell. A VAR argument is a
// reference to the cell, whose value goes back in the reply. A plain
// number passed by value is pushed as a copy, as a script call passes it:
// its writes would land in a cell nobody reads again, and a cell of its
// own type is what the routine's verified code takes without the checked
// loop. Anything else (it may own memory) stays a reference.
void PushCallArgument(glExecType* exec, stack_atom* cell, int refByte) {
  const int16_t type = cell->type;
  const bool plain = type == STYP_LONGINT || type == STYP_INT || type == STYP_BOOL || type == STYP_REAL;
  if (refByte == 0 && plain) {
    if (stack_atom* copy = PushCell(exec)) std::memcpy(static_cast<void*>(copy), cell, sizeof *copy);
    return;
  }
  Push_stackref(cell, exec);
}

}  // namespace

bool CallValueFits(const stack_atom* value, int type, int refByte) {
  const bool array = (refByte & kDescArray) != 0, vector = (refByte & kDescVector) != 0;
  if (array && value->type == STYP_ARR) return value->arr.elemType == type;
  if (vector && value->type == STYP_VECTOR) return value->vec.elemType == type;
  return !array && !vector && value->type == type;
}

int16_t RemoteCallRequest(bool waits, bool thread, bool updating) {
  if (waits) return updating ? mpRemoteCall : thread ? mpRemoteCallBGThread : mpRemoteCallNonDest;
  return (!updating && thread) ? mpRemoteCallBGThreadNW : mpRemoteCallNW;
}

bool QueueRemoteCallOnThread(const void* body, int32_t length, int32_t pos, const RemoteThreadJob& job) {
  if (!body || length <= 0 || pos < 0 || pos > length) return false;
  InstallRunner();
  auto* t = new ThreadJob;
  t->message.assign(static_cast<const char*>(body), size_t(length));
  t->pos = pos;
  t->job = job;
  t->kind = job.reply ? kJobRemoteCallReply : (job.requestId == -2 ? kJobLocalThreadCall : kJobRemoteCallNoReply);
  {
    std::lock_guard<std::mutex> lock(g_jobMutex);
    g_jobsPending++;
  }
  QueueJob(t, t->kind);
  return true;
}

void QueueReportAreaJob(void* job) {
  InstallRunner();
  QueueJob(job, kJobReportArea);
}

void QueueBuildBIJob(void* job) {
  InstallRunner();
  QueueJob(job, kJobBuildBICube);
}

void QueueDocumentJob(void* job) {
  InstallRunner();
  QueueJob(job, kJobDocument);
}

void RunWorkAsThreadJob(const std::function<void(glExecType*)>& work) {
  static thread_local bool databaseReady = false;
  if (!databaseReady) {
    SetupDBThread();
    databaseReady = true;
  }
  glExecAreasType* areas = nullptr;
  glExecType* exec = PrepareThreadQslForNewJob(&areas);
  if (areas) areas->kind = k4IdleRemoteCall;
  work(exec);
  FinishThreadQslJob(&areas);
}

void RunOnScriptThread(const std::function<void(glExecType*)>& work) {
  InstallRunner();
  WorkJob job;
  job.work = &work;
  QueueJob(&job, kJobWorkOnThread);
  std::unique_lock<std::mutex> lock(job.mutex);
  job.done.wait(lock, [&] { return job.finished; });
}

bool WaitRemoteThreadCalls(int ms) {
  std::unique_lock<std::mutex> lock(g_jobMutex);
  return g_jobDone.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_jobsPending == 0; });
}

void Send_Call_Remote(glExecType* exec, const VmRoutineHeader& hdr, int callKind, bool wait, bool toServer,
                      bool thread, bool keep, bool* ok, bool queue, bool localThread) {
  if (!*ok) Log3("connection failed at start of Send_Call_Remote");
  m4area* body = NewM4Area();
  const bool written = PackRemoteCall(exec, hdr, callKind, queue, body);

  handle_dummy_struct* replyHandle = nullptr;
  mem_reader reply;
  reply.clear();
  bool sent = false;
  if (!written) {
    // A value with no wire form: the call is not made.
    Log3("Remote call not sent: an argument has no wire form");
    *ok = false;
  } else if (localThread) {
    hstring bytes;
    M4AreaToHStr(body, bytes);
    RemoteThreadJob job;
    job.slot = GetThreadSlotno();
    job.company = int16_t(GetThreadCompno());
    job.requestId = -2;
    if (!QueueRemoteCallOnThread(bytes.data(), bytes.length(), 0, job)) Log3("Remote call: no script thread");
  } else if (toServer) {
    const int16_t type = RemoteCallRequest(wait, thread, hdr.info[3] != 0);
    StartMessage();
    sent = SendM4Message(type, body, &replyHandle, &reply);
    if (!sent) {
      *ok = false;
      Log3("connection failed during call to server");
    }
  } else {
    const m4_slot_id slot = GetThreadSlotno();
    sent = gVmHooks.sendToSlot && gVmHooks.sendToSlot(slot, body, smAsyncVmCall, SessionOf(slot));
    *ok = sent;
    if (!sent) Log3("connection failed during call to client");
  }

  if (wait && toServer && !localThread) {
    if (!*ok) Log3("connection failed, goto L55:");
    TakeBackCallResults(exec, hdr, reply, ok, !keep);
  } else if (!keep) {
    for (int i = 0; i < hdr.info[0]; i++) Pop_nul(exec);
  }
  // A refused call (status 13) is no broken reply: the connection stays.
  if (toServer && !localThread) (void)(sent ? EndMessage(reply) : EndMessage());
  if (replyHandle) m4free(replyHandle);
  FreeM4Area(body);
}

bool PackRemoteCall(glExecType* exec, const VmRoutineHeader& hdr, int callKind, bool queue, m4area* body) {
  const int count = hdr.info[0];
  const unsigned char* desc = Descriptors(exec, hdr);
  stack_atom* firstArg = exec->top - (count - 1);
  ROSendBool(body, queue ? 1 : 0);
  ROSendInt(body, int16_t(exec->codeLevel));
  ROSendInt(body, int16_t(callKind));
  SendRoutineHeader(body, hdr);
  ROSendInt(body, int16_t(2 * count));
  ROSendBlock(body, desc, 2 * count);
  bool written = true;
  for (int i = 0; i < count && written; i++) written = SendStackItem(body, stack_type(desc[2 * i]), firstArg + i, false);
  return written;
}

void TakeBackCallResults(glExecType* exec, const VmRoutineHeader& hdr, mem_reader& reply, bool* ok, bool pop) {
  const int count = hdr.info[0];
  const unsigned char* desc = Descriptors(exec, hdr);
  if (*ok) {
    for (int i = 0; i < count; i++) {
      if (desc[2 * i + 1] == 0) continue;
      if (!ReceiveVariable(exec, reply, stack_type(desc[2 * i]), count - 1 - i, ok, kErrorTrace)) break;
    }
  }
  if (pop)
    for (int i = 0; i < count; i++) Pop_nul(exec);
  const int resultType = hdr.info[2];
  if (resultType != 0 && *ok && reply.pos < reply.length) {
    stack_atom* result = exec->top;
    const int32_t before = exec->stackSz;
    RecAndPush(exec, reply, stack_type(resultType), ok, nullptr, false, kErrorTrace);
    if (!*ok) {
      Log3("connection failed during RecAndPush");
    } else if (exec->top->type != resultType) {
      // Only a result of the declared type is kept.
      PopCallCells(exec, before);
      *ok = false;
      Log3("Remote call: the result is not of the declared type, dropped");
    } else {
      AssignTopTo(exec, result, resultType);
    }
  }
}

void Local_Call_Remote(glExecType* exec, const VmRoutineHeader& hdr, int callKind) {
  unsigned char name[256];
  const int len = hdr.name ? hdr.name[0] : 0;
  name[0] = uint8_t(len);
  for (int i = 0; i < len; i++) {
    unsigned char c = hdr.name[1 + i];
    name[1 + i] = (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
  }
  NestedRun run(exec);
  VmRoutine routine{};
  if (len > 0 && QslRoutine2(name, &routine, nullptr, exec->codeLevel, callKind, nullptr)) {
    ExecQsl(&routine, kQslCallBudget);
  } else {
    char line[300];
    std::snprintf(line, sizeof line, "Remote call of %.*s: no such routine here, arguments dropped", len,
                  reinterpret_cast<const char*>(name + 1));
    Log3(line);
    for (int i = 0; i < hdr.info[0]; i++) Pop_nul(exec);
  }
}

bool ReceiveRemoteCall(glExecType* exec, mem_reader& in, m4area* reply, TimingData* timing, bool writeReply) {
  const int32_t level = in.get_int();
  const int32_t kind = in.get_int();
  WireRoutineHeader wire;
  const bool headerRead = ReceiveRoutineHeader(in, &wire);
  if (!headerRead) {
    Trace("ReceiveRemoteCall with routine header");
    return false;
  }
  if (wire.info[2] >= 34) {
    Trace("ReceiveRemoteCall with routine header");
    return false;
  }
  if (wire.name[0] == 0) {
    Trace("ReceiveRemoteCall with blank routine name");
    return false;
  }
  if (level < 0 || level > 3 || kind < 0 || kind > 2) {
    Trace("ReceiveRemoteCall with a code level or call kind out of range");
    return false;
  }
  unsigned char name[256];
  std::memcpy(name, wire.name, 256);
  for (int i = 1; i <= name[0]; i++)
    if (name[i] >= 'a' && name[i] <= 'z') name[i] = uint8_t(name[i] - 32);
  VmRoutine routine{};
  if (!QslRoutine2(name, &routine, nullptr, level, kind, nullptr)) {
    LogText(2009, name, kVerbSilent, nullptr);
    return false;
  }
  const int count = wire.info[0];
  const int16_t n = in.get_int();
  if (n != 2 * count || n < 0 || n > in.length - in.pos) {
    Trace(n == 0 ? "ReceiveRemoteCall with missing arguments" : "ReceiveRemoteCall with missing arguments (2)");
    return false;
  }
  unsigned char desc[512];
  in.read(desc, n);
  if (n % 2) {
    unsigned char pad;
    in.read(&pad, 1);
  }
  // The routine's own declaration must be what the caller named.
  VmRoutineHeader own{};
  if (!routine.codeBase ||
      !ReadRoutineEntry(routine.codeBase, QobTablesOffset(routine.codeBase), routine.entry, &own) ||
      own.info[0] != count || own.info[2] != wire.info[2] ||
      std::memcmp(routine.codeBase + own.argsOffset, desc, size_t(n)) != 0 || in.failed) {
    M4TraceText("ReceiveRemoteCall: the call does not fit the routine's declaration:", hstring().copyp(
        reinterpret_cast<const char*>(name)), 1);
    return false;
  }
  const int resultType = own.info[2];
  const bool updating = (routine.flags & (1u << 5)) != 0;
  // Only the main thread writes the database: an updating routine asked
  // for on a script thread (the caller sends those to the main thread)
  // could store nothing, and its hold and flush there would stop the
  // program.
  if (updating && !IsMainThread()) {
    M4TraceText("ReceiveRemoteCall: an updating routine runs on the main thread only:",
                hstring().copyp(reinterpret_cast<const char*>(name)), 1);
    return false;
  }

  const int32_t oldSize = exec->stackSz;
  NestedRun run(exec);
  run.MakePool();

  bool good = true;
  Push_bool(0, exec);
  stack_atom* args = exec->top + 1;
  for (int i = 0; i < count && good; i++) {
    bool ok = true;
    const int32_t before = exec->stackSz;
    RecAndPush(exec, in, stack_type(desc[2 * i]), &ok, nullptr, false, kErrorTrace);
    if (!ok || exec->stackSz == before || !CallValueFits(exec->top, desc[2 * i], desc[2 * i + 1])) {
      Trace("ReceiveRemoteCall with corrupt argument");
      good = false;
    }
  }
  if (good) {
    stack_atom* result = nullptr;
    if (resultType != 0) {
      result = PushCell(exec);
      if (result) init_stack_atom(result, stack_type(resultType));
    }
    for (int i = 0; i < count; i++) PushCallArgument(exec, args + i, desc[2 * i + 1]);
    if (timing) {
      std::snprintf(timing->name, sizeof timing->name, "%.*s", int(name[0]), reinterpret_cast<const char*>(name + 1));
    }
    if (updating) gVmHooks.dbHold();
    // The routine runs on the word of the session that sent the call:
    // what it reads and writes is bounded by that session's access rights,
    // as the session's own requests are.
    const m4_slot_id savedRights = GetThreadRightsSlot();
    SetThreadRightsSlot(GetThreadSlotno());
    if (!exec->runError) ExecQsl(&routine, kQslCallBudget);
    SetThreadRightsSlot(savedRights);
    if (writeReply && reply) {
      for (int i = 0; i < count; i++) {
        if (desc[2 * i + 1] == 0) continue;
        if (!SendStackItem(reply, stack_type(desc[2 * i]), args + i, false)) Log3("ReceiveRemoteCall: a VAR value not sent");
      }
      if (resultType != 0 && result && !SendStackItem(reply, stack_type(resultType), result, false))
        Log3("ReceiveRemoteCall: the result not sent");
    }
    if (updating) (void)gVmHooks.dbFlush();
  }
  // Result, arguments and the boolean cell go; the routine removed its
  // references. A run that left more or less is put right, logged.
  const int32_t expected = oldSize + 48 * (1 + count + (resultType != 0 ? 1 : 0));
  if (good && exec->stackSz != expected) Log3("ReceiveRemoteCall: oldstacksz!=execp->stackSz, stack put right");
  PopCallCells(exec, oldSize);
  if (exec->stackSz != oldSize) Log3("ReceiveRemoteCall: the data stack could not be put right");
  return good;
}

void ReadRemoteCall(mem_reader& in, char* name, int room) {
  (void)in.get_int();
  (void)in.get_int();
  WireRoutineHeader wire;
  if (!ReceiveRoutineHeader(in, &wire) || room <= 0) {
    if (room > 0) name[0] = 0;
    return;
  }
  std::snprintf(name, size_t(room), "%.*s", int(wire.name[0]), reinterpret_cast<const char*>(wire.name + 1));
}
