// Fuzz target of QOB object loading: any bytes, written as an object file,
// must be loaded or refused, walked, dumped and have code positions named
// without a crash or a read outside the file. The first routine of every
// loaded code part then runs for a bounded number of instructions (a
// hostile loop may be endless): code that passed the loader's verifier
// runs unchecked, so it must not read outside its part either.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/m4thread.h"
#include "vm/q4callstack.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "files/f4file.h"
#include "fuzz_init.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4interp.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4verify.h"

namespace {

std::string g_path;

// Runs the part's first routine (longint zeros for its arguments and its
// result) for one slice of at most budget instructions, then unwinds.
void bounded_run(const unsigned char* body, int budget) {
  int32_t entry = int32_t(QobBE32(body + 4));
  VmRoutineHeader h;
  if (entry == 0 || !ReadRoutineEntry(body, QobTablesOffset(body), entry, &h) || h.info[1] == kEntryWindow) return;
  glExecType* exec = GetThreadExec();
  int32_t startSz = exec->stackSz;
  int16_t startFrames = exec->frameCount;
  stack_atom* startMarker = exec->markerHead;
  for (int i = 0; i <= h.info[0]; i++) Push_long(0, exec);
  if (Push_code_pointer(nullptr, exec, nullptr, 0) && Mark_stack_for_exit(nullptr, exec)) {
    SetCodePosition(exec, body, h.argsOffset + 2 * h.info[0]);
    exec->runDepth++;
    unsigned char abortFlag = 0;
    Interp3(nullptr, exec, budget, &abortFlag);
    exec->runDepth--;
  }
  UnwindRun(exec, startSz, startFrames, startMarker);
  exec->runError = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  if (!GetThreadExec()) NewExecp();
  g_path = FuzzScratchFile("qobfuzz", "fuzz.qob");
  if (g_path.empty()) return 0;
  // The dump prints to stdout: keep it out of the fuzzer's log.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  glExecType* exec = GetThreadExec();
  DumpQob(g_path.c_str());
  if (MakeQob(g_path.c_str(), 0, exec)) {
    // Name positions across every loaded part through its first routine.
    QobCursor cur;
    QobStart(&cur, data, int64_t(size));
    QobSrcHdr hdr;
    const unsigned char* body = nullptr;
    int parts = 0;
    while (QobNextPart(&cur, &hdr, &body) && parts++ < 8) {
      if (hdr.type != kQobCode) continue;
      unsigned char name[256], file[256];
      int32_t tables = QobTablesOffset(body);
      for (int32_t off = 0; off < tables && off < 4096; off += 61) GetFunctionNameFromPtr(body, off, name, file, exec);
      // The part as loaded: verified, so it runs in the unchecked loop.
      QslVerifiedScope verified(body, hdr.bodySize);
      bounded_run(body, 20000);
    }
    VmRoutine r{};
    QslRoutine("MAIN", &r, nullptr);
    UnmapQob(g_path.c_str());
    DoUnmapFilesOnIdle();
  }
  return 0;
}
