// Fuzz target of QOB object loading: any bytes, written as an object file,
// must be loaded or refused, walked, dumped and have code positions named
// without a crash or a read outside the file. Byte code is not run here
// (a hostile loop may be endless); its reads are checked by the tests.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/m4thread.h"
#include "compiler/q4callstack.h"
#include "compiler/q4hash.h"
#include "compiler/q4qob.h"
#include "files/f4file.h"
#include "fuzz_init.h"
#include "startup/m4execarea.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  if (!GetThreadExec()) NewExecp();
  char dir[] = "/tmp/qobfuzzXXXXXX";
  if (!mkdtemp(dir)) return 0;
  g_path = std::string(dir) + "/fuzz.qob";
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
    }
    VmRoutine r{};
    QslRoutine("MAIN", &r, nullptr);
    UnmapQob(g_path.c_str());
    DoUnmapFilesOnIdle();
  }
  return 0;
}
