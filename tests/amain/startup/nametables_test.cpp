// Register and settings-block slots, and the block flags of InitBlockMem.
#include <gtest/gtest.h>

#include "defs/d8lookup.h"
#include "amain/dictdecl.h"
#include "startup/m4global.h"
#include "startup/m4nametables.h"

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
