// Building window definitions (no peer: nothing else builds these):
//   300 generated definitions of about 40 controls each (edit fields, check
//   boxes, radio buttons in a frame, push buttons, a tab and static texts),
//   a matrix of 6 columns, a record list of 8 columns and 4 menu items,
//   built for device 0 (computer) and device 7 (iPhone); then the same 300
//   built again unchanged, which compares each new block with the stored
//   one and keeps the stored block.
// Checked: every class has a stored block with its controls, and the
// unchanged rebuild stores nothing. Best of the rounds.
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "defs/d8build.h"
#include "defs/d8controls.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "defs/d8matrix.h"
#include "engine/d4types.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"

namespace {

constexpr int kWindows = 300;

void Dictionary() {
  StRc(ggp, nullptr, "BVc", 0, "bvc", "-", 0);
  for (int i = 0; i < 20; ++i) Rec2Field(ggp, ("F" + std::to_string(i)).c_str(), i % 4 == 3 ? M4Int : M4Str, 30, "", 0);
  StAr("BRows", 1);
  for (int i = 0; i < 6; ++i) Ar2Field(ggp, ("R" + std::to_string(i)).c_str(), M4Str, 20, "");
  EndAr();
  Key2Begin("F0", 1, 0, 1, 0, -1);
  Key2Seg("F0");
  EndRc(ggp);
}

void BuildOne(int n) {
  std::string cls = "Bench" + std::to_string(n) + "DClass";
  WindowBeginDef(cls.c_str(), kWinRecord, ("Window " + std::to_string(n)).c_str(), "");
  SetWRect(20, 40, 620, 500);
  Use2View("BVc");
  for (int i = 0; i < 20; ++i) {
    std::string f = "F" + std::to_string(i);
    if (i % 4 == 3)
      Check2Box(300, 20 + 16 * i, 0, ("_" + f).c_str(), f.c_str());
    else
      Edit1Field(100, 20 + 16 * i, 120, ("Field _" + f).c_str(), 1, f.c_str(), 0, "");
  }
  ButtonFrame(300, 400, 150, 3, "Choice");
  for (int i = 0; i < 3; ++i) RadioButton(300, 400 + 16 * i, -1, i, ("Option " + std::to_string(i)).c_str(), "F3");
  EndFrame();
  Tile2(1, 30, 0, "", "-");
  HTab(k4HTab, 0, 0, 0, 0, 24, 1, "Rows");
  MatrixBegin(4, 24, -10, -40, 8);
  for (int i = 0; i < 6; ++i)
    Mc3(i, 60, -1, 3, -1, ("R" + std::to_string(i)).c_str(), 0, "", ("Col " + std::to_string(i)).c_str(), 0, 0);
  Tile2(2, 30, 0, "", "-");
  RecordList(5, 10, -10, -30);
  for (int i = 0; i < 8; ++i)
    Rl2c(10 + 60 * i, ("_List " + std::to_string(i)).c_str(), -1, 0, "", 0, ("F" + std::to_string(i)).c_str(), 0, 0, 0,
         0, 0);
  for (int i = 0; i < 10; ++i) StaticText(20, 500 + 10 * i, ("Note " + std::to_string(i)).c_str(), 0, -1);
  for (int i = 0; i < 4; ++i) Do_SpecMenuItem(("Action " + std::to_string(i)).c_str(), 'A' + i, 0, 100 + i, "", "", 0);
  EndWindowDef();
}

double BuildAll(int device, int* stored) {
  SetThreadCompileType(ctDefs(device));
  double start = benchratio::Now();
  *stored = 0;
  for (int n = 0; n < kWindows; ++n) {
    BuildOne(n);
    *stored += LastEndWindowStored() ? 1 : 0;
  }
  double seconds = benchratio::Now() - start;
  SetThreadCompileType(ctDefs(0));
  return seconds;
}

}  // namespace

int main() {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  Dictionary();
  double best[3][2] = {{1e9, 1e9}, {1e9, 1e9}, {1e9, 1e9}};
  for (int round = 0; round < benchratio::kRounds; ++round) {
    for (int d = 0; d < 2; ++d) {
      int device = d == 0 ? 0 : 7;
      ClearAllWindowDefs();
      int stored = 0;
      double first = BuildAll(device, &stored);
      benchratio::Check(stored == kWindows, "every definition stored");
      double again = BuildAll(device, &stored);
      benchratio::Check(stored == 0, "an unchanged rebuild stores nothing");
      best[d][0] = std::min(best[d][0], first);
      best[d][1] = std::min(best[d][1], again);
    }
  }
  std::printf("Window definitions: %d classes of about 40 controls, a matrix, a record list and menus (no peer)\n",
              kWindows);
  std::printf("%-28s %12s %16s %18s\n", "case", "total", "per definition", "unchanged rebuild");
  for (int d = 0; d < 2; ++d)
    std::printf("%-28s %12s %16s %18s\n", d == 0 ? "build/device 0 (computer)" : "build/device 7 (iPhone)",
                benchratio::FormatTime(best[d][0]).c_str(), benchratio::FormatTime(best[d][0] / kWindows).c_str(),
                benchratio::FormatTime(best[d][1]).c_str());
  return 0;
}
