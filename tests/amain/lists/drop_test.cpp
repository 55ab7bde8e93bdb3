// Rows of a list window dropped onto a field of another window: each
// record's text pasted into consecutive matrix rows up to the matrix's
// maximum, into a header field in turn, and the first word of a string
// list's row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amac/oslists.h"
#include "amain/commands/cmdfixture.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4matrix.h"
#include "defs/d8matrix.h"
#include "lists/u4rlselect.h"
#include "defs/d8lookup.h"
#include "lists/u4strlist.h"
#include "records/m4fields.h"
#include "winmgr/w4furniture.h"

namespace {

constexpr const char kDropUnits[] =
    "WINDOW SLWClass BEGIN WINDOWBEGIN(\"Rows\", SLWClass, 0, \"\"); StringList(10, 10, -10, -10); "
    "EndWindow; END;\n";

class Drop : public CmdTest {
 protected:
  // A new item window whose matrix holds rows with these item codes.
  int Items(const std::vector<std::string>& codes) {
    const int w = Open("ItemDClass");
    EXPECT_GT(w, 0);
    SetRs(w, 2);
    const MatrixDesc* m = WindowMatrix(w);
    EXPECT_NE(m, nullptr);
    EXPECT_TRUE(HM2SetSize(MatGetp(w), int(codes.size()) * m->rowLength));
    for (size_t r = 0; r < codes.size(); r++) SetRowText(w, int(r), codes[r]);
    return w;
  }
  void SetRowText(int w, int r, const std::string& code) {
    FileDesc2* item = WindowFile(w);
    void* row = static_cast<char*>(static_cast<void*>(MatGeth(w))) + int64_t(r) * WindowMatrix(w)->rowLength;
    unsigned char text[256];
    text[0] = uint8_t(code.size());
    std::memcpy(text + 1, code.data(), code.size());
    F3RowSet(item, row, RecordRowFieldNumber(item, "ArtCode"), text);
  }
  std::vector<std::string> Rows(int w) {
    FileDesc2* item = WindowFile(w);
    const MatrixDesc* m = WindowMatrix(w);
    std::vector<std::string> out;
    const int n = m4blocksize(MatGeth(w)) / m->rowLength;
    for (int r = 0; r < n; r++) {
      void* row = static_cast<char*>(static_cast<void*>(MatGeth(w))) + int64_t(r) * m->rowLength;
      unsigned char text[256];
      F3RowGet(item, row, RecordRowFieldNumber(item, "ArtCode"), text);
      out.emplace_back(reinterpret_cast<char*>(text + 1), text[0]);
    }
    // The blank row the focus waits in after the paste is not data.
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  static int Cell(int w, int r) { return WindowMatrix(w)->firstColumn + r * WindowMatrix(w)->columnCount; }
  int ListWith(const std::vector<std::string>& codes) {
    std::vector<int32_t> ids;
    for (const std::string& c : codes) ids.push_back(Store(c, "N" + c));
    const int list = Open("CULClass");
    EXPECT_GT(list, 0);
    RLSetSelectionIDs(list, ids);
    return list;
  }
};

TEST_F(Drop, ThreeCustomersFillMatrixRowsFromTheCurrentOne) {
  LoadUnits();
  const int list = ListWith({"C1", "C2", "C3"});
  const int w = Items({"X0", "X1"});
  ASSERT_TRUE(EFGoto(short(w), short(Cell(w, 1)), 1));
  PasteDropField(list, w, Cell(w, 1));
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"X0", "C1", "C2", "C3"}));
}

// Rows the paste would create past the matrix's maximum (5 here) are not
// pasted, and that is logged once.
TEST_F(Drop, RowsPastTheMatrixMaximumAreLeftOutAndLoggedOnce) {
  LoadUnits();
  const int list = ListWith({"D1", "D2", "D3", "D4", "D5", "D6", "D7"});
  const int w = Items({"X0"});
  ASSERT_TRUE(EFGoto(short(w), short(Cell(w, 0)), 1));
  LogCapture log;
  PasteDropField(list, w, Cell(w, 0));
  EXPECT_EQ(Rows(w), (std::vector<std::string>{"D1", "D2", "D3", "D4", "D5"}));
  EXPECT_EQ(log.count("past the matrix's last row"), 1) << log.text();
}

TEST_F(Drop, AHeaderFieldTakesEachTextInTurn) {
  LoadUnits();
  const int list = ListWith({"E1", "E2"});
  const int w = Open("CUDClass");
  SetRs(w, 2);
  ASSERT_TRUE(EFGoto(short(w), 3, 1));
  PasteDropField(list, w, 3);
  EXPECT_EQ(Field(w, "Group"), "E2");
}

TEST_F(Drop, AStringListRowPastesTheFirstWordOfItsFirstCell) {
  LoadUnits(kDropUnits);
  struct Case {
    const char* cell;
    const char* pasted;
  } cases[] = {{"Alpha Beta", "Alpha"}, {"Single", "Single"}, {" Lead", "old"}};
  for (const Case& c : cases) {
    const int source = Open("SLWClass");
    ASSERT_GT(source, 0);
    hstring text, second;
    text.copyc(c.cell);
    LSetStrm(source, 0, text, second, 0);
    SetSelType(source, 2);
    OSSLSetNoSelected(source, 1);
    const int w = Open("CUDClass");
    SetRs(w, 2);
    SetField(w, "Group", "old");
    ASSERT_TRUE(EFGoto(short(w), 3, 1));
    PasteDropField(source, w, 3);
    EXPECT_EQ(Field(w, "Group"), c.pasted) << c.cell;
    WClose(short(w), 1);
    WClose(short(source), 1);
  }
}

}  // namespace
