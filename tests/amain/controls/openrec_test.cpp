// The open-record command and the window accessors: the record a field's
// text names opens in its record window (text keys and serial numbers),
// the class's "OpenRecord" routine can take the command, text longer than
// the key field opens nothing; an unchanged subset does not repaint.
#include <string>

#include "amain/commands/cmdfixture.h"
#include "controls/w4openrec.h"
#include "defs/d8regtables.h"
#include "records/m4record.h"

namespace {

// PickDClass: a long text field that pastes customers, a short one that
// pastes jobs by serial number. HookDClass: the same with an "OpenRecord"
// routine that takes the command.
constexpr const char kOpenUnits[] =
    "WINDOW CUSClass BEGIN WINDOWBEGIN(\"Pick customer\", CUSClass, 2, \"\"); USEVIEW(CUVc); SpawnClass(\"CUDClass\"); "
    "EndWindow; END;\n"
    "WINDOW JobSClass BEGIN WINDOWBEGIN(\"Pick job\", JobSClass, 2, \"\"); USEVIEW(JobVc); SpawnClass(\"JobDClass\"); "
    "EndWindow; END;\n"
    "WINDOW PickDClass BEGIN WINDOWBEGIN(\"Pick\", PickDClass, 3, \"\"); USEVIEW(ItemVc); "
    "EditField(100, 20, 200, \"Codes\", 3, Codes, false, \"CUSClass\"); "
    "EditField(100, 40, 200, \"Code\", 3, Code, false, \"JobSClass\"); EndWindow; END;\n"
    "WINDOW HookDClass BEGIN WINDOWBEGIN(\"Hook\", HookDClass, 3, \"\"); USEVIEW(ItemVc); "
    "EditField(100, 20, 200, \"Codes\", 3, Codes, false, \"CUSClass\"); EndWindow; END;\n"
    "GLOBAL FUNCTION BOOLEAN HookDClassOpenRecord(BOOLEAN b, LONGINT wn, STRING fld, LONGINT fn, LONGINT rownr) BEGIN "
    "HookDClassOpenRecord = true; END;\n";

class OpenRecTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    ClearRegTables(nullptr);
    RegModule("Sales", "", 1, "modSL", 0, "");
    RegRegisterWS("Customers", "Customer", "", "CUVc", "modSL");
    RegRegisterWS("Jobs", "Job", "", "JobVc", "modSL");
  }
  void TearDown() override {
    ClearRegTables(nullptr);
    CmdTest::TearDown();
  }
  // Opens the class on an item whose field holds the text, with the focus
  // in that field; then the command.
  int OpenFrom(const char* cls, const char* field, int fn, const std::string& text) {
    FileDesc2* item = NameToVc(ggp, "ItemVc");
    ScopedImage image(item);
    F4SetStr(item, image.get(), field, hstring().copyc(text.c_str()));
    const int w = Open(cls, image.get());
    EXPECT_GT(w, 0);
    EXPECT_TRUE(EFGoto(short(w), short(fn), 1));
    return FindAndOpenRecord(w);
  }
};

TEST_F(OpenRecTest, TheFieldsTextOpensItsRecord) {
  LoadUnits(kOpenUnits);
  const std::string longCode(80, 'A');  // the key field's whole length
  Store("C1", "First");
  Store(longCode, "Long");
  {
    FileDesc2* job = NameToVc(ggp, "JobVc");
    ScopedImage j(job);
    record r(job, j.get(), nullptr);
    r.set_long("SerNr", 5);
    r.abandon();
    ASSERT_TRUE(RecordInsert(job, j.get()));
  }
  const int opened = OpenFrom("PickDClass", "Codes", 1, "C1");
  ASSERT_GT(opened, 0);
  EXPECT_STREQ(WindowWName(short(opened)), "CUDClass");
  EXPECT_EQ(Field(opened, "Name"), "First");
  EXPECT_EQ(OpenFrom("PickDClass", "Codes", 1, longCode) > 0, true);

  struct Case {
    const char* what;
    const char* field;
    int fn;
    std::string text;
  };
  for (const Case& c : {Case{"no text", "Codes", 1, ""}, Case{"no such code", "Codes", 1, "C9"},
                        Case{"longer than the key field", "Codes", 1, longCode + "B"},
                        Case{"serial number -1", "Code", 2, "-1"}}) {
    const int before = OpenCount();
    EXPECT_EQ(OpenFrom("PickDClass", c.field, c.fn, c.text), 0) << c.what;
    EXPECT_EQ(OpenCount(), before + 1) << c.what;  // only the window it came from
  }
  const int jobWindow = OpenFrom("PickDClass", "Code", 2, "5");
  ASSERT_GT(jobWindow, 0);
  EXPECT_STREQ(WindowWName(short(jobWindow)), "JobDClass");
}

