// The data definition self-test file run in-process: the dictionary holds
// exactly what it declares. And the faults of definitions: during the
// start-up's definition run they stop the program; after it they are
// logged with the script call stack, the item is refused and the script
// goes on.
#include <vector>

#include "defs/d8controls.h"
#include "defs/d8regtables.h"
#include "deffixture.h"
#include "defs/d8windef.h"
#include "defs/d8matrix.h"
#include "winmgr/w4windef.h"

namespace {

using DefDict = DefTest;

std::vector<std::string> KeyNames(const FileDesc2* d) {
  std::vector<std::string> names;
  const KeyDesc* k = FirstKey(d);
  for (int i = 0; i <= d->lastKey; i++, k = NextKey(k))
    names.emplace_back(reinterpret_cast<const char*>(k->name + 1), k->name[0]);
  return names;
}

TEST_F(DefDict, SelfTestDefinitionDeclaresExactlyItsItems) {
  const std::string source = ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/datadef.qsl");
  ASSERT_FALSE(source.empty());
  LogCapture log;
  ASSERT_TRUE(Run(source)) << log.text();
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(RegisterCount(), 2);
  EXPECT_EQ(BlockCount(), 2);

  const FileDesc2* cu = Reg("SelfCuVc");
  ASSERT_NE(cu, nullptr);
  EXPECT_EQ(cu->fieldCount, 8);  // five declared, three for synchronisation
  EXPECT_EQ(KeyNames(cu), (std::vector<std::string>{"Code", "Name", "ActGroup", "UUID", "SyncIndex"}));
  EXPECT_NE(Key(cu, "Code")->keyFlags & kKeyMain, 0);
  EXPECT_EQ(Key(cu, "Name")->segCount, 2);
  EXPECT_EQ(KeyKind(Key(cu, "ActGroup")), 1);
  EXPECT_EQ(KeyKind(Key(cu, "SyncIndex")), 2);
  EXPECT_EQ(FieldNameDescC(cu, "Name")->length, 80);  // changed from 60
  EXPECT_EQ(cu->invalidFo, FieldNameDescC(cu, "Closed")->fo);
  EXPECT_NE(cu->flags & kRegSynced, 0u);
  EXPECT_EQ(FileMatrix(cu), nullptr);

  const FileDesc2* iv = Reg("SelfIVVc");
  ASSERT_NE(iv, nullptr);
  EXPECT_EQ(iv->fieldCount, 4);
  EXPECT_EQ(KeyNames(iv), (std::vector<std::string>{"SerNr", "CustCode", "SyncIndex"}));
  EXPECT_EQ(KeyKind(Key(iv, "SerNr")), 1);
  EXPECT_NE(iv->flags & kRegHasSyncIndex, 0u);
  EXPECT_EQ(iv->transDateFo, FieldNameDescC(iv, "TransDate")->fo);
  EXPECT_STREQ(FieldNameDescC(iv, "CustCode")->linkVc, "SelfCuVc");
  const ArDesc* rows = FileMatrix(iv);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->rowFieldCount, 2);

  const BlockDesc* settings = NameToBlock("SelfSettingsBlock");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->kind, 1);
  EXPECT_EQ(settings->fieldCount, 2);
  // Loaded on start-up implies cached in the client; the end of the block
  // keeps neither the start-up nor the single-user bit.
  EXPECT_EQ(settings->blockFlags, 4 | kBlockInServer);
  const BlockDesc* years = NameToBlock("SelfYearsBlock");
  ASSERT_NE(years, nullptr);
  EXPECT_EQ(years->kind, 0);
  EXPECT_EQ(years->blockFlags, kBlockForAllCompanies);

  // One of each registration, in the tables of the language.
  EXPECT_EQ(GetModsRecp().size(), 1u);
  EXPECT_EQ(GetRegsRecp().size(), 1u);
  EXPECT_EQ(settingCount(), 1);
  EXPECT_EQ(GetRepRecp().size(), 1u);
  EXPECT_EQ(GetMcwRecp().size(), 1u);
  EXPECT_EQ(GetEcwRecp().size(), 1u);
  EXPECT_EQ(importCount(), 1);
  EXPECT_EQ(documentCount(), 0);
  EXPECT_EQ(SourceFileCount(), 1);

  // The window's block: its register, two edit fields and two buttons
  // (besides its furniture), a matrix of two columns, a record list of two.
  r3desc* entry = FindR3desc("ENG", "SelfIVDClass", 0, false);
  ASSERT_NE(entry, nullptr);
  const uint8_t* block = R3Block(entry);
  EXPECT_STREQ(WindowWcdp(block)->registerName, "SelfIVVc");
  // The edit fields are bound to the register's fields (an unknown field
  // name adds no control).
  for (const char* field : {"SerNr", "CustCode"}) {
    const Cdesc* cd = GetFieldCdescp(block, FieldNameDescC(iv, field)->fo);
    ASSERT_NE(cd, nullptr) << field;
    EXPECT_EQ(cd->kind, k4EditField) << field;
  }
  EXPECT_EQ(WdCnt(block, kR4Matrices), 1);
  EXPECT_EQ(WdCnt(block, kR4MatrixColumns), 2);
  EXPECT_EQ(WdCnt(block, kR4RecordLists), 1);
  EXPECT_EQ(WdCnt(block, kR4RecordListColumns), 2);
  ClearWindowDefinitions();
}

