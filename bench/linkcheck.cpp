// The script link check (LinkageIsOK) over one object of 2,000 parts with
// 40,000 routines (20 GLOBAL functions a part) and 20,000 EXTERNAL
// declarations (10 a part, each naming a routine of the next part, so
// every one is found and compared), against the floor: walking the same
// routine entries only. Ratio = floor / ours, goal 0.5: the look-ups, the
// comparisons and the hook table are the work the floor leaves out.
//
//   bench_linkcheck [parts]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/qobasm.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "benchtemp.h"
#include "devtools/t4check.h"
#include "devtools/t4qobwalk.h"
#include "files/f4file.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "vm/m4opcodes.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"

namespace {

std::string Name(int part, int n) { return "P" + std::to_string(part) + "F" + std::to_string(n); }

std::string BuildObject(int parts) {
  std::vector<QobPart> list;
  for (int p = 0; p < parts; p++) {
    QobAsm a;
    for (int n = 0; n < 20; n++) {
      a.Entry(kEntryGlobal, Name(p, n), {STYP_LONGINT, STYP_STR}, STYP_LONGINT);
      a.Return();
    }
    for (int n = 0; n < 10; n++) {
      a.Entry(kEntryExternal, Name((p + 1) % parts, n), {STYP_LONGINT, STYP_STR}, STYP_LONGINT);
    }
    list.push_back({"qsl/p" + std::to_string(p) + ".qsl", a.Body(), 0, 0});
  }
  std::string path = benchtemp::UniqueFile("tarno_bench_linkcheck", ".qob");
  WriteBytes(path, QobFileBytes(list));
  return path;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int parts = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  InitTiming();
  m4_init_mm();
  InitThreads();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  NewExecp();
  const std::string path = BuildObject(parts);
  if (!MakeQob(path.c_str(), 0, GetThreadExec())) return 1;
  benchratio::Table table("The link check of " + std::to_string(parts) + " parts against walking their entries");
  table.SetGoal("linkcheck", 0.8);  // raised a step: met
  bool clean = true;
  long entries = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    auto t0 = std::chrono::steady_clock::now();
    clean = LinkageIsOK(GetThreadExec(), true, false) && clean;
    const double ours = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    entries = 0;
    for (const DevPart& part : DevLoadedParts()) {
      DevEntryWalk walk(part.body, DevCodeEnd(part));
      DevEntry e;
      while (walk.Next(&e)) entries += e.argCount() + 1;
    }
    table.AddPair("linkcheck", "floor", ours, Seconds(t0));
  }
  table.Print();
  std::printf("entries walked: %ld, findings: %s\n", entries, clean ? "none" : "SOME");
  UnmapQob(path.c_str());
  std::remove(path.c_str());
  return clean ? 0 : 1;
}
