// Comments and mail tags of a client of a real server process on
// 127.0.0.1: a comment typed with mixed line ends into a record window's
// comment pane is stored on the server with CR line ends and linked to the
// record; the mail tags are asked of the server once per run.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/osheadless.h"
#include "platform/oswindows.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "client/m4outstanding.h"
#include "commands/w4comments.h"
#include "commands/w4mailtags.h"
#include "commands/w4okcmd.h"
#include "controls/w4fields.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4types.h"
#include "impex/i4images.h"
#include "links/l4panelrows.h"
#include "links/l4readflag.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "links/l4windowdata.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

using namespace dbfixture;

namespace {

// The server's data definition: the test register, the mails that hold
// comments, the record links and the mail tags.
const std::string kMailDef = std::string(servertest::kRtVcDataDef) +
                             "RecordBegin(\"MailVc\", \"-\", \"mailvc\");\n"
                             "RecordField(\"SerNr\", 5, 0, \"\");\n"
                             "RecordField(\"Math\", 40, 0, \"\");\n"
                             "RecordField(\"SendFlag\", 10, 0, \"\");\n"
                             "RecordField(\"IsComment\", 10, 0, \"\");\n"
                             "MainKeyBegin(\"SerNr\", 0);\n"
                             "KeySegment(\"SerNr\");\n"
                             "EndRecord;\n";
const std::string kLinkDef = servertest::kRLinkVcDataDef;
const std::string kTagDef = "RecordBegin(\"MailTagVc\", \"-\", \"mailtagvc\");\n"
                             "RecordField(\"Code\", 1, 20, \"\");\n"
                             "RecordField(\"Tag\", 1, 60, \"\");\n"
                             "RecordField(\"Color\", 5, 0, \"\");\n"
                             "MainKeyBegin(\"Code\", 0);\n"
                             "KeySegment(\"Code\");\n"
                             "EndRecord;\n";
const std::string kActDef = "RecordBegin(\"ActVc\", \"-\", \"actvc\");\n"
                            "RecordField(\"SerNr\", 5, 0, \"\");\n"
                            "RecordField(\"TodoFlag\", 10, 0, \"\");\n"
                            "RecordField(\"OKFlag\", 10, 0, \"\");\n"
                            "RecordField(\"TransDate\", 6, 0, \"\");\n"
                            "RecordField(\"MainPersons\", 1, 60, \"\");\n"
                            "MainKeyBegin(\"SerNr\", 0);\n"
                            "KeySegment(\"SerNr\");\n"
                            "EndRecord;\n";
const std::string kHistDef = "RecordBegin(\"RHistVc\", \"-\", \"rhistvc\");\n"
                             "RecordField(\"SerNr\", 5, 0, \"\");\n"
                             "RecordField(\"RecidStr\", 46, 120, \"\");\n"
                             "RecordField(\"User\", 1, 20, \"\");\n"
                             "RecordField(\"accode\", 10, 0, \"\");\n"
                             "MainKeyBegin(\"SerNr\", 0);\n"
                             "KeySegment(\"SerNr\");\n"
                             "EndRecord;\n";
const std::string kAttachDef = "RecordBegin(\"Attach2Vc\", \"-\", \"attach2vc\");\n"
                               "RecordField(\"SerNr\", 5, 0, \"\");\n"
                               "RecordField(\"FileName\", 1, 60, \"\");\n"
                               "RecordField(\"UUID\", 50, 0, \"\");\n"
                               "MainKeyBegin(\"SerNr\", 0);\n"
                               "KeySegment(\"SerNr\");\n"
                               "EndRecord;\n";
const std::string kDataDef = kMailDef + kLinkDef + kTagDef + kActDef + kHistDef + kAttachDef;
// A server whose data has no record links: a note is stored but cannot be
// linked.
const std::string kDataDefNoLinks = kMailDef + kTagDef + kActDef;

class NotesRemote : public servertest::ServerProcessTest {
 protected:
  NotesRemote() : ServerProcessTest(kDataDef.c_str()) {}
  explicit NotesRemote(const char* dataDef) : ServerProcessTest(dataDef) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Math", M4TextField},
             {RecordField, "SendFlag", M4Int}, {RecordField, "IsComment", M4Int}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RLinkVc"}, {RecordField, "FromRecidStr", M4RLink, 120},
             {RecordField, "ToRecidStr", M4RLink, 120}, {RecordField, "Comment", M4Str, 60},
             {RecordField, "LinkType", M4Int}, {MainKeyBegin, "FromRecidStr"}, {KeySegment, "FromRecidStr"},
             {KeySegment, "ToRecidStr"}, {EndRecord}});
    Declare({{RecordBegin, "MailTagVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Tag", M4Str, 60},
             {RecordField, "Color", M4Long}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TodoFlag", M4Int},
             {RecordField, "OKFlag", M4Int}, {RecordField, "TransDate", M4Date}, {RecordField, "MainPersons", M4Str, 60},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RHistVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "RecidStr", M4RLink, 120},
             {RecordField, "User", M4Str, 20}, {RecordField, "accode", M4Int}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  void SetUp() override {
    ServerProcessTest::SetUp();
    if (!GetThreadExec()) NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    InstallLayerSeams();
    ggp->sw.noIdleTasksInUI = 1;
    SetWindowDefsFromObjectsOff(true);
    // Activity windows get the description and comment panes.
    WindowBeginDef("ActDClass", kWinRecord, "Row", "");
    Use2View("RtVc");
    Edit1Field(100, 40, 200, "Name", 1, "Name", 0, "");
    EndWindowDef();
    ForgetMailTags();
  }
  // Stores row 1 of "RtVc" (its image in row) and opens its activity
  // window; the window number.
  int OpenStoredRow(Rec& row) {
    row.l("SerNr") = 1;
    row.set("Name", "One");
    int32_t id = -1;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(rt, row.p(), &id, &error, -1));
    return WOpen("ActDClass", nullptr, 0, 0, row.p());
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    ForgetMailTags();
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    SetWindowDefsFromObjectsOff(false);
    ClearAllWindowDefs();
    ServerProcessTest::TearDown();
  }
  static void InsertTag(const char* code, const char* text, int32_t color) {
    FileDesc2* tags = NameToVc(ggp, "MailTagVc");
    Rec tag(tags);
    tag.set("Code", code);
    tag.set("Tag", text);
    tag.l("Color") = color;
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(tags, tag.p(), &id, &error, -1)) << code << " " << error;
  }
  static std::string Codes(const std::vector<MailTag>& tags) {
    std::string out;
    for (const MailTag& t : tags) out += t.code + "/" + t.text + "/" + std::to_string(t.color) + " ";
    return out;
  }
};

