// The less frequent instructions: declarations of blocks and variables,
// built-in families, script calls and the calls that leave the thread.
#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "vm/m4builtins.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "vm/m4remote.h"
#include "vm/m4vmhooks.h"
#include "vm/m4queuedcall.h"
#include "vm/m4svccall.h"
#include "vm/q4callstack.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "files/f4log.h"
#include "vm/m4interp.h"
#include "vm/m4runerr.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4valops.h"
#include "vm/m4vars.h"
#include "vm/m4verify.h"

namespace {

// Pops and clears n argument cells; they must lie above the innermost
// block marker, or the caller's cells would go.
void drop_args(glExecType* exec, int n) {
  stack_atom* marker = exec->markerHead ? exec->markerHead : exec->stackBase + 1;
  if (n < 0 || n > exec->top - marker) {
    CompilerMessageC("Argument count beyond the caller's block", true);
    return;
  }
  for (int i = 0; i < n; i++) Pop_nul(exec);
}

// The routine entry at offset of the running code, checked.
bool entry_at(glExecType* exec, int32_t offset, VmRoutineHeader* hdr) {
  if (!ReadRoutineEntry(exec->codeBase, exec->codeEnd, offset, hdr) ||
      hdr->argsOffset + 2 * hdr->info[0] > exec->codeEnd) {
    CompilerMessageC("Code out of bounds", true);
    return false;
  }
  return true;
}

// A call handed to a script thread on the main thread: the thread copies
// the main version only in a committed state, so the transactions open here
// are flushed first and opened again once the call is handed over; the
// calling routine goes on with its holds as before. Other threads write
// nothing and keep their holds.
class HandOverFlush {
 public:
  HandOverFlush(glExecType* exec, int32_t entry, bool timed) : exec_(exec), entry_(entry) {
    if (!ThisIsMainThread()) return;
    D4Engine& e = D4E();
    forceFlush_ = e.forceFlush;
    const uint64_t start = MillisecondsSinceStart();
    for (DataBaseVersionType* v = GetThreadDV(); v && v->holdCnt > 0; holds_++) {
      e.forceFlush = true;
      D4DiskFlush();
    }
    e.forceFlush = forceFlush_;
    const uint64_t elapsed = MillisecondsSinceStart() - start;
    if (timed && TuningLogOn() && elapsed > 1000) log_flush_time(elapsed);
  }
  ~HandOverFlush() {
    for (int i = 0; i < holds_; i++) D4DiskHold();
  }
  HandOverFlush(const HandOverFlush&) = delete;
  HandOverFlush& operator=(const HandOverFlush&) = delete;

