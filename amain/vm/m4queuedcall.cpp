// Queued script calls (see the header).
#include "vm/m4queuedcall.h"
#include "vm/m4vmhooks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "vm/q4qob.h"
#include "files/f4log.h"
#include "vm/m4bgqsl.h"
#include "vm/m4execarea.h"
#include "vm/m4interp.h"
#include "vm/m4remote.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "wire/c4memreader.h"

namespace {

// The queue mode that waits for the result (QUPDATING).
constexpr unsigned char kWaitMode = 2;

struct QueuedCall {
  int32_t slot = -1;
  int company = 0;
  bool wait = false;
  std::string body;     // the packed call (a remote-call body)
  std::string results;  // after a waited run: the reply body
  uint64_t queuedMs = 0;
  // GUARDED_BY(mutex): the hand-over between the main thread and a waiter.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;       // the main thread finished it
  bool ran = false;        // the routine was found and run
  bool abandoned = false;  // the waiter left at quit
  // The caller's innermost code positions, newest first, for call-stack
  // dumps while the main thread runs the call.
  QueuedCallFrame frames[kQueuedCallFrames] = {};
  int frameCount = 0;
  // The caller's language state, which the call runs in (when it had one).
  bool hasLang = false;
  m4LangState lang{};
};

std::atomic<int> g_pending{0};
// The main thread's mark that it runs a queued call, and the call it
// runs (main thread only).
bool g_inQueuedCall = false;
const QueuedCall* g_currentCall = nullptr;

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

bool Quitting() { return gbasep && gbasep->quitState != 0; }

// Runs the call on the thread's current context; true when the routine was
// found, fitted and ran. The results go into record->results when asked.
bool RunCall(QueuedCall* call, TimingData* timing) {
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  mem_reader in;
  in.set(call->body.data(), int32_t(call->body.size()), 0);
  (void)in.get_bool();  // the queue flag of the body
  const bool logRuns = gbasep && gbasep->cmd.logQueuedQsl;
  char name[256] = {0};
  const uint64_t start = MillisecondsSinceStart();
  if (logRuns) {
    mem_reader names = in;
    ReadRemoteCall(names, name, int(sizeof name));
    char line[400];
    std::snprintf(line, sizeof line, "running queued qsl function: %s after waiting %.3f", name,
                  double(start - call->queuedMs) / 1000.0);
    Log3(line);
  }
  m4area* reply = NewM4Area();
  const bool ran = ReceiveRemoteCall(exec, in, reply, timing, call->wait);
  if (logRuns) {
    char line[400];
    std::snprintf(line, sizeof line, "finished with queued qsl function: %s run time was %.3f", name,
                  double(MillisecondsSinceStart() - start) / 1000.0);
    Log3(line);
  }
  if (ran && call->wait) {
    hstring bytes;
    M4AreaToHStr(reply, bytes);
    call->results.assign(bytes.data() ? bytes.data() : "", size_t(bytes.length()));
  }
  FreeM4Area(reply);
  return ran;
}

std::atomic<QueuedCallPoster> g_poster{nullptr};

// Posts the record to the main event list; false, logged, when no poster
// is registered (the caller keeps the record).
bool PostCall(void* record) {
  QueuedCallPoster poster = g_poster.load();
  if (!poster) {
    Log3("Queued call not made: no main event list to post it to");
    return false;
  }
  poster(record);
  return true;
}

}  // namespace

QueuedCallPoster SetQueuedCallPoster(QueuedCallPoster poster) { return g_poster.exchange(poster); }

int HandleQueuedCall(void* data, TimingData* timing) {
  // Held: the call goes back to the end of the event list, behind the
  // events that came after it, and is taken again next round.
  if (gVmHooks.queuedCallsHeld && gVmHooks.queuedCallsHeld() && PostCall(data)) return 0;
  ReceiveQueuedQslCall(data, timing);
  return 0;
}

void ReceiveQueuedQslCall(void* record, TimingData* timing) {
  auto* call = static_cast<QueuedCall*>(record);
  if (!call) return;
  const bool savedMark = g_inQueuedCall;
  const QueuedCall* savedCall = g_currentCall;
  g_inQueuedCall = true;
  g_currentCall = call;
  const int savedCompany = GetThreadCompno();
  const m4_slot_id savedSlot = GetThreadSlotno();
  SetThreadCompno(call->company);
  if (call->slot >= 0) SetThreadSlotno(call->slot);
  // The routine reads and writes dates and numbers as its caller does:
  // the state the main thread's context runs in is the caller's meanwhile.
  m4LangState* own = call->hasLang ? ExecLangState(GetThreadExec()) : nullptr;
  m4LangState savedLang{};
  if (own) {
    savedLang = *own;
    *own = call->lang;
  }

  bool abandoned;
  {
    std::lock_guard<std::mutex> lock(call->mutex);
    abandoned = call->abandoned;
  }
  // A waiter that left at quit takes nothing back: nothing is run for it.
  const bool ran = abandoned ? false : RunCall(call, timing);

  if (own) *own = savedLang;
  SetThreadSlotno(savedSlot);
  SetThreadCompno(savedCompany);
  g_inQueuedCall = savedMark;
  g_currentCall = savedCall;

  bool freeIt = !call->wait;
  {
    std::lock_guard<std::mutex> lock(call->mutex);
    call->ran = ran;
    call->done = true;
    if (call->abandoned) freeIt = true;
    call->changed.notify_all();
  }
  g_pending--;
  if (freeIt) delete call;
}