TEST_F(OpenRecTest, TheOpenRecordRoutineTakesTheCommand) {
  LoadUnits(kOpenUnits);
  Store("C1", "First");
  const int before = OpenCount();
  EXPECT_EQ(OpenFrom("HookDClass", "Codes", 1, "C1"), 0);
  EXPECT_EQ(OpenCount(), before + 1);
}

TEST_F(OpenRecTest, SubsetNameArgumentAndCompany) {
  LoadUnits(kOpenUnits);
  const int w = Open("CUDClass", Customer("C1", "First"));
  const unsigned char subset[] = "\x03" "abc";
  SetWindowSubset(w, subset);
  unsigned char out[256];
  GetWindowSubset(w, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "abc");
  const int refreshes = HeadlessWindowOf(w)->refreshes;
  const int invalidates = HeadlessWindowOf(w)->invalidates;
  SetWindowSubset(w, subset);  // unchanged: no repaint
  EXPECT_EQ(HeadlessWindowOf(w)->refreshes, refreshes);
  EXPECT_EQ(HeadlessWindowOf(w)->invalidates, invalidates);
  SetWindnamearg(w, hstring().copyc("arg"));
  Windnamearg(w, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "arg");
  SetWindcompanynr(w, 7);
  EXPECT_EQ(Windcompanynr(w), 7);
  SetWindcompanynr(w, 1);
  EXPECT_TRUE(WindowValid(w));
  EXPECT_FALSE(WindowValid(0));
  EXPECT_FALSE(WindowValid(101));
  EXPECT_FALSE(IsLoginClass(w));
  EXPECT_TRUE(NoChangeForWindowInDifferentCompany(w));
}

// A field that pastes open customer items ("ARVc") opens the invoice of
// that number in the invoice window.
class OpenInvoiceTest : public OpenRecTest {
 protected:
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "ARVc"}, {RecordField, "InvoiceNr", M4Long}, {MainKeyBegin, "InvoiceNr"},
             {KeySegment, "InvoiceNr"}, {EndRecord}});
    Declare({{RecordBegin, "IVVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Addr0", M4Str, 40},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  void SetUp() override {
    OpenRecTest::SetUp();
    RegRegisterWS("Invoices", "Invoice", "", "IVVc", "modSL");
  }
};

TEST_F(OpenInvoiceTest, AnOpenItemOpensItsInvoice) {
  LoadUnits(std::string(kOpenUnits) +
            "WINDOW ARSClass BEGIN WINDOWBEGIN(\"Pick item\", ARSClass, 2, \"\"); USEVIEW(ARVc); EndWindow; END;\n"
            "WINDOW IVDClass BEGIN WINDOWBEGIN(\"Invoice\", IVDClass, 3, \"\"); USEVIEW(IVVc); "
            "EditField(100, 20, 200, \"Addr\", 3, Addr0, false, \"\"); EndWindow; END;\n"
            "WINDOW ItemPickDClass BEGIN WINDOWBEGIN(\"Items\", ItemPickDClass, 3, \"\"); USEVIEW(ItemVc); "
            "EditField(100, 20, 200, \"Codes\", 3, Codes, false, \"ARSClass\"); EndWindow; END;\n");
  FileDesc2* iv = NameToVc(ggp, "IVVc");
  {
    ScopedImage image(iv);
    record r(iv, image.get(), nullptr);
    r.set_long("SerNr", 7);
    r.set_cstring("Addr0", "Invoice seven");
    r.abandon();
    ASSERT_TRUE(RecordInsert(iv, image.get()));
  }
  const int opened = OpenFrom("ItemPickDClass", "Codes", 1, "7");
  ASSERT_GT(opened, 0);
  EXPECT_STREQ(WindowWName(short(opened)), "IVDClass");
  EXPECT_EQ(Field(opened, "Addr0"), "Invoice seven");
  EXPECT_EQ(OpenFrom("ItemPickDClass", "Codes", 1, "8"), 0);
}

}  // namespace
