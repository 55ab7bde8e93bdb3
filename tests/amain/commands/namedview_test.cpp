// Named views: reuse by find mode and company, the class override,
// subsets from the record, replacing a window, the HTML body read ahead.
#include "cmdfixture.h"
#include "commands/w4namedview.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "commands/w4shell.h"
#include "winmgr/w4winmgrenv.h"

namespace {

class NamedViewTest : public CmdTest {};

TEST_F(NamedViewTest, ReuseByFindModeAndCompany) {
  LoadUnits();
  const int first = OpenNamedView("PlainWClass", 0, nullptr, 0, 0, 0);
  ASSERT_GT(first, 0);
  WindowDesc(first)->company = 7;  // opened in another company
  struct Case {
    int16_t mode;
    bool reused;
  };
  for (const Case& c : {Case{0, true}, Case{2, false}, Case{1, false}}) {
    const int w = OpenNamedViewSubset(-1, "PlainWClass", nullptr, c.mode, 0, nullptr, nullptr, false, false, true);
    ASSERT_GT(w, 0) << c.mode;
    EXPECT_EQ(w == first, c.reused) << c.mode;
  }
  // Mode 1 opens a new window even in the same company.
  WindowDesc(first)->company = int16_t(GetThreadCompno());
  const int again = OpenNamedViewSubset(-1, "PlainWClass", nullptr, 1, 0, nullptr, nullptr, false, false, true);
  EXPECT_NE(again, first);
  EXPECT_EQ(OpenNamedViewSubset(-1, "PlainWClass", nullptr, 2, 0, nullptr, nullptr, false, false, true), first);
}

TEST_F(NamedViewTest, SubsetsFromTheRecord) {
  LoadUnits();
  FileDesc2* job = NameToVc(ggp, "JobVc");
  FileDesc2* act = NameToVc(ggp, "ActVc");
  ScopedImage jobRecord(job), actRecord(act);
  F4SetLong(job, jobRecord.get(), "SerNr", 42);
  F4SetLong(act, actRecord.get(), "SerNr", -1);
  const std::string longCode = std::string(59, 'c') + "\xC3\xA9" + "tail";  // a character across byte 60
  struct Case {
    const char* cls;
    void* record;
    const char* subset;
  };
  const Case cases[] = {
      {"JobDClass", nullptr, "0"},
      {"JobDClass", jobRecord.get(), "42"},
      {"HRMCODClass", nullptr, ""},
      {"CUDClass", Customer(longCode, "x"), nullptr},
  };
  for (const Case& c : cases) {
    const int w = OpenNamedViewSubset(-1, c.cls, c.record, 1, 0, "given", nullptr, false, false, true);
    ASSERT_GT(w, 0) << c.cls;
    const std::string subset(WindowDesc(w)->subset.data() ? WindowDesc(w)->subset.data() : "",
                             size_t(WindowDesc(w)->subset.length()));
    EXPECT_EQ(subset, c.subset ? c.subset : std::string(59, 'c')) << c.cls;
  }
  const int a = OpenNamedView("ActDClass", 1, actRecord.get(), 0, 0, 0);
  EXPECT_EQ(std::string(WindowDesc(a)->subset.data(), size_t(WindowDesc(a)->subset.length())), "-2");
}

TEST_F(NamedViewTest, OverrideClassAndSubsetHookWorkOnTheReturnedClass) {
  LoadUnits(
      "GLOBAL FUNCTION STRING 255 CUDClassOverrideClass(RECORD CUVc r, BOOLEAN f) BEGIN "
      "CUDClassOverrideClass = \"OtherCUDClass\"; END;\n"
      "GLOBAL FUNCTION STRING 255 OtherCUDClassWindowSubsetDefault(STRING s) BEGIN "
      "OtherCUDClassWindowSubsetDefault = \"hooked\"; END;\n");
  const int w = OpenNamedViewSubset(-1, "CUDClass", Customer("O1", "x"), 1, 0, nullptr, nullptr, false, true, true);
  ASSERT_GT(w, 0);
  EXPECT_TRUE(WindowIsNamedClass(short(w), "OtherCUDClass"));
  EXPECT_EQ(std::string(WindowDesc(w)->subset.data(), size_t(WindowDesc(w)->subset.length())), "hooked");
}

// The point-of-sale windows open on the default item type their script
// routine gives, whatever subset the caller passed; the invoice window's
// default is always empty.
TEST_F(NamedViewTest, PointOfSaleWindowsOpenOnTheirDefaultItemType) {
  LoadUnits(
      "WINDOW RestAccOldDClass BEGIN WINDOWBEGIN(\"Restaurant\", RestAccOldDClass, 0, \"\"); EndWindow; END;\n"
      "WINDOW IVDClass BEGIN WINDOWBEGIN(\"Invoice\", IVDClass, 0, \"\"); EndWindow; END;\n"
      "GLOBAL PROCEDURE RestAccITDefault(VAR STRING t) BEGIN t = \"Food\"; END;\n");
  struct Case {
    const char* cls;
    const char* subset;
  };
  for (const Case& c : {Case{"RestAccOldDClass", "Food"}, Case{"IVDClass", ""}, Case{"JobDClass", "0"}}) {
    const int w = OpenNamedViewSubset(-1, c.cls, nullptr, 1, 0, "given", nullptr, false, false, true);
    ASSERT_GT(w, 0) << c.cls;
    EXPECT_EQ(std::string(WindowDesc(w)->subset.data() ? WindowDesc(w)->subset.data() : "",
                          size_t(WindowDesc(w)->subset.length())),
              c.subset)
        << c.cls;
  }
}

// The new window gets a number of its own while the old one still holds
// its number; the old one closes afterwards.
TEST_F(NamedViewTest, ReplacingAWindow) {
  LoadUnits();
  const int old = Open("PlainWClass");
  const int w = OpenNamedViewSubset(old, "JobDClass", nullptr, 1, 0, nullptr, nullptr, false, false, true);
  ASSERT_GT(w, 0);
  EXPECT_NE(w, old);
  EXPECT_FALSE(WindowOpen(old));
  EXPECT_EQ(gwinmgrp->replacementWn, w);
  EXPECT_EQ(gwinmgrp->replacedWn, -1);
  // A window being closed is not replaced: a separate window opens.
  const int closing = Open("PlainWClass");
  WindowDesc(closing)->closeMark = 1;
  const int other = OpenNamedViewSubset(closing, "JobDClass", nullptr, 1, 0, nullptr, nullptr, false, false, true);
  EXPECT_TRUE(WindowOpen(closing));
  EXPECT_NE(other, closing);
  WindowDesc(closing)->closeMark = 0;
}

TEST_F(NamedViewTest, TheFirstEditFieldTakesTheFocus) {
  LoadUnits();
  const int w = OpenNamedView("CUDClass", 1, Customer("F1", "x"), 0, 0, 0);
  EXPECT_EQ(WindowFn(w), 1);
  EXPECT_EQ(PendingHtml(), PendingHtmlState::kNone);
}

// The HTML body of a letter is read ahead for the new window; whether the
// read finds a body or not, nothing stays pending after the opening.
TEST_F(NamedViewTest, TheHtmlBodyReadAheadNeverOutlivesTheOpening) {
  LoadUnits();
  FileDesc2* let = NameToVc(ggp, "LetVc");
  let->htmlFlagFo = int32_t(F4GetOff(let, "HtmlFlag"));
  ScopedImage stored(let), missing(let);
  F4SetLong(let, stored.get(), "SerNr", 5);
  F4SetInt(let, stored.get(), "HtmlFlag", 1);
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(let, stored.get(), &id, &error, -1));
  F4SetLong(let, missing.get(), "SerNr", 6);
  F4SetInt(let, missing.get(), "HtmlFlag", 1);
  for (void* record : {stored.get(), missing.get()}) {
    const int w = OpenNamedViewSubset(-1, "LetDClass", record, 1, 0, nullptr, nullptr, false, false, true);
    ASSERT_GT(w, 0);
    EXPECT_EQ(WindowDesc(w)->html, nullptr);
    EXPECT_EQ(PendingHtml(), PendingHtmlState::kNone);
  }
  let->htmlFlagFo = -1;
}

}  // namespace
