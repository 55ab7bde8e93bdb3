// The print command of a record window whose definition names a form runs
// the form's document routine with the window's record; a form without a
// routine falls back to the window's own print.
#include <gtest/gtest.h>

#include <string>

#include "amain/commands/cmdfixture.h"
#include "commands/w4editcmds.h"
#include "commands/w4shell.h"
#include "defs/d8lang.h"
#include "defs/d8usererr.h"
#include "defs/d8regtables.h"
#include "forms/g4docprint.h"
#include "forms/g4docstate.h"
#include "forms/g4runs.h"
#include "output/r4media.h"
#include "records/m4fields.h"
#include "records/m4record.h"

namespace {

class PrintForm : public CmdTest {
 protected:
  std::string Group(int wn) {
    hstring h;
    F4GetStr(cu, GetRa(wn), "Group", h);
    return std::string(h.data() ? h.data() : "", size_t(h.length()));
  }
};

TEST_F(PrintForm, ARecordWindowPrintsItsFormAsADocument) {
  LoadUnits(
      "WINDOW CardDClass BEGIN WINDOWBEGIN(\"Card\", CardDClass, 3, \"\"); USEVIEW(CUVc); FORMNAME(\"CustCard\"); "
      "EndWindow; END;\n"
      "WINDOW NoDocDClass BEGIN WINDOWBEGIN(\"NoDoc\", NoDocDClass, 3, \"\"); USEVIEW(CUVc); FORMNAME(\"Nothing\"); "
      "EndWindow; END;\n"
      "GLOBAL PROCEDURE DoCustCard(RECORD RcVc rc, RECORD CUVc cu) BEGIN cu.Group = \"printed\"; END;\n");
  const int w = Open("CardDClass", Customer("P1", "Pat"));
  ASSERT_GT(w, 0);
  ClearShellCommandCalls();
  DoHCopy(w, 1, 0, 0);
  EXPECT_EQ(Group(w), "printed");
  EXPECT_TRUE(ShellCommandCalls().empty());

  const int n = Open("NoDocDClass", Customer("P2", "Pam"));
  ASSERT_GT(n, 0);
  DoHCopy(n, 1, 0, 0);
  EXPECT_EQ(Group(n), "");
  EXPECT_EQ(ShellCommandCalls(), std::vector<std::string>{"DoHCopy " + std::to_string(n)});
}

// A record window without a form prints through its class's print
// routine, given the window and whether it previews; the field being
// edited is left for the print (the routine reads what it shows) and
// taken up again. Without a print layer (no desktop here) printing is
// refused with its message. A form that prints nothing falls back to the
// same routine.
TEST_F(PrintForm, ARecordWindowWithoutAFormRunsItsPrintRoutine) {
  LoadUnits(
      "WINDOW NoDocDClass BEGIN WINDOWBEGIN(\"NoDoc\", NoDocDClass, 3, \"\"); USEVIEW(CUVc); FORMNAME(\"Nothing\"); "
      "EditField(100, 10, 120, \"Name\", 3, Name, false, \"\"); EndWindow; END;\n"
      "GLOBAL FUNCTION BOOLEAN CUDClassPrint(INTEGER wn, BOOLEAN preview) BEGIN\n"
      "  RECORD CUVc c;\n  GetWindowRecord(wn, c);\n"
      "  if (preview) then begin c.Group = \"preview \" & c.Name; end else begin c.Group = \"print \" & c.Name; end;\n"
      "  PutWindowRecord(wn, c);\n  CUDClassPrint = true;\nEND;\n"
      "GLOBAL FUNCTION BOOLEAN NoDocDClassPrint(INTEGER wn, BOOLEAN preview) BEGIN\n"
      "  RECORD CUVc c;\n  GetWindowRecord(wn, c);\n  c.Group = \"fallback\";\n  PutWindowRecord(wn, c);\n"
      "  NoDocDClassPrint = true;\nEND;\n");
  const int w = Open("CUDClass", Customer("P4", "Pia"));
  ASSERT_GT(w, 0);
  SetRs(w, kRsNone);
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  DoHCopy(w, 1, 0, 0);
  EXPECT_EQ(Group(w), "preview Pia");
  EXPECT_EQ(WindowFn(w), 1) << "the field is taken up again";
  {
    UserErrorCollection errors;
    SetRs(w, kRsNone);
    DoHCopy(w, 0, 0, 0);
    EXPECT_EQ(errors.collected().number, 1984);
    EXPECT_EQ(Group(w), "preview Pia");
  }
  const int n = Open("NoDocDClass", Customer("P5", "Per"));
  ASSERT_GT(n, 0);
  DoHCopy(n, 1, 0, 0);
  EXPECT_EQ(Group(n), "fallback");
}

// A document routine declared updating is never handed to a script
// thread, nor is a document without a routine.
TEST_F(PrintForm, OnlyReadingDocumentRoutinesGoToAScriptThread) {
  LoadUnits(
      "GLOBAL UPDATING PROCEDURE DoCustWrite(RECORD RcVc rc, RECORD CUVc cu) BEGIN cu.Group = \"x\"; END;\n");
  record rc("RcVc");
  rc.set_cstring("repname", "CustWrite");
  SetThreadReportCriteria(&rc);
  EXPECT_FALSE(QueuePrintDocumentToThread(cu, Customer("P3", "Per"), false, 1));
  rc.set_cstring("repname", "NoSuchDocument");
  SetThreadReportCriteria(&rc);
  EXPECT_FALSE(QueuePrintDocumentToThread(cu, Customer("P4", "Pia"), false, 1));
  SetThreadReportCriteria(nullptr);
}

// The job title: the register's display name and the record's code, with
// the reminder text in place of the name for "RemForm"; for a document of
// the report record, its registration's title (any case), else none.
TEST_F(PrintForm, TheJobTitleNamesTheRecordOrTheDocumentsRegistration) {
  RegDocument("Customer letters", "CuLetWClass", "CuLetter", "", "");
  hstring reminder;
  HSetStr(reminder, 1806);
  record rc("RcVc");
  const struct {
    bool ofCriteria;
    const char* document;
    std::string title;
  } cases[] = {
      {false, "CustCard", FindNameFromVc("CUVc") + " P5"},
      {false, "RemForm", std::string(reminder.data() ? reminder.data() : "", size_t(reminder.length())) + " P5"},
      {true, "culetter", "Customer letters"},
      {true, "Unregistered", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    rc.set_cstring("repname", c.document);
    SetThreadReportCriteria(&rc);
    std::string name;
    PrepareForQslDocument(c.ofCriteria ? rc.get_fnr() : cu, c.ofCriteria ? rc.get_dpr() : Customer("P5", "Pat"),
                          false, &name, false);
    EXPECT_EQ(name, c.document);
    const unsigned char* title = ThreadDocState()->JobName;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(title) + 1, title[0]), c.title);
  }
  SetThreadReportCriteria(nullptr);
  ThreadDocState()->DocRecord = nullptr;
  ThreadDocState()->DocRegister = nullptr;
}

}  // namespace