TEST_F(NotesRemote, ACommentWithMixedLineEndsIsStoredAtTheServerWithCR) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  Rec row(rt);
  const int w = OpenStoredRow(row);
  ASSERT_GT(w, 0);
  const WcdType* wcd = WindowWcdp(w, 1);
  ASSERT_NE(wcd, nullptr);
  ASSERT_GE(wcd->commentPanes[1], 0);
  // The comment pane's edit field is the control after the pane (fields
  // count from 1).
  ASSERT_TRUE(EFGoto(short(w), short(wcd->commentPanes[1] + 2), 1));
  // The user writes in the pane's multi-line editor.
  EF3Select(w, wcd->commentPanes[1] + 2, "First\r\nsecond\nthird\rfourth\n");
  ASSERT_TRUE(AddComment(w)) << ReadWholeFile(server_.file("tarno.log"));

  // Read back through the connection: the server's copy.
  FileDesc2* mails = NameToVc(ggp, "MailVc");
  Rec mail(mails);
  int32_t position = -1;
  ASSERT_TRUE(m4_LoopMain(mails, mail.p(), 0, true, &position))
      << ReadWholeFile(server_.file("tarno.log"));
  hstring math;
  M4DToHStr(static_cast<char*>(mail.p()) + F4GetOff(mails, "Math"), M4TextField, 0, math, 0);
  EXPECT_EQ(std::string(math.data() ? math.data() : "", size_t(math.length())), "First\rsecond\rthird\rfourth\r");
  EXPECT_EQ(mail.i("IsComment"), 1);
  FileDesc2* links = NameToVc(ggp, "RLinkVc");
  Rec link(links);
  position = -1;
  ASSERT_TRUE(m4_LoopMain(links, link.p(), 0, true, &position));
  EXPECT_EQ(link.str("Comment"), "COMMENT");
  server->Stop(SIGTERM);
}

