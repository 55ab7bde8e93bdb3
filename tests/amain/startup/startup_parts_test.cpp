// The start-up parts in process: data folders, the QOB copy, the stages,
// execution contexts and the script and field hooks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/osfolders.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "engine/d4thread.h"
#include "files/f4datafolder.h"
#include "files/f4folder.h"
#include "startup/m4global.h"
#include "impex/i4codeconv.h"
#include "startup/m4hooks.h"
#include "startup/m4qobsetup.h"
#include "startup/m4stages.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "platform/osfiles.h"
#include "platform/osfolders.h"

namespace {

namespace fs = std::filesystem;

std::string PartsStr(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

void PartsWrite(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Works inside a temporary folder as the data folder; the current folder
// and the global settings touched are put back after.
class InDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    savedQob_ = ggp->qobFolder;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    ggp->qobFolder = savedQob_;
    ggp->cmd.ownQobFolder = 0;
    OSSetResourceFolder(hstring());
    OSResetPackageLayout();
  }
  std::string Path(const std::string& name) const { return dir.file(name); }
  TempFolder dir;
  std::string saved_;
  hstring savedQob_;
};

// ---- Data folders ----

using DataFolders = InDataFolder;

TEST_F(DataFolders, ImportStopsAtAnExistingDestinationAndKeepsFilesThatWereNotImported) {
  // No importer exists yet: nothing may be moved or deleted as if it had
  // been imported.
  PartsWrite(Path("Import/a.txt"), "a");
  int count = -1;
  EXPECT_FALSE(ImportAndMove(hstring().copyc("AutIn"), "Import", "Done", kAfterImportMove, &count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(fs::exists(Path("Import/a.txt")));
  EXPECT_FALSE(ImportAndDelete("Import"));
  EXPECT_TRUE(fs::exists(Path("Import/a.txt")));
  // An existing destination stops the run before the import.
  PartsWrite(Path("Done/a.txt"), "old");
  EXPECT_FALSE(ImportAndMove(hstring().copyc("AutIn"), "Import", "Done", kAfterImportMove, &count));
  EXPECT_EQ(ReadWholeFile(Path("Done/a.txt")), "old");
  // An empty folder is handled completely and imports nothing.
  fs::create_directories(Path("Empty"));
  EXPECT_TRUE(ImportAndMove(hstring().copyc("AutIn"), "Empty", "Done", kAfterImportMove, &count));
  EXPECT_FALSE(ImportAndDelete("Empty"));
}

TEST_F(DataFolders, EntriesByPositionNamesAndSizes) {
  PartsWrite(Path("f/b.txt"), "12345");
  PartsWrite(Path("f/sub/c.txt"), "1234567");
  PartsWrite(Path("f/.hidden"), "x");
  hstring folder, name;
  folder.copyc("f");
  M4GetFileFromDir(folder, 0, name, true, false);
  EXPECT_EQ(PartsStr(name), "b.txt");  // the sub-folder is not counted
  M4GetFileFromDir(folder, 1, name, true, false);
  EXPECT_EQ(PartsStr(name), "");
  M4GetFileFromDir(folder, 0, name, false, true);
  EXPECT_EQ(PartsStr(name), "sub");
  M4GetFileFromDir(folder, 0, name, false, false);
  EXPECT_EQ(PartsStr(name), "");

  EXPECT_EQ(GetFolderSize(hstring().copyc("f")), 13);
  EXPECT_EQ(GetFolderSize(hstring().copyc("f/b.txt")), 5);
  EXPECT_EQ(GetFolderSize(hstring().copyc("missing")), -1);

  PartsWrite(Path("h/.only"), "x");
  unsigned char h[] = "\x01h", out[256] = {9};
  FileNameFromFolder(h, nullptr, out);
  EXPECT_EQ(out[0], 0);
}

// ---- QOB folder ----

class QobCopy : public InDataFolder {
 protected:
  void SetUp() override {
    InDataFolder::SetUp();
    PartsWrite(Path("app/resources/qob/main.qob"), "new objects");
    OSSetResourceFolder(hstring().copyc(Path("app/resources/").c_str()));
    OSResetPackageLayout();
    ggp->qobFolder.copyc((dir.path() + "/qob/").c_str());
  }
};

TEST_F(QobCopy, ShippedObjectsReplaceTheFolderOncePerBuildKeepingTheServerFiles) {
  PartsWrite(Path("qob/old.qob"), "old objects");
  PartsWrite(Path("qob/serverip.dat"), "10.1.2.3");
  PartsWrite(Path("qob/clientfiles.dat"), "list");
  CopyQobFolder(true);
  EXPECT_EQ(ReadWholeFile(Path("qob/main.qob")), "new objects");
  EXPECT_FALSE(fs::exists(Path("qob/old.qob")));
  EXPECT_EQ(ReadWholeFile(Path("qob/serverip.dat")), "10.1.2.3");
  EXPECT_EQ(ReadWholeFile(Path("qob/clientfiles.dat")), "list");
  EXPECT_TRUE(fs::exists(Path("qob/qdf.copied.85321027")));

  // The marker of this build: left alone, even with files missing.
  fs::remove(Path("qob/main.qob"));
  CopyQobFolder(true);
  EXPECT_FALSE(fs::exists(Path("qob/main.qob")));

  // A saved copy from an earlier start does not come back when the file
  // is gone since.
  fs::remove(Path("qob/qdf.copied.85321027"));
  fs::remove(Path("qob/serverip.dat"));
  CopyQobFolder(true);
  EXPECT_FALSE(fs::exists(Path("qob/serverip.dat")));
}

TEST_F(QobCopy, OwnQobFolderIsNeverReplaced) {
  ggp->cmd.ownQobFolder = 1;
  EXPECT_FALSE(ShouldCopyQobsToDataFolder());
  CopyQobFolder(true);
  EXPECT_FALSE(fs::exists(Path("qob/qdf.copied.85321027")));
  EXPECT_TRUE(TestQDBFolderWrite(false));
  EXPECT_FALSE(fs::exists(Path("writetest.tmp")));
}

// ---- Stages and execution contexts ----

TEST(StartupStages, GeneralTablesAndCompanyEntries) {
  EXPECT_EQ(InitThings(), 1);
  ASSERT_NE(ggp->windowTable, nullptr);
  EXPECT_EQ(ggp->listRowHeight, 17);
  for (int i : {0, 199}) {
    const m4company& c = ggp->companyTable[i];
    EXPECT_EQ(c.socket, -1);
    EXPECT_EQ(c.serverSlot, BlankSlotId());
    EXPECT_EQ(c.rounding[0], 7);
    EXPECT_EQ(c.rounding[4], 7);
    EXPECT_EQ(c.closing, -1);
  }
  SetupApp1();
  ASSERT_NE(ggp->slotHash, nullptr);
  EXPECT_EQ(ggp->nextSlotNumber, kFirstSlotNumber);
}

TEST(ExecutionContexts, AreasLeaveTheThreadsContextAndVersionAsTheyWere) {
  glExecType* before = GetThreadExec();
  DataBaseVersionType* beforeDV = GetThreadDV();
  glExecAreasType* area = NewExecArea(7, 0);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(GetThreadExec(), before);
  EXPECT_EQ(GetThreadDV(), beforeDV);
  EXPECT_EQ(area->exec, area->execp);
  EXPECT_EQ(area->slot, 7);
  EXPECT_EQ(area->exec->dvp, nullptr);
  EXPECT_EQ(area->exec->langState, GetThreadLangstate());

  glExecType* made = NewExecp();  // installed as the thread's context
  EXPECT_EQ(GetThreadExec(), made);
  SetExec(before);
  EXPECT_EQ(GetThreadExec(), before);
}

// ---- Script support hooks ----

using ScriptHooks = InDataFolder;

TEST_F(ScriptHooks, LanguageObjectsByName) {
  ggp->qobFolder.copyc("qob/");
  for (const char* name : {"SUENG.QOB", "sueng1.qob", "sufin.qob", "suest.qob", "main.qob", "su1ab.qob"}) {
    PartsWrite(Path(std::string("qob/") + name), "");
  }
  hstring a, b, c;
  hstring* out[3] = {&a, &b, &c};
  EXPECT_EQ(GetLanguageQobs(out, 3), 3);
  std::vector<std::string> codes{PartsStr(a), PartsStr(b), PartsStr(c)};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"ENG", "EST", "FIN"}));
  EXPECT_EQ(GetLanguageQobs(out, 2), 2);
}

