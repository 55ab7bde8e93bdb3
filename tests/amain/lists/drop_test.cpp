// Rows of a list window dropped onto a field of another window: each
// record's text pasted into consecutive matrix rows up to the matrix's
// maximum, into a header field in turn, the first word of a string list's
// row, and e-mail addresses into mail windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/oslists.h"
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
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "winmgr/w4furniture.h"

namespace {

constexpr const char kDropUnits[] =
    "WINDOW SLWClass BEGIN WINDOWBEGIN(\"Rows\", SLWClass, 0, \"\"); StringList(10, 10, -10, -10); "
    "EndWindow; END;\n"
    "WINDOW MailDClass BEGIN WINDOWBEGIN(\"Mail\", MailDClass, 3, \"\"); USEVIEW(MailVc); "
    "EditField(100, 20, 300, \"To\", 3, Addr, false, \"\"); EndWindow; END;\n"
    "WINDOW MailCUSClass BEGIN WINDOWBEGIN(\"Customers\", MailCUSClass, 2, \"\"); USEVIEW(CUVc); "
    "EndWindow; END;\n"
    "WINDOW MailContactRelSClass BEGIN WINDOWBEGIN(\"Contacts\", MailContactRelSClass, 2, \"\"); "
    "USEVIEW(ContactRelVc); EndWindow; END;\n";

class Drop : public CmdTest {
 protected:
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Addr", M4Str, 255},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ContactRelVc"}, {RecordField, "ContactCode", M4Str, 20}, {RecordField, "SerNr", M4Long},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  // Stores a contact relation; its record id.
  int32_t StoreRelation(int serial, const std::string& contact) {
    FileDesc2* rel = NameToVc(ggp, "ContactRelVc");
    ScopedImage image(rel);
    F4SetLong(rel, image.get(), "SerNr", serial);
    F4SetStr(rel, image.get(), "ContactCode", hstring().copyc(contact.c_str()));
    int32_t id = -1;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(rel, image.get(), &id, &error, -1));
    return id;
  }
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

// A field holding a list of codes keeps the codes before the last
// separator: only what was begun after it gives way to the dropped code.
TEST_F(Drop, ADroppedCodeReplacesOnlyTheLastCodeOfAList) {
  LoadUnits();
  const int list = ListWith({"F1"});
  struct Case {
    const char* typed;
    const char* after;
  } cases[] = {{"A1,B", "A1,F1"}, {"A1;", "A1;F1"}, {"Whole", "F1"}};
  for (const Case& c : cases) {
    const int w = Open("CUDClass");
    SetRs(w, 2);
    SetField(w, "Group", c.typed);
    ASSERT_TRUE(EFGoto(short(w), 3, 1));
    PasteDropField(list, w, 3);
    EXPECT_EQ(Field(w, "Group"), c.after) << c.typed;
    WClose(short(w), 1);
  }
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

// A mail window takes e-mail addresses: a customer's own from a customer
// selection, a contact relation's customer's (the contact code when that
// customer does not exist); other lists give it nothing.
TEST_F(Drop, MailWindowsTakeEMailAddresses) {
  LoadUnits(kDropUnits);
  void* m1 = Customer("M1", "Mona");
  F4SetStr(cu, m1, "eMail", hstring().copyc("mona@example.com"));
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(cu, m1, &id, &error, -1));
  struct Case {
    const char* source;
    std::string contact;  // empty: the customer M1 itself
    std::string pasted;
  } cases[] = {
      {"MailCUSClass", "", "mona@example.com"},
      {"CULClass", "", "old"},
      {"MailContactRelSClass", "M1", "mona@example.com"},
      {"MailContactRelSClass", "NOSUCH", "NOSUCH"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    const int32_t rid = c.contact.empty() ? id : StoreRelation(++serial, c.contact);
    const int source = Open(c.source);
    ASSERT_GT(source, 0) << c.source;
    RLSetSelectionIDs(source, {rid});
    const int w = Open("MailDClass");
    ASSERT_GT(w, 0);
    SetRs(w, 2);
    SetField(w, "Addr", "old");
    ASSERT_TRUE(EFGoto(short(w), 1, 1));
    PasteDropField(source, w, 1);
    EXPECT_EQ(Field(w, "Addr"), c.pasted) << c.source << " " << c.contact.size();
    WClose(short(w), 1);
    WClose(short(source), 1);
  }
}

// A row text longer than 255 bytes (a string list's first word here; record
// fields hold at most 255) is cut to 255 bytes, never inside a character.
TEST_F(Drop, LongTextsAreCutAtACharacterBoundary) {
  LoadUnits(kDropUnits);
  const std::string a253(253, 'a'), a254(254, 'a'), a255(255, 'a');
  struct Case {
    std::string cell, pasted;
  } cases[] = {
      {a254 + "\xC3\xA9 b", a254},                        // é across byte 255
      {a253 + "\xE2\x82\xAC", a253},                     // € across byte 255
      {a253 + "\xC3\xA9x", a253 + "\xC3\xA9"},           // é ends at byte 255
      {a255 + "bc", a255},
      {a253 + "\xC3\xA9", a253 + "\xC3\xA9"},            // exactly 255
  };
  for (const Case& c : cases) {
    const int source = Open("SLWClass");
    ASSERT_GT(source, 0);
    hstring text, second;
    text.copyc(c.cell.c_str());
    LSetStrm(source, 0, text, second, 0);
    SetSelType(source, 2);
    OSSLSetNoSelected(source, 1);
    const int w = Open("MailDClass");
    ASSERT_GT(w, 0);
    SetRs(w, 2);
    ASSERT_TRUE(EFGoto(short(w), 1, 1));
    PasteDropField(source, w, 1);
    EXPECT_EQ(Field(w, "Addr"), c.pasted) << c.cell.size();
    WClose(short(w), 1);
    WClose(short(source), 1);
  }
}

}  // namespace