constexpr const char* kRegisterWithKey =
    "RecordBegin(\"FVc\", \"-\", \"fvc\"); RecordField(\"Code\", 1, 20, \"\"); RecordField(\"Num\", 5, 0, \"\");\n"
    "KeyBegin(\"Code\"); KeySegment(\"Code\"); EndRecord;\n";

// After the start-up's definition run: each fault is logged with the call
// stack, its item refused, and the script runs to its end.
TEST_F(DefDict, FaultsAfterStartupAreRefusedAndTheScriptGoesOn) {
  ASSERT_TRUE(Run(kRegisterWithKey));
  FileDesc2* before = Reg("FVc");
  ggp->dbOpenedBefore = 1;
  LogCapture log;
  ASSERT_TRUE(Run("RecordBegin(\"FVc\", \"-\", \"fvc\"); RecordField(\"Other\", 1, 5, \"\"); EndRecord;\n"
                  "RecordBegin(\"GVc\", \"-\", \"gvc\"); RecordField(\"A\", 1, 5, \"\"); RecordField(\"B\", 1, 5, \"\");\n"
                  "KeyBegin(\"K\"); KeySegment(\"A\"); KeyBegin(\"k\"); KeySegment(\"B\");\n"
                  "SynchronizationIndex; SynchronizationIndex; EndRecord;\n"
                  "LogText(0, \"definition went on\");\n"))
      << log.text();
  EXPECT_EQ(log.count("redefinition of register FVc is not allowed, please use RecordAddBegin()/EndRecordAdd()"), 1)
      << log.text();
  EXPECT_EQ(log.count("Key k already exists on register GVc"), 1) << log.text();
  EXPECT_EQ(log.count("Key SyncIndex already exists on register GVc"), 1) << log.text();
  EXPECT_EQ(log.count("dump of call stack"), 3);
  EXPECT_EQ(log.count("definition went on"), 1);
  // The refused register is the one defined before; the refused keys were
  // not begun and their segments went nowhere.
  EXPECT_EQ(Reg("FVc"), before);
  EXPECT_EQ(FieldNameDescC(Reg("FVc"), "Other"), nullptr);
  const FileDesc2* g = Reg("GVc");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(KeyNames(g), (std::vector<std::string>{"K", "SyncIndex"}));
  EXPECT_EQ(Key(g, "K")->segCount, 1);
  EXPECT_EQ(Key(g, "SyncIndex")->segCount, 1);
}

// During the start-up's definition run the same faults stop the program.
TEST_F(DefDict, FaultsDuringStartupStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(Run(kRegisterWithKey));
  EXPECT_EXIT(Run("RecordBegin(\"FVc\", \"-\", \"fvc\");"), testing::ExitedWithCode(1),
              "redefinition of register FVc is not allowed");
  EXPECT_DEATH(Run("RecordBegin(\"GVc\", \"-\", \"gvc\"); RecordField(\"A\", 1, 5, \"\");"
                   "SynchronizationIndex; SynchronizationIndex;"),
               "Key SyncIndex already exists on register GVc");
}

}  // namespace

// Definitions may name registers, fields, keys and tags bare: a lone
// undeclared name in a text argument is its text as written, the same as
// the quoted form; anywhere else an undeclared name is still an error.
TEST_F(DefDict, BareNamesDefineAsTheQuotedFormDoes) {
  LogCapture log;
  ASSERT_TRUE(Run("RecordBegin(BTVc, -, btvc); RecordField(Code, 1, 20, \"\"); RecordField(Num, 5, 0, \"\");\n"
                  "KeyBegin(Code); KeySegment(Code); EndRecord;\n"
                  "RecordBegin(\"QTVc\", \"-\", \"btvc2\"); RecordField(\"Code\", 1, 20, \"\"); EndRecord;\n"))
      << log.text();
  const FileDesc2* bare = Reg("BTVc");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bare->tagname) + 1, bare->tagname[0]), "btvc");
  EXPECT_NE(FieldNameDescC(bare, "Code"), nullptr);
  EXPECT_NE(FieldNameDescC(bare, "Num"), nullptr);
  EXPECT_EQ(KeyNames(bare), (std::vector<std::string>{"Code"}));
  EXPECT_NE(Reg("QTVc"), nullptr);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      // A numeric argument.
      {"RecordBegin(NVc, -, nvc); RecordField(Code, width, 20, \"\"); EndRecord;\n", "Unknown symbol 1:WIDTH"},
      // A name inside a larger text expression.
      {"RecordBegin(EVc, -, evc & \"x\"); EndRecord;\n", "Unknown symbol 1:EVC"},
      // A text argument of a built-in outside the definitions.
      {"LogText(0, nosuchname);\n", "Unknown symbol 1:NOSUCHNAME"},
  };
  for (const Case& c : cases) {
    LogCapture failed;
    EXPECT_FALSE(Run(c.text)) << c.text;
    EXPECT_EQ(failed.count(c.error), 1) << c.text << failed.text();
  }
  EXPECT_EQ(Reg("NVc"), nullptr);
  EXPECT_EQ(Reg("EVc"), nullptr);
}