int PendingQueuedQslCalls() { return g_pending.load(); }

int QueuedCallFrames(QueuedCallFrame* out, int max) {
  if (!g_currentCall || !IsMainThread()) return -1;
  const int n = std::min(max, g_currentCall->frameCount);
  for (int i = 0; i < n; i++) out[i] = g_currentCall->frames[i];
  return n;
}

int SendQueuedQslCall(glExecType* exec) {
  unsigned char callMode = 0, queueMode = 0;
  if (!GETBYTEf(exec, &callMode) || !GETBYTEf(exec, &queueMode)) return 0;
  int32_t offset = 0;
  GETLONGf(exec, &offset);
  if (exec->runError) return 0;
  VmRoutineHeader hdr;
  if (!ReadRoutineEntry(exec->codeBase, exec->codeEnd, offset, &hdr) ||
      hdr.argsOffset + 2 * hdr.info[0] > exec->codeEnd) {
    CompilerMessageC("Code out of bounds", true);
    return 0;
  }
  const int count = hdr.info[0];
  if (exec->top - count < (exec->markerHead ? exec->markerHead : exec->stackBase + 1)) {
    CompilerMessageC("Argument count beyond the caller's block", true);
    return 0;
  }
  auto* call = new QueuedCall;
  call->slot = GetThreadSlotno();
  call->company = GetThreadCompno();
  call->wait = queueMode == kWaitMode;
  call->queuedMs = MillisecondsSinceStart();
  if (const m4LangState* callers = ExecLangState(exec)) {
    call->hasLang = true;
    call->lang = *callers;
  }
  // The position of this instruction, then the saved frames.
  if (exec->codeBase) call->frames[call->frameCount++] = {exec->codeBase, exec->pc};
  for (int k = exec->frameCount; k >= 1 && exec->frames && call->frameCount < kQueuedCallFrames; k--) {
    const CallFrame& f = exec->frames[k];
    if (!f.codeBase) break;
    call->frames[call->frameCount++] = {f.codeBase, f.pc};
  }
  m4area* body = NewM4Area();
  const bool packed = PackRemoteCall(exec, hdr, callMode, false, body);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  if (!packed) {
    // A value with no wire form cannot be handed over: nothing runs.
    Log3("Queued call not made: an argument has no wire form");
    delete call;
    for (int i = 0; i < count; i++) Pop_nul(exec);
    return exec->runError ? 0 : 1;
  }
  call->body.assign(bytes.data() ? bytes.data() : "", size_t(bytes.length()));

  if (!call->wait) {
    g_pending++;
    if (!PostCall(call)) {
      g_pending--;
      delete call;
    }
    for (int i = 0; i < count; i++) Pop_nul(exec);
    return exec->runError ? 0 : 1;
  }

  bool ran = false;
  if (IsMainThread()) {
    // The main thread waits for nobody: the call runs now, in its own
    // company and slot.
    ran = RunCall(call, nullptr);
  } else {
    g_pending++;
    const bool counted = SuspendBGQslCount();
    if (!PostCall(call)) {
      // Never posted: not run, as when the routine is not found.
      g_pending--;
      ResumeBGQslCount(counted);
      delete call;
      for (int i = 0; i < count; i++) Pop_nul(exec);
      return exec->runError ? 0 : 1;
    }
    std::unique_lock<std::mutex> lock(call->mutex);
    while (!call->done) {
      if (Quitting()) {
        call->abandoned = true;
        break;
      }
      call->changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    const bool released = !call->done;
    ran = call->ran;
    lock.unlock();
    ResumeBGQslCount(counted);
    if (released) {
      // The main thread frees the record if it ever takes the event.
      Log3("Queued call not run: the program quits");
      for (int i = 0; i < count; i++) Pop_nul(exec);
      return exec->runError ? 0 : 1;
    }
  }

  if (ran) {
    mem_reader reply;
    reply.set(call->results.data(), int32_t(call->results.size()), 0);
    bool ok = true;
    TakeBackCallResults(exec, hdr, reply, &ok, true);
    if (!ok) Log3("Queued call: a result could not be taken back");
  } else {
    // Not found or refused (logged by the receiver): the variables and the
    // result cell stay as they were.
    for (int i = 0; i < count; i++) Pop_nul(exec);
  }
  delete call;
  return exec->runError ? 0 : 1;
}
