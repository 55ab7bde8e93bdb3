// Field actions of registers on a real database: removing the last link
// to an attachment removes the attachment and its file; an imported user
// keeps no password in the clear.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>

#include "accounting/a4fieldact.h"
#include "amain/records/dbfixture.h"
#include "records/m4record.h"
#include "client/m4langstate.h"
#include "users/u4curuser.h"
#include "users/u4pwhash.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4recid.h"
#include "testenv.h"
#include "values/m4textsearch.h"

namespace fieldactions_test {

using dbfixture::Rec;

class FieldActions : public dbfixture::DbTest {
 protected:
  void DeclareTestRegisters() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 10}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "OldPassWord", M4Str, 20}, {RecordField, "UserEditCtlf", M4Int},
             {RecordField, "DateSep", M4Str, 3}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "StyleVc"}, {RecordField, "Code", M4Str, 10}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
  }
  void TearDown() override {
    if (saved_[0]) (void)chdir(saved_);
    DbTest::TearDown();
  }
  // Works in a fresh folder, where "Attach/" holds the attachments' files.
  void InFreshFolder() {
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    ASSERT_EQ(mkdir("Attach", 0755), 0);
  }
  int32_t Link(const hstring& from, const hstring& to) {
    Rec link(links);
    link.s("FromRecidStr") = from;
    link.s("ToRecidStr") = to;
    int32_t id = -1;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(links, link.p(), &id, &error, -1)) << error;
    return id;
  }
  TempFolder folder_;
  char saved_[PATH_MAX] = {0};
};