namespace {

// The print of a document preview prints its document again from the
// record it was made of, under the preview's document name, while that
// record is shown unchanged; a changed or closed record window prints
// nothing (the preview's record pointer is not followed).
TEST_F(PrintForm, APreviewPrintsItsDocumentFromTheUnchangedRecordWindow) {
  LoadUnits(
      "WINDOW DocPreWClass BEGIN WINDOWBEGIN(\"Preview\", DocPreWClass, 0, \"\"); USEVIEW(RcVc); EndWindow; END;\n"
      "GLOBAL PROCEDURE DoCustCard(RECORD RcVc rc, RECORD CUVc cu) BEGIN cu.Group = \"printed\"; END;\n");
  record job("RcVc");
  job.set_cstring("repname", "CustCard");
  const int pre = Open("DocPreWClass", job.get_dpr());
  ASSERT_GT(pre, 0);
  glDoc2Type* doc = ThreadDocState();
  struct Case {
    int state;  // record state of the customer window; -1 closed
    const char* group;
  } cases[] = {{kRsNone, "printed"}, {kRsChanged, ""}, {-1, ""}};
  for (const Case& c : cases) {
    const int w = Open("CUDClass", Customer("P6", "Pia"));
    ASSERT_GT(w, 0);
    doc->DocRegister = cu;
    doc->DocRecord = GetRa(w);
    if (c.state >= 0) SetRs(w, c.state);
    else WClose(short(w), 1);
    ClearShellCommandCalls();
    DoHCopy(pre, 1, 0, 0);
    if (c.state >= 0) {
      EXPECT_EQ(Group(w), c.group) << c.state;
      WClose(short(w), 1);
    }
    EXPECT_TRUE(ShellCommandCalls().empty()) << c.state;
    EXPECT_TRUE(WindowOpen(pre));
  }
  doc->DocRegister = nullptr;
  doc->DocRecord = nullptr;
  // To the printer: refused with its message where nothing can print.
  const int w = Open("CUDClass", Customer("P7", "Per"));
  doc->DocRegister = cu;
  doc->DocRecord = GetRa(w);
  UserErrorCollection errors;
  DoHCopy(pre, 0, 0, 0);
  EXPECT_EQ(errors.collected().number, 1984);
  EXPECT_EQ(Group(w), "");
  doc->DocRegister = nullptr;
  doc->DocRecord = nullptr;
}

}  // namespace
