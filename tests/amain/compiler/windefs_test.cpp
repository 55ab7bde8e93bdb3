// Window definitions of loaded objects: scoring, building, the window
// tables and the DEFINEWINDOWS run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compfixture.h"
#include "compiler/q4stmt.h"
#include "compiler/q4windefs.h"
#include "defs/d8windef.h"
#include "devtools/t4windefs.h"
#include "startup/m4global.h"
#include "vmfixture.h"

namespace {

// A descriptor with the tag pairs given.
WindowDefDesc Desc(const std::vector<std::pair<std::string, std::string>>& tags, int level = 0) {
  WindowDefDesc d{};
  d.tagCount = int32_t(tags.size());
  for (const auto& [name, value] : tags) {
    d.tags.push_back(uint8_t(name.size()));
    d.tags.insert(d.tags.end(), name.begin(), name.end());
    d.tags.push_back(uint8_t(value.size()));
    d.tags.insert(d.tags.end(), value.begin(), value.end());
  }
  d.level = level;
  return d;
}

int Score(const WindowDefDesc& d, int device, const char* language, bool englishExists) {
  return ScoreWindowDef(&d, device, language, englishExists);
}

TEST(WindowScore, Languages) {
  EXPECT_STREQ(BaseLanguage("NZE"), "ENG");
  EXPECT_STREQ(BaseLanguage("MOZ"), "PRT");
  EXPECT_STREQ(BaseLanguage("EST"), "");
  // ENG is the base of NZE: the base test comes before the ENG test.
  EXPECT_EQ(Score(Desc({{"language", "ENG"}}), 0, "NZE", true), 0);
  EXPECT_EQ(Score(Desc({{"language", "FRA,DEU"}}), 0, "NZE", true), -200);
  // Without any English definition an untagged one beats the exact one.
  EXPECT_EQ(Score(Desc({{"language", "EST"}}), 0, "EST", false), 1);
  EXPECT_EQ(Score(Desc({}), 0, "EST", false), 100);
  EXPECT_EQ(Score(Desc({}), 0, "EST", true), 0);
  EXPECT_EQ(Score(Desc({{"language", "ENG"}}), 0, "EST", true), -1);
  // A tag given twice is one list.
  EXPECT_EQ(Score(Desc({{"language", "FRA"}, {"language", "EST"}}), 0, "EST", true), 1);
  // Two points per code level.
  EXPECT_EQ(Score(Desc({}, 2), 0, "EST", true), 4);
}

TEST(WindowScore, DevicesAndProducts) {
  const int iPhone = 7;
  EXPECT_EQ(Score(Desc({{"device", "computer,iPhone"}}), iPhone, "ENG", true), 2);
  EXPECT_EQ(Score(Desc({{"device", "iPhone"}}), iPhone, "ENG", true), 2);
  EXPECT_EQ(Score(Desc({{"device", "iPad"}}), iPhone, "ENG", true), -10);
  EXPECT_EQ(Score(Desc({{"device", "computer"}}), 0, "ENG", true), 2);
  EXPECT_EQ(Score(Desc({{"device", "computer"}}), iPhone, "ENG", true), 1 - 10);
  EXPECT_EQ(Score(Desc({{"product", "*"}}), 0, "ENG", true), 0);
  EXPECT_EQ(Score(Desc({{"product", "nosuchproduct"}}), 0, "ENG", true), -10);
  EXPECT_EQ(Score(Desc({{"productcode", "nosuchcode,*"}}), 0, "ENG", true), 0);
  EXPECT_EQ(Score(Desc({{"colour", "red"}}), 0, "ENG", true), 0);
}

class WinDefs : public VmTest {
 public:
  void SetUp() override {
    VmTest::SetUp();
    comp = SetUpCompiler();
  }
  // Compiles text and loads it as one object at level; returns its path.
  std::string LoadUnit(const std::string& text, int level = 0) {
    std::vector<unsigned char> code;
    EXPECT_EQ(CompileUnitText(exec, comp, text, &code), "");
    return LoadParts({{"qsl/win.qsl", std::string(code.begin(), code.end()), level, 0}});
  }
  glCompType* comp = nullptr;
};

// The best definition is run to build the window; its object's unloading
// takes its definitions away.
TEST_F(WinDefs, FindWindowDefBuildsTheBestDefinition) {
  LogCapture log;
  std::string path = LoadUnit(
      "WINDOW W WTAG(\"language\", \"FRA,DEU\") BEGIN LogText(0, \"built fra\"); END;\n"
      "WINDOW W WTAG(\"language\", \"ENG\") BEGIN LogText(0, \"built eng\"); END;\n");
  WindowDefDesc* d = DoFindWDD("w", 0, "NZE");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->tagCount, 1);
  // The window layer attaches nothing yet: no description results.
  EXPECT_EQ(FindWindowDef("W", "", 0, "NZE", false, false), nullptr);
  EXPECT_EQ(log.count("built eng"), 1);
  EXPECT_EQ(log.count("built fra"), 0);
  EXPECT_EQ(exec->stackSz, 96);
  EXPECT_FALSE(ThreadWindowBuildState().definingWindow);
  UnmapQob(path.c_str());
  EXPECT_EQ(DoFindWDD("W", 0, "NZE"), nullptr);
}

