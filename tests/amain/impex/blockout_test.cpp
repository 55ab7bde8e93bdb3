// Settings blocks written in the text backup form into an export file in
// memory, and read back field by field with the import reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amain/dictdecl.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "impex/i4blockout.h"
#include "impex/i4ilreader.h"
#include "impex/i4textout.h"
#include "records/m4convert.h"
#include "records/m4image.h"
#include "testenv.h"

using namespace dictdecl;

namespace {

class BlockText : public ::testing::Test {
 protected:
  void SetUp() override {
    TarnoTestRuntimeInit();
    ResetDataDictionary();
    Declare({{BlockBegin, "MachineBlock", M4NoType, 0, "-", "machine"}, {RecordField, "Name", M4Str, 30},
             {RecordField, "NoBackGround", M4Int}, {RecordField, "Spare", M4Dummy}, {RecordField, "Since", M4Date},
             {RecordField, "Count", M4Long}, {EndBlock}});
    Declare({{BlockBegin, "ListBlock", M4NoType, 0, "-", ""}, {ArrayBegin, "Rows", M4NoType, 1},
             {ArrayField, "Code", M4Str, 20}, {ArrayField, "Text", M4Str, 300}, {ArrayField, "Port", M4Long},
             {EndArray}, {EndBlock}});
    fields_ = NameToBlock("MachineBlock");
    rows_ = NameToBlock("ListBlock");
    ASSERT_TRUE(fields_ && rows_);
    out_ = NewExpFile(-1);
    SelectExpFile(out_);
  }
  void TearDown() override {
    SelectExpFile(nullptr);
    DisposeExpFile(out_);
    ResetDataDictionary();
  }
  std::string Written() const { return out_->buffer; }
  static void SetText(void* image, int type, int length, int fo, const std::string& text) {
    M4DFromCStr(static_cast<char*>(image) + fo, M4Type(type), length, text.c_str(), 0, 1);
  }
  void SetField(void* image, const char* name, const std::string& text) {
    const FieldDesc& f = BlockFields(fields_)[BlockFieldNumber(fields_, name)];
    SetText(image, f.type, f.length, f.fo, text);
  }
  void SetRowField(void* row, const char* name, const std::string& text) {
    const RowFieldDesc& f = RowFields(BlockMatrix(rows_))[BlockRowFieldNumber(rows_, name)];
    SetText(row, f.type, f.length, f.fo, text);
  }
  // The lines of what was written, each split into its fields.
  std::vector<std::vector<std::string>> Lines() const {
    const std::string text = Written();
    std::vector<std::vector<std::string>> lines;
    M4ImportText in = M4ILStart(text.data(), text.size());
    while (!M4ILAtEnd(in)) {
      std::vector<std::string> line;
      for (std::string f = M4ILGet(in, 1000); !in.lineEnded || !f.empty(); f = M4ILGet(in, 1000)) {
        line.push_back(f);
        if (in.lineEnded) break;
      }
      lines.push_back(line);
      M4SkipToEOL(in);
    }
    return lines;
  }

  BlockDesc* fields_ = nullptr;
  BlockDesc* rows_ = nullptr;
  ExpFile* out_ = nullptr;
};

TEST_F(BlockText, ABlockOfFieldsIsItsTagLineItsValuesAndAnEmptyLine) {
  M4Handle h = nullptr;
  void* image = EmptyBlock(fields_, &h);
  SetField(image, "Name", "Front\tdesk");
  SetField(image, "NoBackGround", "1");
  SetField(image, "Count", "-42");
  XBlockOut(fields_, image, fields_->length);
  DisposeBlock(fields_, &h);
  // The export tag names the block; TAB and line breaks never reach a
  // value; the dummy field is an empty field.
  EXPECT_EQ(Written().substr(0, 8), "machine\t");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << Written();
  EXPECT_EQ(lines[0], std::vector<std::string>{"machine"});
  ASSERT_EQ(lines[1].size(), 5u) << Written();
  EXPECT_EQ(lines[1][0], "Frontdesk");
  EXPECT_EQ(lines[1][1], "1");
  EXPECT_EQ(lines[1][2], "");
  EXPECT_EQ(lines[1][4], "-42");
  EXPECT_TRUE(lines[2].empty() || lines[2] == std::vector<std::string>{""});
}

TEST_F(BlockText, ABlockOfRowsIsOneLinePerRowAndNothingWithoutRows) {
  ArDesc* matrix = BlockMatrix(rows_);
  const int size = rows_->length;
  std::vector<unsigned char> rows(size_t(size) * 2, 0);
  SetRowField(rows.data(), "Code", "1");
  SetRowField(rows.data(), "Port", "1200");
  SetRowField(rows.data() + size, "Code", "2");
  SetRowField(rows.data() + size, "Text", std::string(300, 'x'));
  // Less than one whole row, and no block: nothing at all.
  XBlockOut(rows_, rows.data(), size - 1);
  XBlockOut(nullptr, rows.data(), size * 2);
  EXPECT_EQ(Written(), "");
  XBlockOut(rows_, rows.data(), size * 2);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u) << Written();
  EXPECT_EQ(lines[0], std::vector<std::string>{"ListBlock"});  // no export tag: the name
  EXPECT_EQ(lines[1], (std::vector<std::string>{"1", "", "1200"}));
  ASSERT_EQ(lines[2].size(), 3u);
  EXPECT_EQ(lines[2][1], std::string(255, 'x'));  // values are cut to 255 bytes
  // A customisation tag in front of a row field: "$%^!:" and the tag, on
  // a line of their own after the fields before it.
  out_->buffer.clear();
  std::memcpy(RowFields(matrix)[2].originTag, "\003crm", 4);
  BlockOut(rows_, rows.data());
  EXPECT_EQ(Written(), "1\t\t\r$%^!:\tcrm\t1200\t");
  for (int r = 0; r < 2; r++) DisposeRowBuffers(matrix, rows.data() + size_t(r) * size_t(size));
}

}  // namespace
