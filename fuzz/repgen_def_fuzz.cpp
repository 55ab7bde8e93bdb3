// Fuzz target of report-generator definitions: the input is read as a
// matrix of definition rows (type, numbers and texts from a small
// vocabulary of names, operators and raw bytes), checked by the
// definition checker in both modes, and run for one step on the text
// medium before the run is ended. Fails on a crash, a leak, a hang or a
// read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/m4thread.h"
#include "builtins/b4declare.h"
#include "compiler/q4comp.h"
#include "files/f4shutdown.h"
#include "forms/g4checkrep.h"
#include "forms/g4repdesc.h"
#include "forms/g4reporder.h"
#include "forms/g4reprun.h"
#include "forms/g4repvars.h"
#include "fuzz_init.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"

namespace {

glExecType* g_repgen_def_exec = nullptr;

struct Bytes {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  int byte() { return at < n ? p[at++] : 0; }
  int16_t small() { return int16_t(int8_t(byte())); }
  std::string text() {
    static const char* const words[] = {"", "x", "It", "SerNr", "Name", "1+1", "x = x + 1", "It.Name", "0",
                                        "false", "2:5", "(", "left(\"ab\",1)", "LogText(0,\"a\")", "a b c",
                                        "PerSClass", ";", "xxxx0", "1 >", "\"\"", "CUVc", "Main"};
    const int k = byte();
    if (k < 200) return words[size_t(k) % (sizeof words / sizeof *words)];
    // Raw bytes: up to 300, so that the length limits are met.
    const size_t len = size_t(byte()) + size_t(k - 200) * 8;
    std::string out;
    for (size_t i = 0; i < len && at < n; i++) out += char(byte());
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_repgen_def_exec = FuzzCompilerInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  Bytes in{data, size};
  RepGenView view;
  view.noHeader = int16_t(in.byte() & 1);
  while (in.at < in.n && view.rows.size() < 64) {
    RepGenRowType r;
    r.type = int16_t(in.byte() % 23);
    r.left = in.small();
    r.right = in.small();
    r.setNo = in.small();
    r.sectNo = in.small();
    r.kind = in.small();
    r.lineNo = in.small();
    r.option = int16_t(in.byte() & 1);
    r.option2 = int16_t(in.byte() % 3);
    r.sectRowType = in.small();
    SetM4IntVal(&r.height, in.small());
    r.cond1 = in.text();
    r.cond2 = in.text();
    r.key = in.text();
    r.s3 = in.text();
    r.s4 = in.text();
    r.s5 = in.text();
    view.rows.push_back(r);
  }
  int row = 0;
  std::string message;
  (void)CheckRepGenView(view, &row, &message);
  {
    RepGenRestrictedScope restricted;
    (void)CheckRepGenView(view, &row, &message);
  }
  for (size_t i = 0; i < view.rows.size(); i++) (void)RepGenRowDescription(view, int(i));
  RepGenView sorted = view;
  SortRepGenRows(sorted);

  SetMedia(kMediaNone);
  SetThreadRepCancel(0);
  SetupPrintJobArea(&ThreadPrintJob());
  VarPool* saved = g_repgen_def_exec->varPool;
  g_repgen_def_exec->varPool = NewVarPool();
  RepGenSetStack sets;
  if (InitGenerateReport(g_repgen_def_exec, view, nullptr, sets)) {
    int depth = 0;
    for (int step = 0; step < 8 && StepRepGenReport(g_repgen_def_exec, sets, &depth); step++) {
    }
    EndGenerateReport(g_repgen_def_exec, sets, view);
    FreeRepGenSets(sets, depth);
  }
  FreeVarPool(&g_repgen_def_exec->varPool);
  g_repgen_def_exec->varPool = saved;
  DisposeThreadScrTxtH();
  SetThreadRepCancel(0);
  return 0;
}