// A code level above wins by two points a level.
TEST_F(WinDefs, HigherLevelWins) {
  LoadUnit("WINDOW LV BEGIN END;", 2);
  LoadUnit("WINDOW LV BEGIN END;", 0);
  WindowDefDesc* d = DoFindWDD("LV", 0, "ENG");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->level, 2);
}

// "XQClass" without definitions is built from "XRClass"; with neither,
// nothing is built.
TEST_F(WinDefs, QClassFallsBackOnRClass) {
  LogCapture log;
  LoadUnit("WINDOW XRClass BEGIN LogText(0, \"built XR\"); END;");
  EXPECT_EQ(FindWindowDef("XQClass", "", 0, "ENG", false, false), nullptr);
  EXPECT_EQ(log.count("built XR"), 1);
  EXPECT_EQ(FindWindowDef("YQClass", "", 0, "ENG", false, false), nullptr);
  EXPECT_EQ(FindWindowDef("Master2WClass", "", 0, "ENG", false, false), nullptr);
  EXPECT_EQ(log.count("built"), 1);
}

// The window tables: the newer object wins at equal levels, a higher
// level wins over a newer object, the lowest level filters.
TEST_F(WinDefs, QslWindowRoutineReadsTheWindowTables) {
  const char* unit = "WINDOW W BEGIN WINDOWBEGIN(\"t\", MainWClass, 1, 2); EndWindow; END;";
  std::string high = LoadUnit(unit, 1);
  LoadUnit(unit, 0);
  std::string newest = LoadUnit(unit, 0);
  VmRoutine r{};
  unsigned char path[256] = {0}, object[256] = {0};
  ASSERT_TRUE(QslWindowRoutine("eng:mainwclass", &r, path, -1, exec));
  EXPECT_EQ(r.flags & 0xF, 1u);
  ASSERT_TRUE(QobObjectName(r.codeBase, object));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(object + 1), object[0]), high);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path + 1), path[0]), "qsl/win.qsl");
  // The value is where the WINDOWBEGIN call's code starts: its first
  // argument, the string constant "t".
  EXPECT_EQ(r.codeBase[r.start], 32);
  EXPECT_FALSE(QslWindowRoutine("ENG:MAINWCLASS", &r, path, 2, exec));
  UnmapQob(high.c_str());
  ASSERT_TRUE(QslWindowRoutine("ENG:MAINWCLASS", &r, path, 0, exec));
  EXPECT_EQ(r.flags & 0xF, 0u);
  ASSERT_TRUE(QobObjectName(r.codeBase, object));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(object + 1), object[0]), newest);
  EXPECT_FALSE(QslWindowRoutine("ENG:OTHER", &r, path, -1, exec));
  EXPECT_EQ(r.codeBase, nullptr);
}

