// Register and settings-block slots, and the block flags of InitBlockMem.
#include <gtest/gtest.h>

#include "base/hstring.h"
#include "base/stringhash.h"
#include "startup/m4global.h"
#include "startup/m4nametables.h"

namespace {

// Stand-in block descriptors: only kind and flags are read.
struct FakeBlock {
  int16_t kind;
  int32_t flags;
};

void Add(stringhash& table, const char* name, void* value) {
  hstring key;
  key.copyc(name);
  table.set_tag(key, value);
}

}  // namespace

TEST(NameTables, SlotsFollowTheDictionary) {
  stringhash registers(nullptr), blocks(nullptr);
  int cu = 0, user = 0;
  FakeBlock module{kBlockKindStatic, 0};
  Add(registers, "cuvc", &cu);
  Add(registers, "UserVc", &user);
  Add(blocks, "ModuleBlock", &module);
  ggp->registerHash = &registers;
  ggp->blockHash = &blocks;
  SetupDBCnames();
  EXPECT_EQ(reinterpret_cast<void*>(ggp->dbc.CUVc), &cu);
  EXPECT_EQ(reinterpret_cast<void*>(ggp->dbc.UserVc), &user);
  EXPECT_EQ(reinterpret_cast<void*>(ggp->dbc.ModuleBlock), &module);
  EXPECT_EQ(ggp->dbc.WindowStateVc, nullptr);
  // A rebuilt dictionary without CUVc empties its slot.
  hstring key;
  key.copyc("CUVc");
  registers.delete_tag(key);
  SetupDBCnames();
  EXPECT_EQ(ggp->dbc.CUVc, nullptr);
  ggp->registerHash = nullptr;
  ggp->blockHash = nullptr;
  SetupDBCnames();
}

TEST(NameTables, BlockFlagsByGroup) {
  SetBlockDescAccess({[](const BlockDesc* b) { return reinterpret_cast<const FakeBlock*>(b)->kind; },
                      [](BlockDesc* b) { return &reinterpret_cast<FakeBlock*>(b)->flags; }});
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
      stringhash blocks(nullptr);
      FakeBlock block{c.kind, c.before};
      Add(blocks, c.name, &block);
      ggp->blockHash = &blocks;
      ggp->singleUserBlocks = uint8_t(single);
      InitBlockMem();
      EXPECT_EQ(block.flags, single ? c.withSwitch : c.withoutSwitch) << c.name << " " << c.kind;
    }
  }
  ggp->blockHash = nullptr;
  ggp->singleUserBlocks = 1;
  SetBlockDescAccess({nullptr, nullptr});
}