 private:
  void log_flush_time(uint64_t elapsed) {
    unsigned char name[256], path[256];
    GetFunctionNameFromPtr(exec_->codeBase, entry_, name, path, exec_);
    char line[400];
    const unsigned long long hundredths = elapsed / 10;
    std::snprintf(line, sizeof line,
                  "ThreadAsync call to vm routine %.*s took %llu.%02llu seconds to flush cache on the main thread.",
                  int(name[0]), reinterpret_cast<char*>(name + 1), hundredths / 100, hundredths % 100);
    hstring text;
    text.copyc(line);
    LogTextToFile(text, "tuning.log");
  }
  glExecType* exec_;
  int32_t entry_;
  int holds_ = 0;
  bool forceFlush_ = false;
};

// The remote and thread calls: sent to the server in a client, to the
// client served, to a script thread here, or run here and now.
int remote_call(glExecType* exec, unsigned char op, unsigned char* abortFlag) {
  unsigned char kind;
  if (!GETBYTEf(exec, &kind)) return 0;
  int32_t offset = 0;
  GETLONGf(exec, &offset);
  if (exec->runError) return 0;
  VmRoutineHeader hdr;
  if (!entry_at(exec, offset, &hdr)) return 0;
  if (exec->top - hdr.info[0] < (exec->markerHead ? exec->markerHead : exec->stackBase + 1)) {
    CompilerMessageC("Argument count beyond the caller's block", true);
    return 0;
  }
  const int company = GetThreadCompno();
  const bool client = gVmHooks.companyOvrProgMode(company) == 3;
  const bool liveSync = gVmHooks.companyProgMode(company, 1) == 4;
  bool ok = true;
  // After a waited call a lost connection stops the run (not in live sync).
  auto afterCall = [&] {
    if (ok) return;
    if (liveSync) return;
    exec->abortFlag = 1;
    *abortFlag = 1;
  };
  switch (op) {
    case kOpCallRemote:
    case kOpThreadCallRemote:
      if (!client) {
        Local_Call_Remote(exec, hdr, kind);
        break;
      }
      Send_Call_Remote(exec, hdr, kind, true, true, op == kOpThreadCallRemote, false, &ok, false, false);
      afterCall();
      break;
    case kOpAsyncCallRemote:
    case kOpAsyncCallRemote2:
      if (!client) Local_Call_Remote(exec, hdr, kind);
      else Send_Call_Remote(exec, hdr, kind, false, true, false, false, &ok, op == kOpAsyncCallRemote2, false);
      break;
    case kOpAsyncCallToClient:
      if (ServingClient()) Send_Call_Remote(exec, hdr, kind, false, false, false, false, &ok, false, false);
      else Local_Call_Remote(exec, hdr, kind);
      break;
    case kOpAsyncCallToClient2:
      if (ServingClient()) Send_Call_Remote(exec, hdr, kind, false, false, false, false, &ok, true, false);
      else drop_args(exec, hdr.info[0]);
      break;
    case kOpAsyncCallToAllClients: {
      const m4_slot_id saved = GetThreadSlotno();
      exec->broadcast = 1;
      for (m4_slot_id slot : gVmHooks.clientSlots()) {
        SetThreadSlotno(slot);
        bool sent = true;
        Send_Call_Remote(exec, hdr, kind, false, false, false, true, &sent, false, false);
      }
      SetThreadSlotno(saved);
      exec->broadcast = 0;
      drop_args(exec, hdr.info[0]);
      break;
    }
    case kOpAsyncCallRemoteOnThread:
      if (client) {
        Send_Call_Remote(exec, hdr, kind, false, true, true, false, &ok, false, false);
      } else {
        HandOverFlush flush(exec, offset, false);
        Send_Call_Remote(exec, hdr, kind, false, false, true, false, &ok, false, true);
      }
      break;
    case kOpAsyncCallOnThread: {
      HandOverFlush flush(exec, offset, true);
      Send_Call_Remote(exec, hdr, kind, false, false, true, false, &ok, false, true);
      break;
    }
    default:
      break;
  }
  return exec->runError ? 0 : 1;
}

int family(glExecType* exec, kBuiltinFamily fam, bool decides, unsigned char* abortFlag) {
  unsigned char index;
  if (!GETBYTEf(exec, &index)) return 0;
  int r = DispatchBuiltin(fam, index, exec, abortFlag);
  if (exec->runError) return 0;
  return decides ? r : 1;
}

// What a call across objects found at one call site, kept per thread: the
// routine, where its part's code ends and whether its frame must run
// checked. Kept while neither the routine hash nor the verified parts
// changed and the site still names the same routine at the same mode
// and level; an object loaded, unloaded or replaced since makes the call
// look the name up again.
struct CallSiteMemo {
  const unsigned char* base = nullptr;
  int32_t site = 0;
  int32_t level = 0;
  uint32_t hashGeneration = 0;
  uint32_t verifiedGeneration = 0;
  unsigned char mode = 0;
  unsigned char checked = 0;
  int32_t codeEnd = 0;
  VmRoutine routine{};
  char name[256] = {};
};
constexpr int kCallSiteMemos = 32;
thread_local CallSiteMemo t_call_sites[kCallSiteMemos];

CallSiteMemo& call_site_slot(const unsigned char* base, int32_t site) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(base) >> 4 ^ uintptr_t(uint32_t(site)) * 2654435761u;
  return t_call_sites[(key ^ key >> 7) & (kCallSiteMemos - 1)];
}

bool same_name(const char* a, const char* b) {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, static_cast<unsigned char>(a[0])) == 0;
}