// Compiling a window definition records where the name of its WINDOWBEGIN
// starts and how far its EndWindow reached, with their code positions.
TEST_F(WinDefs, CompilingAWindowRecordsItsSourceOffsets) {
  const std::string unit = "WINDOW W BEGIN LONGINT n; WINDOWBEGIN(\"t\", MainWClass, 1, 2); EndWindow; END;";
  LoadUnit(unit.c_str());
  EXPECT_EQ(ggp->windowBeginSource.load(), int32_t(unit.find("WINDOWBEGIN")));
  const int32_t end = ggp->endWindowSource.load();
  EXPECT_GE(end, int32_t(unit.find("EndWindow") + 9));
  EXPECT_LE(end, int32_t(unit.rfind("END;")));
  EXPECT_GT(ggp->windowBeginCode.load(), 0);
  EXPECT_GT(ggp->endWindowCode.load(), ggp->windowBeginCode.load());
}

// CallDefWindow runs the DEFINEWINDOWS events of the unit listing the
// window, and no other events.
TEST_F(WinDefs, CallDefWindowRunsTheDefineWindowsEvents) {
  LogCapture log;
  LoadUnit(
      "EVENT DEFINEWINDOWS BEGIN LONGINT n; n = 2; LogText(0, \"defining windows\"); END;\n"
      "EVENT STARTUP BEGIN LogText(0, \"starting\"); END;\n"
      "WINDOW W BEGIN WINDOWBEGIN(\"t\", MainWClass, 1, 2); EndWindow; END;\n");
  EXPECT_TRUE(CallDefWindow("ENG:MainWClass"));
  EXPECT_EQ(log.count("defining windows"), 1);
  EXPECT_EQ(log.count("starting"), 0);
  EXPECT_EQ(exec->stackSz, 96);
  EXPECT_EQ(exec->frameCount, 0);
  EXPECT_FALSE(ThreadWindowBuildState().definingWindows);
  EXPECT_FALSE(CallDefWindow("ENG:NoSuchWClass"));
}

// A built description is kept while current: a refresh rebuilds only a
// dynamic one, a stale one is rebuilt unless a window holds it (a
// refresh during a re-run of the definitions overrides that), and one
// whose block was cleared is rebuilt.
TEST_F(WinDefs, FindWindowDefRebuildsByTheStaleAndKeepRules) {
  LogCapture log;
  LoadUnit(
      "WINDOW KeepWClass BEGIN LogText(0, \"built keep\"); WINDOWBEGIN(\"t\", KeepWClass, 0, \"\"); EndWindow; END;\n"
      "WINDOW DynWClass BEGIN LogText(0, \"built dyn\"); WINDOWBEGIN(\"t\", DynWClass, 0, \"\"); "
      "DYNAMICWINDOW; EndWindow; END;\n");
  auto find = [](const char* name, bool refresh) {
    return static_cast<r3desc*>(FindWindowDef(name, "", 0, "ENG", false, refresh));
  };
  r3desc* keep = find("KeepWClass", false);
  ASSERT_NE(keep, nullptr);
  EXPECT_NE(R3Block(keep), nullptr);
  EXPECT_EQ(find("KeepWClass", false), keep);
  EXPECT_EQ(find("KeepWClass", true), keep);  // not dynamic: a refresh keeps it
  EXPECT_EQ(log.count("built keep"), 1);

  ASSERT_NE(find("DynWClass", false), nullptr);
  ASSERT_NE(find("DynWClass", false), nullptr);
  EXPECT_EQ(log.count("built dyn"), 1);
  ASSERT_NE(find("DynWClass", true), nullptr);
  EXPECT_EQ(log.count("built dyn"), 2);

  // Held and stale: returned as it is, unless refreshed during a re-run.
  WindowDefHold(keep);
  MarkR3descStale(keep);
  EXPECT_EQ(find("KeepWClass", false), keep);
  EXPECT_EQ(find("KeepWClass", true), keep);
  EXPECT_EQ(log.count("built keep"), 1);
  SetWindowDefsRerunning(true);
  EXPECT_EQ(find("KeepWClass", true), keep);
  SetWindowDefsRerunning(false);
  EXPECT_EQ(log.count("built keep"), 2);
  EXPECT_FALSE(R3FactsOf(keep).stale);
  WindowDefRelease(keep);

  // Stale and not held: rebuilt once, current again afterwards.
  MarkR3descStale(keep);
  EXPECT_EQ(find("KeepWClass", false), keep);
  EXPECT_EQ(find("KeepWClass", false), keep);
  EXPECT_EQ(log.count("built keep"), 3);
  // Cleared (a dictionary change): no block, rebuilt.
  ClearAllWindowDefs();
  EXPECT_EQ(find("KeepWClass", false), keep);
  EXPECT_NE(R3Block(keep), nullptr);
  EXPECT_EQ(log.count("built keep"), 4);
}