// OK with the focus in the description entry field stores the typed text
// as a description of the record; the window stays open.
TEST_F(NotesRemote, OkInTheDescriptionEntryFieldStoresTheDescription) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  Rec row(rt);
  const int w = OpenStoredRow(row);
  ASSERT_GT(w, 0);
  const int cn = NoteEntryControl(w, false);
  ASSERT_GE(cn, 0);
  ASSERT_TRUE(EFGoto(short(w), short(cn + 1), 1));
  EF3Select(w, cn + 1, "Described\n");
  EXPECT_FALSE(DoOK(short(w), 0, kOkButton)) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_TRUE(WindowDesc(w));

  FileDesc2* links = NameToVc(ggp, "RLinkVc");
  Rec link(links);
  int32_t position = -1;
  ASSERT_TRUE(m4_LoopMain(links, link.p(), 0, true, &position)) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(link.str("Comment"), "DESCRIPTION");
  server->Stop(SIGTERM);
}

// A client may know the server's company by another number of its own:
// the window data (153) and a new activity (150) name the server's
// company, so the comment's link is found and the activity is made.
TEST_F(NotesRemote, RecordRequestsNameTheServersCompanyNotTheClientsOwnNumber) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_GT(ClientServerCompany(), 0);
  const int localCompany = ClientServerCompany() + 6;
  Rec row(rt);
  row.l("SerNr") = 1;
  row.set("Name", "One");
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(rt, row.p(), &id, &error, -1));
  const int w = WOpen("ActDClass", nullptr, 0, 0, row.p());
  ASSERT_GT(w, 0);
  const WcdType* wcd = WindowWcdp(w, 1);
  ASSERT_NE(wcd, nullptr);
  ASSERT_TRUE(EFGoto(short(w), short(wcd->commentPanes[1] + 2), 1));
  EF3Select(w, wcd->commentPanes[1] + 2, "Call back\n");
  ASSERT_TRUE(AddComment(w)) << ReadWholeFile(server_.file("tarno.log"));

  record_window_data rwd;
  GetRecordWindowData(rt, localCompany, row.p(), 0, &rwd);
  EXPECT_EQ(rwd.commentCount, 1) << ReadWholeFile(server_.file("tarno.log"));
  ClearRWD(&rwd);
  Rec activity(NameToVc(ggp, "ActVc"));
  EXPECT_TRUE(Send_CreateNewActivity(rt, row.p(), localCompany, activity.p()))
      << ReadWholeFile(server_.file("tarno.log"));
  server->Stop(SIGTERM);
}

// The link-text update (2019), the attached picture (2005) and the record
// history (2023) name the server's company too: the link the comment made
// is renamed, the picture linked at the server is found, and the history
// names the record as the server numbers it.
TEST_F(NotesRemote, LinkTextsPicturesAndHistoryNameTheServersCompany) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  const int serverCompany = ClientServerCompany();
  ASSERT_GT(serverCompany, 0);
  ASSERT_NE(GetThreadCompno(), serverCompany);  // the client's own number differs
  Rec row(rt);
  row.l("SerNr") = 1;
  row.set("Name", "One");
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(rt, row.p(), &id, &error, -1));
  const int w = WOpen("ActDClass", nullptr, 0, 0, row.p());
  ASSERT_GT(w, 0);
  const WcdType* wcd = WindowWcdp(w, 1);
  ASSERT_NE(wcd, nullptr);
  ASSERT_TRUE(EFGoto(short(w), short(wcd->commentPanes[1] + 2), 1));
  EF3Select(w, wcd->commentPanes[1] + 2, "Call back\n");
  ASSERT_TRUE(AddComment(w)) << ReadWholeFile(server_.file("tarno.log"));

  FileDesc2* mails = NameToVc(ggp, "MailVc");
  Rec mail(mails);
  int32_t position = -1;
  ASSERT_TRUE(m4_LoopMain(mails, mail.p(), 0, true, &position));
  hstring text;
  EXPECT_TRUE(UpdateRLink(rt, GetThreadCompno(), row.p(), mails, GetThreadCompno(), mail.p(), text.copyc("Renamed")));
  FileDesc2* links = NameToVc(ggp, "RLinkVc");
  Rec link(links);
  position = -1;
  ASSERT_TRUE(m4_LoopMain(links, link.p(), 0, true, &position));
  EXPECT_EQ(link.str("Comment"), "Renamed") << ReadWholeFile(server_.file("tarno.log"));

  // A picture linked to the record at the server, as the server numbers
  // both.
  FileDesc2* attachments = NameToVc(ggp, "Attach2Vc");
  Rec picture(attachments);
  picture.l("SerNr") = 1;
  picture.set("FileName", "photo.png");
  ASSERT_TRUE(m4_InsertPost1(attachments, picture.p(), &id, &error, -1)) << error;
  ASSERT_TRUE(RLinkRecords(rt, serverCompany, row.p(), attachments, serverCompany, picture.p(), text.copyc("Photo"), 0));
  record owner(rt, row.p(), nullptr);
  kImageDataType kind = -1;
  hstring name;
  handle_dummy_struct* bytes = Send_GetAttachedImageHandle(owner, GetThreadCompno(), &kind, name);
  if (bytes) m4free(bytes);
  owner.abandon();
  EXPECT_EQ(kind, 3) << ReadWholeFile(server_.file("tarno.log"));

  record read(rt, row.p(), nullptr);
  SetReadFlagGeneric(read, 0);
  read.abandon();
  hstring expected;
  ASSERT_TRUE(BuildRecordIdStrH(rt, serverCompany, row.p(), expected));
  FileDesc2* history = NameToVc(ggp, "RHistVc");
  Rec entry(history);
  ASSERT_TRUE(servertest::Pump([&] {
    position = -1;
    return m4_LoopMain(history, entry.p(), 0, true, &position);
  }, 5000)) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(entry.str("RecidStr"), std::string(expected.data(), size_t(expected.length())));
  server->Stop(SIGTERM);
}

