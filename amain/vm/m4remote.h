// Remote script calls: a routine called in another process (client to
// server, server to its clients) or on a script thread, with its VAR
// arguments and its result brought back.
//
// Call body (frozen, big-endian, values of vm/m4remotewire.h):
//   bool   queue flag (the receiver queues the call instead of running it)
//   int16  code level of the calling routine (0..3)
//   int16  call kind: the call instruction's lookup mode (0..2)
//   routine header
//   int16  n = 2 x argument count
//   bytes  n: per argument its type byte and its by-reference byte
//   typed value per argument, in declaration order
// Reply body of a call whose caller waits (after the reply head): the
// value after the call of each argument whose by-reference byte is set,
// in argument order, then the function result (functions only).
//
// Request chosen by the caller (waits / asks for a thread / updating):
//   waits, updating: 66; waits, no thread: 87; waits, thread: 145;
//   no wait, updating or no thread: 118; no wait, thread: 2013.
// A server calls its client with server message 28 (never waited for).
//
// The receiving side trusts nothing of the body: the routine must be a
// loaded global routine whose own declaration (argument count, result
// type, each argument's type and by-reference byte) is what the body
// names, and every value must be of its argument's type; otherwise the
// call is refused with a trace and nothing runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/m4slot.h"

class hstring;
struct glExecType;
struct m4area;
struct mem_reader;
struct stack_atom;
struct TimingData;
struct VmRoutineHeader;

// Pops cells until the stack size is size again, never past a routine's
// frame mark.
void PopCallCells(glExecType* exec, int32_t size);

// The reference byte of an argument descriptor (type byte, reference
// byte): 0 by value, else these bits.
constexpr int kDescByVar = 1, kDescArray = 2, kDescVector = 4;
// Whether a value received for an argument fits the argument's
// descriptor: an array (vector) of its type for an ARRAY (VECTOR)
// argument, else exactly its type: an array never fits a scalar VAR.
bool CallValueFits(const stack_atom* value, int type, int refByte);

// A routine run inside the running one (a received, local or service
// call): the running code's place (base, pc, end, level) is put back when
// this ends, and a variable pool made for the run where the thread had
// none is freed then.
class NestedRun {
 public:
  explicit NestedRun(glExecType* exec);
  ~NestedRun();
  NestedRun(const NestedRun&) = delete;
  NestedRun& operator=(const NestedRun&) = delete;
  // Gives the thread a variable pool for the run when it has none.
  void MakePool();

 private:
  glExecType* exec_;
  const unsigned char* base_;
  int32_t pc_, end_, level_;
  bool madePool_ = false;
};

// The request that carries a call (see above).
int16_t RemoteCallRequest(bool waits, bool thread, bool updating);

// Performs the remote-call instruction whose operands were just read
// (entry: the routine's entry in the running code): the argument cells
// (and, below them, the result cell of a function) are on the data
// stack. wait: read the reply and take back VAR arguments and result;
// toServer: a request to the server, else message 28 to the client of the
// thread's slot; thread: ask for a script thread; keep: leave the argument
// cells on the stack; *ok: cleared when the call could not be made;
// queue: the body's queue flag; localThread: run on a local script thread
// instead of sending. The argument cells are popped unless kept.
void Send_Call_Remote(glExecType* exec, const VmRoutineHeader& entry, int callKind, bool wait, bool toServer,
                      bool thread, bool keep, bool* ok, bool queue, bool localThread);

// Appends the call body (see above) for the entry's arguments on the
// stack. False, logged, when an argument has no wire form: the body must
// not be sent then.
[[nodiscard]] bool PackRemoteCall(glExecType* exec, const VmRoutineHeader& entry, int callKind, bool queue,
                                  m4area* body);

// Takes back the reply body of a waited call: each VAR argument's value
// assigned to its variable, the argument cells popped (when pop), then the
// result, kept only when of the declared type, put into the result cell
// below the arguments. With *ok false on entry only the arguments go; a
// value that cannot be read clears *ok and leaves the rest alone.
void TakeBackCallResults(glExecType* exec, const VmRoutineHeader& entry, mem_reader& reply, bool* ok, bool pop);

// Runs the routine of the entry here and now, looked up by name for the
// context's code level and the call kind, on the arguments already on the
// stack. A routine that is not loaded: its arguments are dropped, logged.
void Local_Call_Remote(glExecType* exec, const VmRoutineHeader& entry, int callKind);

// Runs a received call; the reader stands after the queue flag. reply
// (when writeReply) receives the reply body; timing (may be null)
// receives the routine's name. False (traced or logged) when the call was
// refused; the data stack is as it was on return either way.
bool ReceiveRemoteCall(glExecType* exec, mem_reader& in, m4area* reply, TimingData* timing, bool writeReply);

// The routine name of a call body (the reader at the code level, after
// the queue flag); empty when it cannot be read.
void ReadRemoteCall(mem_reader& in, char* name, int room);

// Hands a call body to a script thread. body: the whole message and pos
// the reader's place at the queue flag. With reply set the result goes
// back as the reply to the request (socket of the slot, counter and
// request id), but only while the slot still belongs to the session that
// asked. False when nothing was queued.
struct RemoteThreadJob {
  int32_t slot = -1;
  int16_t company = 0;
  int32_t session = 0;
  int32_t counter = 0;
  int32_t requestId = -1;
  bool reply = false;
};
bool QueueRemoteCallOnThread(const void* body, int32_t length, int32_t pos, const RemoteThreadJob& job);
// The script threads' runner and describer of the jobs queued here.
void RunRemoteThreadJob(void* job, int32_t kind);
void DescribeRemoteThreadJob(void* job, int32_t kind, hstring& description);

// Waits at most ms until every remote call handed to the script threads
// has run; true when none is left (tests and the end of the program).
bool WaitRemoteThreadCalls(int ms);

// Background reports on the script threads: the job goes to the threads
// as a report area (msg_report_to_thread) and gVmHooks.reportAreaRunner
// runs it on a database thread of its own. Without a runner the job is
// left.
void QueueReportAreaJob(void* job);
// The business-intelligence cube's build ("build_bi", job 26): the job
// goes to the script threads and gVmHooks.buildBIRunner builds the cube
// on a database thread.
void QueueBuildBIJob(void* job);
// A record's document printed on a script thread (job 14), run by
// gVmHooks.documentJobRunner on a database thread.
void QueueDocumentJob(void* job);

// Runs work on a script thread with a fresh execution context of its own
// (a database thread's, for the background slot) and waits until it has
// run. For native work that must run script code off its own thread.
void RunOnScriptThread(const std::function<void(glExecType*)>& work);
// Runs work on the calling thread as a script thread runs a job: the
// thread a database thread (its own descriptor and cache, made on its
// first call), the work with a fresh execution context of its own, which
// is ended after it.
void RunWorkAsThreadJob(const std::function<void(glExecType*)>& work);