// A definition built below the level of a loaded window routine for the
// same key is dropped: the higher level's definition wins.
TEST_F(WinDefs, AHigherLevelsWindowRoutineOutranksADefinition) {
  LoadUnit("WINDOW H BEGIN WINDOWBEGIN(\"t\", HighWClass, 0, \"\"); EndWindow; END;", 1);
  exec->codeLevel = 0;
  WindowBeginDef("HighWClass", 0, "low", "");
  EndWindowDef();
  r3desc* e = FindR3desc("ENG", "HighWClass", 0, false);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(R3Block(e), nullptr);
  WindowBeginDef("OtherWClass", 0, "low", "");
  EndWindowDef();
  e = FindR3desc("ENG", "OtherWClass", 0, false);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(R3Block(e), nullptr);
}

// A report criteria window's "QClass" form is built from its "RClass"
// definition: a record window on "RcVc" under the "QClass" name.
TEST_F(WinDefs, AQClassFormIsARecordWindowOfItsRClassDefinition) {
  LoadUnit("WINDOW CUListRClass BEGIN WINDOWBEGIN(\"Customer list\", CUListRClass, 6, \"\"); EndWindow; END;");
  testing::internal::CaptureStderr();
  auto* form = static_cast<r3desc*>(FindWindowDef("CUListQClass", "", 0, "ENG", false, false));
  testing::internal::GetCapturedStderr();
  ASSERT_NE(form, nullptr);
  const WcdType* w = WindowWcdp(R3Block(form));
  EXPECT_STRCASEEQ(w->className, "CUListQClass");
  EXPECT_EQ(w->kind, 3);
  EXPECT_STREQ(w->registerName, "RcVc");
  EXPECT_FALSE(ThreadWindowBuildState().qVariant);
}

// The device tag of a definition routine names devices item by item.
TEST(WindowScore, DeviceTags) {
  WindowDefDesc tagged = Desc({{"language", "ENG"}, {"device", "iPhone,iPad"}});
  EXPECT_TRUE(WinTaggedForCt(7, &tagged));
  EXPECT_TRUE(WinTaggedForCt(10, &tagged));
  EXPECT_FALSE(WinTaggedForCt(0, &tagged));
  WindowDefDesc upper = Desc({{"device", "IPAD"}});
  EXPECT_FALSE(WinTaggedForCt(10, &upper));
  WindowDefDesc none = Desc({{"language", "ENG"}});
  EXPECT_FALSE(WinTaggedForCt(7, &none));
  EXPECT_FALSE(WinTaggedForCt(7, nullptr));
}

}  // namespace
