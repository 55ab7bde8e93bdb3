// Running script files and building the main object "qsl.qob".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <string>
#include <vector>

#include "compfixture.h"
#include "compiler/q4build.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"
#include "compiler/q4run.h"
#include "compiler/q4stmt.h"
#include "defs/d8sources.h"
#include "files/f4name.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

// Sets the file's modification time (reuse compares times to the second).
void SetTime(const std::string& path, time_t t) {
  struct utimbuf times = {t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Works in a fresh folder (the working folder of the builder) with the log
// captured; forgets registrations and the main object afterwards.
class RunFiles : public CompTest {
 public:
  void SetUp() override {
    CompTest::SetUp();
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ClearSourceFiles();
    InitQLP();
  }
  void TearDown() override {
    UnmapQob("qsl.qob");
    ClearSourceFiles();
    ggp->sw.rebuildFromQob = 0;
    EXPECT_EQ(chdir(saved_), 0);
    CompTest::TearDown();
  }
  std::vector<unsigned char> Code(const std::string& text) {
    std::vector<unsigned char> code;
    EXPECT_TRUE(Compile_it(text.data(), int(text.size()), &code, exec, comp)) << text;
    return code;
  }
  bool Found(const char* name) {
    VmRoutine r{};
    return QslRoutine(name, &r, nullptr);
  }

  LogCapture log;
  TempFolder dir_;

 private:
  char saved_[4096];
};

TEST(QslFileMode, ByExtension) {
  struct Case {
    const char* path;
    int mode;
  } cases[] = {{"a/B.QSL", 1}, {"x.Qob", 2}, {".qsl", 0}, {"a.qs", 0}, {"aqsl", 0}, {"", 0}, {"a.txt", 0}};
  for (const Case& c : cases) EXPECT_EQ(QslFileMode(c.path), c.mode) << c.path;
}

TEST(QslBuild, EnglishSourcesAreNotConverted) {
  EXPECT_FALSE(SourceFileShouldBeConverted("src/s5EST.qsl", true, "EST"));
  EXPECT_TRUE(SourceFileShouldBeConverted("src/s5eng.qsl", true, "EST"));
  EXPECT_FALSE(SourceFileShouldBeConverted("src/other.qsl", false, "EST"));
  EXPECT_TRUE(SourceFileShouldBeConverted("src/other.qsl", true, "EST"));
  EXPECT_FALSE(SourceFileShouldBeConverted("src/Version.qsl", true, "ENG"));
}

// A data definition runs at once; a source with errors runs nothing.
TEST_F(RunFiles, Exec2FileRunsTopLevelCode) {
  WriteFile("def.qsl", "LogText(0, \"def \" & \"ran\");\n");
  EXPECT_TRUE(Exec_2File("def.qsl", 3, exec));
  EXPECT_EQ(log.count("def ran"), 1);
  WriteFile("bad.qsl", "LogText(0, \"never\");\nnosuch(;\n");
  EXPECT_FALSE(Exec_2File("bad.qsl", 3, exec));
  EXPECT_EQ(log.count("never"), 0);
  EXPECT_FALSE(Exec_2File("missing.qsl", 3, exec));
  WriteFile("empty.qsl", "");
  EXPECT_FALSE(Compile_2file("empty.qsl", exec));
}

// An object's code parts run in file order up to the first compiled from a
// file ending in s80.qsl.
TEST_F(RunFiles, ObjectRunsItsPartsUpToAnS80Part) {
  hstring obj;
  int16_t date[7] = {2026, 1, 2, 3, 4, 5, -1};
  const char* parts[][2] = {{"a/one.qsl", "LogText(0, \"part one\");"},
                            {"a/xs80.qsl", "LogText(0, \"part s80\");"},
                            {"a/three.qsl", "LogText(0, \"part three\");"}};
  for (auto& p : parts) {
    std::vector<unsigned char> code = Code(p[1]);
    AddQobHeaderToHandle2(obj, p[0], kQobCode, date, int32_t(code.size()), 0, 0);
    obj.cat_data(reinterpret_cast<const char*>(code.data()), int(code.size()));
  }
  obj.cat_data("\xFF\xFF\xFF\xFF", 4);
  WriteFile("run.qob", std::string(obj.data(), size_t(obj.length())));
  int depth = StackDepth(exec);
  Exec_file("run.qob", 0, exec);
  EXPECT_EQ(StackDepth(exec), depth);
  EXPECT_EQ(log.count("part one"), 1);
  EXPECT_EQ(log.count("part s80"), 0);
  EXPECT_EQ(log.count("part three"), 0);
}

// A script text run from a script runs as a routine called from there: the
// caller goes on after it, and the text's code is freed when its run
// returns (the sanitizer build reports it otherwise).
TEST_F(RunFiles, Exec3FileFreesItsCodeWhenItsRunReturns) {
  WriteFile("inner.qsl", "LogText(0, \"inner ran\");\n");
  WriteFile("outer.qsl",
            "LogText(0, \"outer before\");\nEXEC_FILE(\"inner.qsl\");\nEXEC_FILE(\"inner.qsl\");\n"
            "LogText(0, \"outer after\");\n");
  int depth = StackDepth(exec);
  EXPECT_TRUE(Exec_2File("outer.qsl", 0, exec));
  EXPECT_EQ(StackDepth(exec), depth);
  std::string all = log.text();
  size_t before = all.find("outer before"), inner = all.find("inner ran"), after = all.find("outer after");
  ASSERT_NE(after, std::string::npos);
  EXPECT_LT(before, inner);
  EXPECT_LT(inner, after);
  EXPECT_EQ(log.count("inner ran"), 2);
}

// The end of a file's code removes what its statements left; a run-time
// error ends the file's run only, with the stacks unwound.
TEST_F(RunFiles, FailedFileRunsAreUnwound) {
  WriteFile("left.qsl", "LogText(0, \"left start\");\nexit(1, \"leaves a value\");\n");
  int depth = StackDepth(exec);
  Exec_file("left.qsl", 0, exec);
  EXPECT_EQ(StackDepth(exec), depth);
  EXPECT_EQ(log.count("left start"), 1);
  // A jump out of the code: 165 with a far offset, then the end of code.
  std::vector<unsigned char> code = {0, 0, 0, 11, 0, 0, 0, 0, 165, 0, 0, 16, 0, 128, 39,
                                     255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_FALSE(Exec_obj(code.data(), 0, exec, "jump.qob"));
  EXPECT_EQ(StackDepth(exec), depth);
  EXPECT_EQ(exec->frameCount, 0);
  EXPECT_EQ(exec->runError, 0);
}

// Registered folders give the sources directly inside them; a failing
// source leaves no part and is reported with its path and line.
TEST_F(RunFiles, MainObjectFromRegisteredSources) {
  ASSERT_EQ(mkdir("src", 0755), 0);
  ASSERT_EQ(mkdir("src/sub", 0755), 0);
  WriteFile("src/good.qsl", "GLOBAL PROCEDURE GoodOne() BEGIN LogText(0, \"good\"); END;\n");
  WriteFile("src/bad.qsl", "GLOBAL PROCEDURE BadOne() BEGIN\nLogText(0, \"bad\");\nnosuch(;\nEND;\n");
  WriteFile("src/sub/deeper.qsl", "GLOBAL PROCEDURE Deeper() BEGIN END;\n");
  WriteFile("src/notes.txt", "not a source");
  SourceFile("src", 0);
  SourceFile("src", 1);  // registered once
  EXPECT_EQ(SourceFileCount(), 1);
  EXPECT_TRUE(MakeAllQslFiles(false));
  struct stat st;
  EXPECT_EQ(stat("qsl.qob", &st), 0);
  EXPECT_NE(stat("qslqob.new", &st), 0);
  EXPECT_TRUE(Found("GoodOne"));
  EXPECT_FALSE(Found("BadOne"));
  EXPECT_FALSE(Found("Deeper"));
  EXPECT_EQ(log.count("Compiling failed 3 src/bad.qsl"), 1);
  EXPECT_EQ(log.count("Error in line: 3"), 1);
  EXPECT_EQ(log.count("Error 1:"), 1);
}

// An error in a local declaration names the declaration's own line, not
// the line of the routine's header; the routine starts on line 2.
TEST_F(RunFiles, DeclarationErrorsNameTheirOwnLine) {
  const struct {
    const char* declaration;
    const char* message;
  } cases[] = {{"\n  ARRAY STRING names;", "String length missing"},
               {"\n  RECORD NoSuchVc r;", "Unknown Record"},
               {"\n  LONGINT 5;", "Variable name expected"},
               {"  LONGINT n;\n  VECTOR ROW NoSuchBlock v;", "register or block does not exist"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declaration);
    const std::string file = "decl" + std::to_string(++n) + ".qsl";
    // Header on line 2, the (last) bad declaration on line 7.
    std::string text = "\nGLOBAL PROCEDURE Decl" + std::to_string(n) + "()\nBEGIN\n  LONGINT a;\n\n";
    text += std::string(c.declaration) + "\n  a = 1;\nEND;\n";
    WriteFile(file, text);
    ClearSourceFiles();
    SourceFile(file.c_str(), 0);
    LogCapture here;
    (void)MakeAllQslFiles(false);
    EXPECT_EQ(here.count("Error in line: 7"), 1) << here.text();
    EXPECT_EQ(here.count("Error in line: 2"), 0) << here.text();
    EXPECT_EQ(here.count(c.message), 1) << here.text();
  }
}

// Writing the new object fails: the old "qsl.qob" stays as it was and is
// loaded again.
TEST_F(RunFiles, QslQobReplacementKeepsTheOldFileWhenWritingFails) {
  WriteFile("one.qsl", "GLOBAL PROCEDURE FirstBuild() BEGIN END;\n");
  SourceFile("one.qsl", 0);
  ASSERT_TRUE(MakeAllQslFiles(false));
  std::string before = ReadWholeFile("qsl.qob");
  ASSERT_FALSE(before.empty());
  WriteFile("one.qsl", "GLOBAL PROCEDURE SecondBuild() BEGIN END;\n");
  ASSERT_EQ(mkdir("qslqob.new", 0755), 0);  // cannot be created as a file
  EXPECT_FALSE(MakeAllQslFiles(false));
  EXPECT_EQ(ReadWholeFile("qsl.qob"), before);
  EXPECT_TRUE(Found("FirstBuild"));
  EXPECT_FALSE(Found("SecondBuild"));
  ASSERT_EQ(rmdir("qslqob.new"), 0);
  EXPECT_TRUE(MakeAllQslFiles(false));
  EXPECT_TRUE(Found("SecondBuild"));
}

// With "EnabRQSL" a source whose time is unchanged is copied from the
// previous object; a new time compiles it again.
TEST_F(RunFiles, IncrementalBuildReusesUnchangedSources) {
  ggp->sw.rebuildFromQob = 1;
  WriteFile("inc.qsl", "GLOBAL PROCEDURE OldName() BEGIN END;\n");
  SetTime("inc.qsl", 1700000000);
  SourceFile("inc.qsl", 0);
  ASSERT_TRUE(MakeAllQslFiles(false));
  std::string first = ReadWholeFile("qsl.qob");
  WriteFile("inc.qsl", "GLOBAL PROCEDURE NewName() BEGIN END;\n");
  SetTime("inc.qsl", 1700000000);
  ASSERT_TRUE(MakeAllQslFiles(false));
  EXPECT_EQ(ReadWholeFile("qsl.qob"), first);
  EXPECT_TRUE(Found("OldName"));
  SetTime("inc.qsl", 1700000100);
  ASSERT_TRUE(MakeAllQslFiles(false));
  EXPECT_TRUE(Found("NewName"));
  EXPECT_FALSE(Found("OldName"));
  // A stored path holds 41 characters: a longer one is always compiled.
  std::string longPath = "a-folder-name-long-enough/source-file-42.qsl";
  ASSERT_GE(longPath.size(), 42u);
  ASSERT_EQ(mkdir("a-folder-name-long-enough", 0755), 0);
  WriteFile(longPath, "GLOBAL PROCEDURE LongOld() BEGIN END;\n");
  SetTime(longPath, 1700000000);
  SourceFile(longPath.c_str(), 0);
  ASSERT_TRUE(MakeAllQslFiles(false));
  WriteFile(longPath, "GLOBAL PROCEDURE LongNew() BEGIN END;\n");
  SetTime(longPath, 1700000000);
  ASSERT_TRUE(MakeAllQslFiles(false));
  EXPECT_TRUE(Found("LongNew"));
  EXPECT_FALSE(Found("LongOld"));
}

// Builds a code body by hand with EVENT blocks as the compiler lays them
// out: a jump over each block, its kind byte, a frame, the body and a
// return; the event table lists (body, kind byte) pairs.
std::vector<unsigned char> EventsBody(RunFiles* t, const std::vector<std::pair<int, std::string>>& events) {
  std::vector<unsigned char> code(8, 0);
  std::vector<std::pair<int32_t, int32_t>> table;
  for (const auto& ev : events) {
    std::vector<unsigned char> stmt = t->Code("LogText(0, \"" + ev.second + "\");");
    int32_t end = int32_t(QobTablesOffset(stmt.data())) - 2;  // before 128 39
    std::vector<unsigned char> body = {96, 1, 0, 0};
    body.insert(body.end(), stmt.begin() + 8, stmt.begin() + end);
    body.push_back(128);
    body.push_back(0);
    int32_t skip = int32_t(1 + body.size());
    code.push_back(165);
    for (int s = 24; s >= 0; s -= 8) code.push_back(uint8_t(skip >> s));
    int32_t kindPos = int32_t(code.size());
    code.push_back(uint8_t(ev.first));
    table.push_back({int32_t(code.size()), kindPos});
    code.insert(code.end(), body.begin(), body.end());
  }
  code.push_back(128);
  code.push_back(39);
  uint32_t head = uint32_t(code.size() - 4);
  for (int i = 0; i < 4; i++) code[size_t(i)] = uint8_t(head >> (24 - 8 * i));
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) code.push_back(uint8_t(v >> s));
  };
  be32(0xFFFFFFFFu);
  for (const auto& e : table) {
    be32(uint32_t(e.first));
    be32(uint32_t(e.second));
  }
  be32(0xFFFFFFFFu);
  return code;
}

// STARTUP handlers run in source order, other kinds not; with a name only
// that object's handlers run.
TEST_F(RunFiles, StartupsRunTheStartupEventsOfLoadedObjects) {
  int16_t date[7] = {2026, 1, 2, 3, 4, 5, -1};
  auto write_object = [&](const char* file, const std::vector<std::pair<int, std::string>>& events) {
    std::vector<unsigned char> body = EventsBody(this, events);
    hstring obj;
    AddQobHeaderToHandle2(obj, "ev.qsl", kQobCode, date, int32_t(body.size()), 0, 0);
    obj.cat_data(reinterpret_cast<const char*>(body.data()), int(body.size()));
    obj.cat_data("\xFF\xFF\xFF\xFF", 4);
    WriteFile(file, std::string(obj.data(), size_t(obj.length())));
    ASSERT_TRUE(MakeQob(file, 0, exec));
  };
  write_object("ev1.qob", {{kEventStartup, "start one"}, {31, "define windows"}, {kEventStartup, "start two"}});
  write_object("ev2.qob", {{kEventStartup, "other object"}});
  int depth = StackDepth(exec);
  CallAllStartups(exec, "ev1.qob");
  EXPECT_EQ(StackDepth(exec), depth);
  std::string all = log.text();
  EXPECT_LT(all.find("start one"), all.find("start two"));
  EXPECT_EQ(log.count("start two"), 1);
  EXPECT_EQ(log.count("define windows"), 0);
  EXPECT_EQ(log.count("other object"), 0);
  CallAllStartups(exec, nullptr);
  EXPECT_EQ(log.count("start one"), 2);
  EXPECT_EQ(log.count("other object"), 1);
  EXPECT_EQ(StackDepth(exec), depth);
  UnmapQob("ev1.qob");
  UnmapQob("ev2.qob");
}

TEST_F(RunFiles, InitObj) {
  ASSERT_EQ(mkdir("qob", 0755), 0);
  char path[256];
  MakeQobPathC("init.obj", path);
  std::string where = path;
  hstring text;
  text.copyc("feature");
  AddToInitObj(1, text);  // no file: nothing
  struct stat st;
  EXPECT_NE(stat(where.c_str(), &st), 0);
  CreateInitObj(7, 300, 0);
  EXPECT_EQ(ReadWholeFile(where), std::string("\x00\x07\x01\x2c\x00\x00\x00\x01", 8));
  AddToInitObj(1, text);
  EXPECT_EQ(ReadWholeFile(where).size(), 8u + 4 + 7);
  EXPECT_EQ(ReadWholeFile(where).substr(8), std::string("\x00\x01\x00\x07", 4) + "feature");
}

}  // namespace