int call_external(glExecType* exec) {
  const unsigned char* base = exec->codeBase;
  const int32_t site = exec->pc - 1;
  unsigned char mode, unused, argc;
  char name[256];
  if (!GETBYTEf(exec, &mode) || !GETBYTEf(exec, &unused) || !GETBYTEf(exec, &argc) || !GETPSTR(exec, name)) return 0;
  const uint32_t hashGeneration = QslHashGeneration();
  const uint32_t verifiedGeneration = QslVerifiedGeneration();
  CallSiteMemo& memo = call_site_slot(base, site);
  if (memo.base == base && memo.site == site && memo.level == exec->codeLevel && memo.mode == mode &&
      memo.hashGeneration == hashGeneration && memo.verifiedGeneration == verifiedGeneration &&
      same_name(memo.name, name)) {
    if (!Push_code_pointer(nullptr, exec, nullptr, 0)) return 0;
    exec->codeBase = memo.routine.codeBase;
    exec->pc = memo.routine.start;
    exec->codeEnd = memo.codeEnd;
    exec->frames[exec->frameCount].checkedOnly = memo.checked;
    exec->codeLevel = int32_t(memo.routine.flags & 0xF);
    return 1;
  }
  VmRoutine r{};
  if (QslRoutine2(reinterpret_cast<unsigned char*>(name), &r, nullptr, exec->codeLevel, mode, nullptr)) {
    const int32_t callerLevel = exec->codeLevel;
    if (!Push_code_pointer(nullptr, exec, nullptr, 0)) return 0;
    SetCodePosition(exec, r.codeBase, r.start);
    exec->codeLevel = int32_t(r.flags & 0xF);
    memo.base = base;
    memo.site = site;
    memo.level = callerLevel;
    memo.mode = mode;
    memo.hashGeneration = hashGeneration;
    memo.verifiedGeneration = verifiedGeneration;
    memo.routine = r;
    memo.codeEnd = exec->codeEnd;
    memo.checked = exec->frames[exec->frameCount].checkedOnly;
    std::memcpy(memo.name, name, size_t(static_cast<unsigned char>(name[0])) + 1);
    return 1;
  }
  char text[300];
  if (mode > 1) {
    // A fatal run-time error. Inside a run it ends the run, not the
    // program (vm/m4runerr.h): one script line calling a missing routine
    // must not end a server for all its users, and a client's, web or
    // import request whose code meets it ends with its run failed.
    std::snprintf(text, sizeof text, "QSL routine not found: %.*s", int(static_cast<unsigned char>(name[0])), name + 1);
    CompilerMessageC(text, true);
    return 0;
  }
  if (mode == 0) {
    std::snprintf(text, sizeof text, "failed inner call to: %.*s", int(static_cast<unsigned char>(name[0])), name + 1);
    QslCallStack(exec, text, false, false);
  }
  drop_args(exec, argc);
  return exec->runError ? 0 : 1;
}

}  // namespace

int Interp3LessCalledOnes(m4vmenv*, unsigned char op, glExecType* exec, int, unsigned char* abortFlag) {
  switch (op) {
    case kOpMakeBlock: {
      const int32_t block = exec->pc - 1;
      unsigned char scope, argc;
      if (!GETBYTEf(exec, &scope) || !GETBYTEf(exec, &argc)) return 0;
      if (exec->frameCount < 1 || scope < 1 || scope >= kFrameScopes) {
        CompilerMessageC("Make Block outside a frame", true);
        return 0;
      }
      stack_atom* marker = PushBlockMarker(exec, argc);
      if (!marker) return 0;
      exec->frames[exec->frameCount].scope[scope] = marker;
      for (;;) {
        unsigned char type, array, vector, trans;
        if (!GETBYTEf(exec, &type)) return 0;
        if (type == 0) {
          QslCheckBlockArgs(exec, block);
          return 1;
        }
        if (!GETBYTEf(exec, &array) || !GETBYTEf(exec, &vector) || !GETBYTEf(exec, &trans)) return 0;
        if (!Make_var(type, array, vector, trans, exec)) return 0;
      }
    }
    case kOpMakeVar: {
      unsigned char type;
      if (!GETBYTEf(exec, &type)) return 0;
      return Make_var(type, false, false, false, exec) ? 1 : 0;
    }
    case kOpBuiltin81: {
      unsigned char unused;
      return GETBYTEf(exec, &unused) ? 1 : 0;
    }
    case kOpBuiltin83:
      return family(exec, kFamilyM4Function, false, abortFlag);
    case kOpBuiltin84:
      return family(exec, kFamilyM4Function2, true, abortFlag);
    case kOpBuiltin85:
      return family(exec, kFamilyM4Function3, true, abortFlag);
    case kOpBuiltin86:
      return family(exec, kFamilyM4Function4, true, abortFlag);
    case kOpBuiltin88:
      return family(exec, kFamilyM4Function5, true, abortFlag);
    case kOpCall: {
      int32_t offset = 0;
      GETLONGf(exec, &offset);
      if (exec->runError || !Push_code_pointer(nullptr, exec, nullptr, 0)) return 0;
      mark_script_call(exec);
      exec->pc = int32_t(uint32_t(exec->pc) + uint32_t(offset));
      return 1;
    }
    case kOpCallExternal:
      return call_external(exec);
    case kOpCallRemote:
    case kOpAsyncCallRemote:
    case kOpAsyncCallToClient:
    case kOpThreadCallRemote:
    case kOpAsyncCallRemote2:
    case kOpAsyncCallToAllClients:
    case kOpAsyncCallToClient2:
    case kOpAsyncCallRemoteOnThread:
    case kOpAsyncCallOnThread:
      return remote_call(exec, op, abortFlag);
    case kOpQueueCall:
      return SendQueuedQslCall(exec);
    case kOpCallService:
    case kOpCallCloud:
    case kOpCallService2:
    case kOpCallCloudAsync:
    case kOpCallServiceAsync:
    case kOpCallCloudPartner:
    case kOpCallServiceAsync2:
    case kOpCallCloudURL:
      return ServiceCallInstruction(exec, op);
    default: {
      int r = ValueInstruction(op, exec);
      // Unknown instructions are consumed and do nothing.
      return r < 0 ? 1 : r;
    }
  }
}
