// The opened-windows history: 30 records at most, each once, kept in its
// settings block, nothing in administrator mode, a damaged block read as
// no history, and the rows of the history window.
#include "testnumbered.h"
#include "cmdfixture.h"
#include "commands/w4history.h"
#include "commands/w4shell.h"
#include "lists/u4strlist.h"
#include "records/m4blocks.h"

namespace {

class HistoryTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    SetBlob("");
    LoadOpenedWindowsHistory();
  }
  void TearDown() override {
    SetAdministratorMode(false);
    SetBlob("");
    LoadOpenedWindowsHistory();
    CmdTest::TearDown();
  }
  static void SetBlob(const std::string& bytes) {
    hstring h;
    h.copy_data(bytes.data(), int(bytes.size()));
    M4BlockSetText(GetThreadCompno(), "OpenWinHistBlock", "WindowsHistory", h);
  }
  static std::string Blob() {
    hstring h;
    M4BlockGetText(GetThreadCompno(), "OpenWinHistBlock", "WindowsHistory", h);
    return std::string(h.data() ? h.data() : "", size_t(h.length()));
  }
  void Add(const std::string& code) { AddToOpenedWindowsHistory(0, cu, Customer(code, "")); }
};

// Stepping between two records adds each once; of 31 records the first is
// dropped, and the stored block holds the same 30 (read back equal).
TEST_F(HistoryTest, ThirtyRecordsEachOnce) {
  Add("A");
  Add("B");
  Add("A");
  Add("B");
  ASSERT_EQ(OpenedWindowsHistory().size(), 2u);
  const std::string first = OpenedWindowsHistory()[0];
  for (int i = 0; i < 29; i++) Add(NumberedText("R", i));
  const std::vector<std::string> history = OpenedWindowsHistory();
  ASSERT_EQ(history.size(), 30u);
  EXPECT_NE(history[0], first) << "the oldest went";
  LoadOpenedWindowsHistory();
  EXPECT_EQ(OpenedWindowsHistory(), history);

  const std::string stored = Blob();
  SetAdministratorMode(true);
  Add("Z");
  EXPECT_EQ(OpenedWindowsHistory(), history);
  EXPECT_EQ(Blob(), stored);
}

// The block is outside input: an item running past the end, one longer
// than an id may be, or a missing separator gives an empty history; an id
// holding the separator byte reads back as one item.
TEST_F(HistoryTest, DamagedBlockGivesNoHistory) {
  const std::string good = std::string("\x03") + "a,b" + "," + "\x02" + "cd";
  SetBlob(good);
  LoadOpenedWindowsHistory();
  EXPECT_EQ(OpenedWindowsHistory(), (std::vector<std::string>{"a,b", "cd"}));
  const std::string bad[] = {std::string("\x09") + "abc", std::string(1, char(200)) + std::string(200, 'x'),
                             std::string("\x01") + "a" + "x" + "\x01" + "b", std::string("\x01") + "a,",
                             std::string("\x00", 1)};
  for (const std::string& b : bad) {
    SetBlob(b);
    LoadOpenedWindowsHistory();
    EXPECT_TRUE(OpenedWindowsHistory().empty()) << b.size();
  }
}

// Rows show the register name, two blanks and the main key's text; a key
// of another type shows the name and the blanks only.
TEST_F(HistoryTest, WindowRows) {
  LoadUnits(
      "WINDOW OpenWindowsHistoryOClass BEGIN WINDOWBEGIN(\"History\", OpenWindowsHistoryOClass, 2, \"\"); "
      "EndWindow; END;\n");
  Add("K1");
  FileDesc2* plan = NameToVc(ggp, "PlanVc");
  ASSERT_NE(plan, nullptr);
  ScopedImage image(plan);
  AddToOpenedWindowsHistory(0, plan, image.get());
  const int w = Open("OpenWindowsHistoryOClass");
  ASSERT_GT(w, 0);
  DispOpenWindowsHistoryOClass(int16_t(w));
  ASSERT_EQ(LM4ListLength(w), 2);
  unsigned char text[256], tag[256];
  ASSERT_TRUE(LM4GetCell(w, 0, text, tag, nullptr));
  const std::string row0(reinterpret_cast<char*>(text + 1), text[0]);
  EXPECT_EQ(row0.substr(row0.size() - 4), "  K1");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tag + 1), tag[0]), OpenedWindowsHistory()[0]);
  ASSERT_TRUE(LM4GetCell(w, 1, text, tag, nullptr));
  const std::string row1(reinterpret_cast<char*>(text + 1), text[0]);
  EXPECT_EQ(row1.substr(row1.size() - 2), "  ");
}

}  // namespace