TEST_F(FieldActions, TheLastLinkToAnAttachmentTakesItAndItsFileAlong) {
  ASSERT_NO_FATAL_FAILURE(InFreshFolder());
  FileDesc2* attachments = NameToVc(ggp, "Attach2Vc");
  ASSERT_TRUE(attachments);
  Rec attachment(attachments);
  attachment.l("SerNr") = 7;
  attachment.set("FileName", "note.txt");
  auto* uuid = static_cast<m4_uuid_t*>(attachment.at("UUID"));
  std::memset(uuid, 0x5A, 16);
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(attachments, attachment.p(), &id, &error, -1)) << error;
  hstring name;
  UUIDToStr(uuid, name, true);
  const std::string file = "Attach/" + std::string(name.data(), size_t(name.length()));
  std::ofstream(file) << "attached";
  hstring to;
  ASSERT_TRUE(BuildRecordIdStrH(attachments, 0, attachment.p(), to));
  for (int n = 1; n <= 2; n++) {
    Rec order(orv);
    FillOrder(order, n);
    int32_t orderId = -1;
    ASSERT_TRUE(m4_InsertPost1(orv, order.p(), &orderId, &error, -1)) << error;
  }
  const int32_t first = Link(OrderId(1), to);
  const int32_t second = Link(OrderId(2), to);

  auto attachmentThere = [&] {
    Rec probe(attachments);
    probe.l("SerNr") = 7;
    return m4_ReadFirstLPMain(attachments, probe.p(), 0, kIxExact, nullptr, nullptr);
  };
  // One of two links removed: the attachment and its file stay.
  ASSERT_TRUE(m4_DeleteID(links, nullptr, first));
  EXPECT_TRUE(attachmentThere());
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
  // The last one removed: both go.
  ASSERT_TRUE(m4_DeleteID(links, nullptr, second));
  EXPECT_FALSE(attachmentThere());
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(FieldActions, AnImportedUserKeepsNoPasswordInTheClear) {
  FileDesc2* users = NameToVc(ggp, "UserVc");
  ASSERT_TRUE(users);
  FAFunction action = FAFunc("UserVc");
  ASSERT_TRUE(action);
  struct Case {
    const char* old;
    int32_t value;
    int32_t want;
  };
  for (const Case& c : {Case{"s3cret", 0, CalcPasswordOld("s3cret", "ANNA", 0)}, Case{"s3cret", 77, 77},
                        Case{"", 0, 0}}) {
    record user(users);
    user.set_cstring("Code", "ANNA");
    user.set_cstring("OldPassWord", c.old);
    user.set_long("NewPassWord", c.value);
    action(users, kFAImport, user.get_dpr(), nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(user.get_long("NewPassWord"), c.want) << c.old << " " << c.value;
    hstring left;
    user.get_string("OldPassWord", left);
    EXPECT_EQ(left.length(), 0) << c.old;
  }
  EXPECT_NE(CalcPasswordOld("s3cret", "ANNA", 0), 0);
}

// An imported link's end in a register kept for all companies gets company
// 0; an end in a company's own register keeps its company.
TEST_F(FieldActions, ImportedLinksNameTheCompanyHoldingEachEnd) {
  FileDesc2* attachments = NameToVc(ggp, "Attach2Vc");
  ASSERT_TRUE(attachments);
  Rec attachment(attachments);
  attachment.l("SerNr") = 3;
  // The end as a backup of company 1 reads it back: company 1's.
  hstring to, expected;
  ASSERT_TRUE(BuildRecordIdStrH(attachments, 1, attachment.p(), to));
  ASSERT_TRUE(BuildRecordIdStrH(attachments, 0, attachment.p(), expected));
  ASSERT_FALSE(to.eq(expected));
  const uint32_t flags = attachments->flags;
  attachments->flags |= kRegForAllCompanies | kRegAlwaysGlobal;
  Rec link(links);
  link.s("FromRecidStr") = OrderId(4);
  link.s("ToRecidStr") = to;
  FAFunction action = FAFunc("RLinkVc");
  ASSERT_TRUE(action);
  action(links, kFAImport, link.p(), nullptr, nullptr, nullptr, nullptr, 0);
  attachments->flags = flags;
  EXPECT_TRUE(link.s("ToRecidStr").eq(expected));
  EXPECT_TRUE(link.s("FromRecidStr").eq(OrderId(4)));
}

// A client's change of the current user's own record takes the user's
// date separator into the thread's format at once; another user's record
// leaves the format alone. A changed style empties the style cache.
TEST_F(FieldActions, TheCurrentUsersChangeReloadsTheFormatsAndAStyleEmptiesTheCache) {
  m4LangState state;
  ClearLangState(&state);
  SetCurrentLangState(&state);
  FileDesc2* users = NameToVc(ggp, "UserVc");
  ASSERT_TRUE(users);
  record own(users);
  own.set_cstring("Code", "U1");
  own.set_integer("UserEditCtlf", 1);
  own.set_cstring("DateSep", "-");
  int32_t id = -1;
  ASSERT_TRUE(m4_InsertPost2(users, own.get_dpr(), &id, true, 1));
  SetCurrentUserSign("U1");
  FAFunction action = FAFunc("UserVc");
  record other(users);
  other.set_cstring("Code", "U2");
  action(users, kFAUpdateClient, other.get_dpr(), nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state.dateSep + 1), state.dateSep[0]), "");
  action(users, kFAUpdateClient, own.get_dpr(), nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state.dateSep + 1), state.dateSep[0]), "-");
  SetCurrentUserSign(nullptr);
  SetCurrentLangState(nullptr);

  static int cleared = 0;
  cleared = 0;
  SetStyleCacheClearer([] { cleared++; });
  FileDesc2* styles = NameToVc(ggp, "StyleVc");
  FAFunction styleAction = FAFunc("StyleVc");
  ASSERT_TRUE(styleAction);
  record style(styles);
  styleAction(styles, kFASave, style.get_dpr(), nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(cleared, 0);
  styleAction(styles, kFAUpdate, style.get_dpr(), style.get_dpr(), nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(cleared, 1);
  SetStyleCacheClearer(nullptr);
}

}  // namespace fieldactions_test