class NotesRemoteNoLinks : public NotesRemote {
 protected:
  NotesRemoteNoLinks() : NotesRemote(kDataDefNoLinks.c_str()) {}
};

// The server cannot link the note: the comment is answered as refused and
// the client does not take it for stored.
TEST_F(NotesRemoteNoLinks, ACommentTheServerCouldNotLinkIsNotTakenForStored) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  Rec row(rt);
  row.l("SerNr") = 1;
  row.set("Name", "One");
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(rt, row.p(), &id, &error, -1));
  const int w = WOpen("ActDClass", nullptr, 0, 0, row.p());
  ASSERT_GT(w, 0);
  const WcdType* wcd = WindowWcdp(w, 1);
  ASSERT_NE(wcd, nullptr);
  ASSERT_TRUE(EFGoto(short(w), short(wcd->commentPanes[1] + 2), 1));
  EF3Select(w, wcd->commentPanes[1] + 2, "Call back\n");
  EXPECT_FALSE(AddComment(w));
  EXPECT_NE(ReadWholeFile(server_.file("tarno.log")).find("the note was not stored and linked"), std::string::npos);
  server->Stop(SIGTERM);
}

TEST_F(NotesRemote, MailTagsAreAskedOfTheServerOncePerRun) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  InsertTag("A", "", 7);
  InsertTag("B", "Blue", 3);
  // A request the client sent at its start without waiting is answered
  // first: the server treats it in a later turn, which a machine busy
  // with other suites brought seconds late.
  ASSERT_TRUE(servertest::Pump([] { return OutstandingCount() == 0; }, 60000))
      << ReadWholeFile(server_.file("tarno.log"));

  // The first use asks and answers empty until the server's answer comes.
  EXPECT_EQ(Codes(GetMailTags()), "");
  EXPECT_EQ(OutstandingCount(), 1);
  EXPECT_EQ(Codes(GetMailTags()), "");  // no second request meanwhile
  EXPECT_EQ(OutstandingCount(), 1);
  ASSERT_TRUE(servertest::Pump([] { return OutstandingCount() == 0; }, 60000))
      << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(Codes(GetMailTags()), "A//7 B/Blue/3 ");

  // A tag added at the server later is not asked for again in this run.
  InsertTag("C", "Cyan", 1);
  EXPECT_EQ(Codes(GetMailTags()), "A//7 B/Blue/3 ");
  EXPECT_EQ(OutstandingCount(), 0);
  // A new run (the list forgotten) asks again and sees it.
  ForgetMailTags();
  (void)GetMailTags();
  ASSERT_TRUE(servertest::Pump([] { return OutstandingCount() == 0; }, 60000));
  EXPECT_EQ(Codes(GetMailTags()), "A//7 B/Blue/3 C/Cyan/1 ");
  server->Stop(SIGTERM);
}

}  // namespace
