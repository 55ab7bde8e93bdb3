// Settings blocks put into byte areas as text-backup lines and read back,
// under a thread format that is not the neutral one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amain/dictdecl.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "client/m4langstate.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "impex/i4recarea.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "testenv.h"

using namespace dictdecl;

namespace {

void SetPStr(unsigned char* p, const char* text) {
  p[0] = uint8_t(std::string(text).size());
  std::memcpy(p + 1, text, p[0]);
}

class BlockArea : public ::testing::Test {
 protected:
  void SetUp() override {
    TarnoTestRuntimeInit();
    ResetDataDictionary();
    Declare({{BlockBegin, "PlaceBlock", M4NoType, 0, "-", "place"}, {RecordField, "Name", M4Str, 30},
             {RecordField, "Spare", M4Dummy}, {RecordField, "Since", M4Date}, {RecordField, "Rate", M4Val},
             {RecordField, "Count", M4Long}, {EndBlock}});
    Declare({{BlockBegin, "ListBlock"}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Code", M4Str, 20},
             {EndArray}, {EndBlock}});
    block_ = NameToBlock("PlaceBlock");
    rows_ = NameToBlock("ListBlock");
    ASSERT_TRUE(block_ && rows_);
    saved_ = CurrentLangState();
    // Day-month-year with "/", a decimal comma and "." grouping.
    ClearLangState(&local_);
    local_.dateOrder = 1;
    local_.dayLeadingZero = local_.monthLeadingZero = local_.centuryShown = 1;
    SetPStr(local_.dateSep, "/");
    SetPStr(local_.decimalPt, ",");
    SetPStr(local_.thousSep, ".");
    local_.thousSepf = 1;
    SetCurrentLangState(&local_);
    area_ = NewM4Area();
  }
  void TearDown() override {
    FreeM4Area(area_);
    SetCurrentLangState(saved_);
    ResetDataDictionary();
  }
  void Set(void* image, const char* name, const std::string& text) {
    const FieldDesc& f = BlockFields(block_)[BlockFieldNumber(block_, name)];
    M4DFromCStr(static_cast<char*>(image) + f.fo, M4Type(f.type), f.length, text.c_str(), 0, 1);
  }
  std::string Get(const void* image, const char* name) {
    const FieldDesc& f = BlockFields(block_)[BlockFieldNumber(block_, name)];
    hstring out;
    M4DToHStr(static_cast<const char*>(image) + f.fo, M4Type(f.type), short(f.length), out, 0);
    return std::string(out.data() ? out.data() : "", size_t(out.length() > 0 ? out.length() : 0));
  }
  std::string Text() const {
    hstring text;
    M4AreaToHStr(area_, text);
    return std::string(text.data() ? text.data() : "", size_t(text.length()));
  }

  BlockDesc* block_ = nullptr;
  BlockDesc* rows_ = nullptr;
  m4LangState local_{};
  m4LangState* saved_ = nullptr;
  m4area* area_ = nullptr;
};

// The block is written in the neutral format under its export tag and
// reads back the same under the thread's own format, which is kept.
TEST_F(BlockArea, ABlockOfFieldsComesBackInTheNeutralFormat) {
  M4Handle h = nullptr, back = nullptr;
  void* image = EmptyBlock(block_, &h);
  Set(image, "Name", "North");
  Set(image, "Since", "14/12/2026");
  Set(image, "Rate", "1.234,5");
  Set(image, "Count", "42");
  ASSERT_EQ(Get(image, "Since"), "14/12/2026");
  AddBlockToArea(block_, image, block_->length, area_);
  const std::string text = Text();
  EXPECT_EQ(text, "\r\rplace\t\rNorth\t\t2026-12-14\t1234.50\t42\t\r\r\r\r");
  EXPECT_EQ(local_.dateOrder, 1);

  void* read = EmptyBlock(block_, &back);
  EXPECT_EQ(GetBlockFromArea(block_, read, "PLACE", 0, area_), int(text.find("42\t") + 3));
  EXPECT_EQ(Get(read, "Name"), "North");
  EXPECT_EQ(Get(read, "Since"), "14/12/2026");
  EXPECT_EQ(Get(read, "Rate"), Get(image, "Rate"));
  EXPECT_EQ(Get(read, "Count"), "42");
  EXPECT_EQ(local_.decimalPt[1], ',');
  DisposeBlock(block_, &h);
  DisposeBlock(block_, &back);
}

// Rows are written one line per row under the block's name; reading finds
// the tag and reads nothing into a block of rows.
TEST_F(BlockArea, ABlockOfRowsIsWrittenAndOnlyFound) {
  const int size = rows_->length;
  std::vector<unsigned char> rows(size_t(size) * 2, 0);
  const RowFieldDesc& code = RowFields(BlockMatrix(rows_))[BlockRowFieldNumber(rows_, "Code")];
  M4DFromCStr(rows.data() + code.fo, M4Type(code.type), code.length, "A", 0, 1);
  M4DFromCStr(rows.data() + size + code.fo, M4Type(code.type), code.length, "B", 0, 1);
  AddBlockToArea(rows_, rows.data(), size * 2, area_);
  EXPECT_EQ(Text(), "\r\rListBlock\t\rA\t\rB\t\r\r\r\r");
  EXPECT_EQ(GetBlockFromArea(rows_, nullptr, "listblock", 0, area_), int(Text().find("A\t")));
  EXPECT_EQ(GetBlockFromArea(rows_, nullptr, "Other", 0, area_), int(Text().size()));
  for (int r = 0; r < 2; r++) DisposeRowBuffers(BlockMatrix(rows_), rows.data() + size_t(r) * size_t(size));
}

}  // namespace
