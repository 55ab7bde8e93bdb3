// Register and settings-block slots, and the block flags of InitBlockMem.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "amain/compiler/compfixture.h"
#include "amain/dictdecl.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "startup/m4global.h"
#include "startup/m4nametables.h"
#include "startup/m4stages.h"
#include "test_datafolder.h"

using namespace dictdecl;

namespace {

// A settings block of the kind: a single block, or a row block.
BlockDesc* DeclareBlock(const char* name, int16_t kind) {
  if (kind == kBlockKindStatic)
    Declare({{BlockBegin, name}, {RecordField, "Code", M4Long, 0}, {EndBlock}});
  else
    Declare({{BlockBegin, name}, {ArrayBegin, "rows", M4NoType, 1}, {ArrayField, "Code", M4Long, 0},
             {EndArray}, {EndBlock}});
  return NameToBlock(name);
}

}  // namespace

TEST(NameTables, SlotsFollowTheDictionary) {
  ResetDataDictionary();
  Declare({{RecordBegin, "cuvc"}, {RecordField, "Code", M4Str, 20}, {EndRecord},
           {RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {EndRecord}});
  BlockDesc* module = DeclareBlock("ModuleBlock", kBlockKindStatic);
  EXPECT_EQ(ggp->dbc.CUVc, NameToVc(ggp, "CUVc"));
  ASSERT_NE(ggp->dbc.CUVc, nullptr);
  EXPECT_EQ(ggp->dbc.UserVc, NameToVc(ggp, "UserVc"));
  EXPECT_EQ(ggp->dbc.ModuleBlock, module);
  EXPECT_EQ(ggp->dbc.WindowStateVc, nullptr);
  // A rebuilt dictionary without CUVc empties its slot.
  ResetDataDictionary();
  EXPECT_EQ(ggp->dbc.CUVc, nullptr);
  EXPECT_EQ(ggp->dbc.ModuleBlock, nullptr);
}

TEST(NameTables, BlockFlagsByGroup) {
  struct Case {
    const char* name;
    int16_t kind;
    int32_t before;
    int32_t withSwitch;
    int32_t withoutSwitch;
  };
  const Case cases[] = {
      {"RoundBlock", kBlockKindStatic, 0x102, 0x105, 0x104},   // group 1 and 5
      {"RoundBlock", kBlockKindHandle, 0x3, 0x7, 0x7},         // group 5 only
      {"BackupBlock", kBlockKindStatic, 0, 7, 6},              // group 2
      {"YearBlock", kBlockKindHandle, 0x10, 0x17, 0x16},       // group 3
      {"YearBlock", kBlockKindStatic, 0x10, 0x10, 0x10},       // wrong kind
      {"RepDefBlock", kBlockKindHandle, 2, 5, 4},              // group 4
      {"TempBlock", kBlockKindStatic, 1, 5, 5},                // group 5
      {"NotABlockOfAnyGroup", kBlockKindStatic, 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (int single = 1; single >= 0; single--) {
      ResetDataDictionary();
      BlockDesc* block = DeclareBlock(c.name, c.kind);
      ASSERT_NE(block, nullptr);
      block->blockFlags = c.before;
      ggp->singleUserBlocks = uint8_t(single);
      InitBlockMem();
      EXPECT_EQ(block->blockFlags, single ? c.withSwitch : c.withoutSwitch) << c.name << " " << c.kind;
    }
  }
  ResetDataDictionary();
  ggp->singleUserBlocks = 1;
}

// The dictionary built at start-up: whatever was declared before is gone,
// the definition objects of the objects folder that exist run in their
// order (a later one sees the registers of an earlier one), and the
// fixed slots are bound to what they declared.
TEST(NameTables, SetupRegsRunsTheDefinitionObjectsThatExist) {
  WorkingDataFolder dir{""};
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkdir(dir.file("qob").c_str(), 0755), 0);
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  SetUpCompiler();
  auto object = [&](const std::string& name, const std::string& text) {
    const std::string source = dir.file(name + ".qsl");
    std::ofstream(source, std::ios::binary) << text;
    std::vector<unsigned char> code;
    ASSERT_TRUE(Compile_file(source.c_str(), &code, exec)) << name;
    WriteBytes(dir.file("qob/" + name + ".qob"),
               QobFileBytes({{"qsl/def-" + name + ".qsl", std::string(code.begin(), code.end()), 0, 0}}));
  };
  object("datadef", "RecordBegin(\"CUVc\", \"-\", \"cuvc\"); RecordField(\"Code\", 1, 20, \"\"); EndRecord;\n");
  object("intdatadef",
         "RecordAddBegin(\"CUVc\", \"cuvc\"); RecordField(\"Name\", 1, 40, \"\"); EndRecordAdd;\n"
         "RecordBegin(\"ObjDefVc\", \"-\", \"objdefvc\"); RecordField(\"Code\", 1, 20, \"\"); EndRecord;\n");

  ResetDataDictionary();
  Declare({{RecordBegin, "EarlierVc"}, {RecordField, "Code", M4Str, 20}, {EndRecord}});
  SetupRegs();
  EXPECT_EQ(NameToVc(ggp, "EarlierVc"), nullptr);
  ASSERT_NE(NameToVc(ggp, "ObjDefVc"), nullptr);
  ASSERT_NE(ggp->dbc.CUVc, nullptr);
  EXPECT_EQ(ggp->dbc.CUVc, NameToVc(ggp, "CUVc"));
  EXPECT_EQ(RegisterCount(), 2);
  EXPECT_EQ(ggp->dbc.CUVc->fieldCount, 2);

  // Without the objects (as the program ships): an empty dictionary.
  std::remove(dir.file("qob/datadef.qob").c_str());
  std::remove(dir.file("qob/intdatadef.qob").c_str());
  SetupRegs();
  EXPECT_EQ(RegisterCount(), 0);
  EXPECT_EQ(ggp->dbc.CUVc, nullptr);
}