// ---- Field hooks ----

const ClassConversion kRows[] = {{"A", "X"}, {"B", "B"}, {"LONG", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}};
int LoadRows(const ClassConversion** rows) {
  *rows = kRows;
  return 3;
}

TEST(FieldHooks, ClassificationListsConvertWithoutCuttingACode) {
  SetClassConversionLoader(LoadRows);
  struct Case {
    std::string in, out;
  };
  std::string full(190, 'c');
  for (const Case& c : {Case{"A,B", "X,B"}, Case{"A,,C", "X,C"}, Case{"Q", "Q"}, Case{"", ""},
                        Case{",,", ",,"},  // no code: kept as it was
                        Case{full + ",LONG", full}}) {  // the new code would not fit
    hstring field;
    field.copyc(c.in.c_str());
    ConvCustClass(field);
    EXPECT_EQ(PartsStr(field), c.out) << c.in;
  }
  hstring field;
  field.copyc("LONG");
  ConvCustClass(field);
  EXPECT_EQ(PartsStr(field), "ABCDEFGHIJKLMNOPQRST");  // new codes are cut to 20
  SetClassConversionLoader(nullptr);
}

TEST(FieldHooks, UserAddrIsTheOnlySyntheticField) {
  GetThreadBKAddrRef().copyc("addr-1");
  unsigned char out[256] = {3, 'o', 'l', 'd'};
  GetSyntField(nullptr, reinterpret_cast<const unsigned char*>("\x05Other"), out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "old");
  GetSyntField(nullptr, reinterpret_cast<const unsigned char*>("\x08UserAddr"), out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "addr-1");
}

}  // namespace
