// Names looked up across languages, document titles, the item-status
// routine, messages into strings, the user-action line of a check error
// and the rows of a window's record as scripts read them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "amain/controls/ctlfixture.h"
#include "base/m4thread.h"
#include "defs/d8langtable.h"
#include "defs/d8regtables.h"
#include "lists/u4fieldhooks.h"
#include "lists/u4fielderr.h"
#include "lists/u4regnames.h"
#include "defs/d8strings.h"
#include "records/m4hooks.h"
#include "records/m4record.h"
#include "defs/d8usererr.h"

namespace {

class Names : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits(
        "GLOBAL PROCEDURE OpenItemStatus(INTEGER item, BOOLEAN flag, STRING kind) BEGIN\n"
        "  LogText(0, \"item status \" & item & \" \" & flag & \" \" & kind);\n"
        "END;\n");
  }
};

TEST_F(Names, ANameKnownInAnotherLanguageIsFoundAndTheLanguageKept) {
  LangStructType* own = GetThreadCurLangStruct();
  LangStructType* ownMain = GetThreadLangStruct();
  LangStructType* eng = FindLangTable("ENG", true, true, false);
  LangStructType* ger = FindLangTable("GER", true, true, false);
  SetThreadCurLangStruct(ger);
  RegRegisterWS("Rechnungen", "", "Rechnung", "IVLClass", "SL");
  SetThreadCurLangStruct(eng);
  SetThreadLangStruct(eng);
  RegRegisterWS("Invoices", "", "Invoice", "IVLClass", "SL");
  EXPECT_EQ(FindBlnFromName2("Rechnungen"), "");
  EXPECT_EQ(FindBlnFromName("Rechnungen"), "IVVc");
  EXPECT_EQ(FindBlnFromName("Invoices"), "IVVc");
  EXPECT_EQ(FindBlnFromName("Nowhere"), "");
  EXPECT_EQ(GetThreadCurLangStruct(), eng);
  EXPECT_EQ(GetThreadLangStruct(), eng);
  ClearRegTables(ger);
  ClearRegTables(eng);
  SetThreadCurLangStruct(own);
  SetThreadLangStruct(ownMain);
}

TEST_F(Names, DocumentTitlesItemStatusAndMessageStrings) {
  RegDocument(std::string(120, 'T'), "IVDClass", "IVForm", "", "SL");
  RegDocument("Order form", "ORDClass", "ORForm", "", "SL");
  EXPECT_EQ(GetDocName("MyORForm"), "Order form") << "the name ends with the document's";
  EXPECT_EQ(GetDocName("IVForm"), std::string(100, 'T')) << "cut to 100 characters";
  EXPECT_EQ(GetDocName("Form"), "");
  ClearRegTables(nullptr);
  LogCapture log;
  EXPECT_EQ(CheckifItemStatusExists(0, true), 0);
  EXPECT_EQ(CheckifItemStatusExists(12, true), 0);
  EXPECT_EQ(log.count("item status 0"), 0);
  EXPECT_EQ(log.count("item status 12 1 ItemStatus"), 1) << log.text();
  EXPECT_EQ(exec->stackSz, 96);
  SStringc(27515, "Mail");
  hstring text;
  MSetStr(text, 27515);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "Mail");
}

TEST_F(Names, ACheckErrorRecordsTheFieldAndTheUserAction) {
  LogCapture log;
  const auto verbosity = ggp->verbosity;
  ggp->verbosity = kVerbDebug;  // user actions are debug lines
  RecordCheckContext& check = ThreadCheckContext();
  const RecordCheckContext saved = check;
  check.reg = iv;
  ThreadFieldError() = FieldErrorLocation{};
  RecordCheckError(1058, "", -1, "CustCode");
  EXPECT_EQ(ThreadFieldError().field, F4FieldNumber(iv, hstring().copyc("CustCode"), 1));
  RecordCheckError(1059, "", 2, "Spec");
  EXPECT_EQ(ThreadFieldError().row, 2);
  EXPECT_EQ(ThreadFieldError().rowField, RecordRowFieldNumber(iv, "Spec"));
  EXPECT_EQ(check.errorNumber, 1058) << "the first error is the check's";
  ErrorModes().syncRunning = true;
  RecordCheckError(1060, "", -1, "Addr0");
  ErrorModes().syncRunning = false;
  check = saved;
  ggp->verbosity = verbosity;
  EXPECT_EQ(log.count("RecordCheckError, vc: IVVc message 1058 field CustCode"), 1) << log.text();
  EXPECT_EQ(log.count("user action 29 -1 1058 IVVc CustCode"), 1) << log.text();
  EXPECT_EQ(log.count("user action 29 -1 1059 IVVc Spec"), 1);
  EXPECT_EQ(log.count("RecordCheckError during sync"), 1);
  EXPECT_EQ(log.count("user action 29 -1 1060"), 0) << "a sync only logs";
}

TEST_F(Names, ScriptsReadTheRowsOfTheWindowsRecord) {
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  EXPECT_EQ(CountWindowRows(w), 0);
  ASSERT_TRUE(InsertRow(w, 0, 1));
  ASSERT_TRUE(InsertRow(w, 1, 1));
  const unsigned char code[] = "\x03" "B07";
  F3RowSet(iv, reinterpret_cast<char*>(MatGeth(w)) + Mat(w).rowLength, RecordRowFieldNumber(iv, "ArtCode"), code);
  EXPECT_EQ(CountWindowRows(w), 2);
  row r(iv);
  ASSERT_TRUE(WindowRow(w, 1, r));
  hstring art;
  r.get_string("ArtCode", art);
  EXPECT_EQ(std::string(art.data(), size_t(art.length())), "B07");
  EXPECT_FALSE(WindowRow(w, 2, r));
  EXPECT_EQ(CountWindowRows(w), 2) << "reading leaves the window's rows in place";
  const int plain = Open("PlainWClass");
  ASSERT_GT(plain, 0);
  EXPECT_EQ(CountWindowRows(plain), 0);
  EXPECT_FALSE(WindowRow(plain, 0, r));
}

}  // namespace
