// The attachment report and maintenance run over a database of this
// process and its "Attach/" folder, and the record-link report's dangling
// links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "forms/g4formdoc.h"
#include "impex/i4attach.h"
#include "impex/i4attachreport.h"
#include "impex/i4images.h"
#include "impex/i4runs.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "startup/m4idle.h"
#include "links/l4recid.h"
#include "links/l4rlinks.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "testenv.h"

namespace {

using namespace dbfixture;

bool ReportExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string AreaText(m4area* area) {
  hstring text;
  M4AreaToHStr(area, text);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

class AttachChecks : public DbTest {
 protected:
  FileDesc2* attach = nullptr;
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "flags", M4Int},
             {RecordField, "long1", M4Long}, {RecordField, "f1", M4Str, 60}, {MainKeyBegin, "repname"},
             {KeySegment, "repname"}, {EndRecord}});
    Declare({{RecordBegin, "DocVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    attach = NameToVc(ggp, "Attach2Vc");
    ASSERT_NE(attach, nullptr);
    ASSERT_TRUE(getcwd(saved_, sizeof saved_));
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override {
    (void)chdir(saved_);
    DbTest::TearDown();
  }
  // An attachment stored from memory; linked from order n when n > 0.
  std::string Attach(const char* fileName, int32_t linkedFrom) {
    record a(attach);
    hstring name;
    const std::string data = std::string("bytes of ") + fileName;
    EXPECT_TRUE(LocalMemToAttach(data.data(), int32_t(data.size()), a, name.copyc(fileName)));
    if (linkedFrom > 0) {
      Rec order(orv);
      FillOrder(order, linkedFrom);
      int32_t id = -1;
      int16_t error = 0;
      EXPECT_TRUE(m4_InsertPost1(orv, order.p(), &id, &error, -1));
      EXPECT_TRUE(RLinkRecords(orv, 1, order.p(), attach, 1, a.get_const_dpr(), hstring(), 0));
    }
    hstring file;
    GetAttachName(a, file);
    return "Attach/" + std::string(file.data(), size_t(file.length()));
  }
  record Spec(int16_t flags = 0, int32_t only = -1, const char* fileName = "") {
    record spec("RcVc");
    hstring text;
    spec.set_integer("flags", flags);
    spec.set_long("long1", only);
    spec.set_string("f1", text.copyc(fileName));
    return spec;
  }
  TempFolder folder_;
  char saved_[PATH_MAX] = {};
};

// Files named by an attachment's UUID stay; a name that looks like a serial
// number or anything else is stray. The run deletes only the stray files,
// and nothing while an attachment is still uploading.
TEST_F(AttachChecks, TheMaintenanceRunDeletesOnlyFilesThatBelongToNoAttachment) {
  const std::string linked = Attach("linked.txt", 1);
  const std::string lonely = Attach("lonely.txt", 0);
  std::ofstream("Attach/1") << "looks like a serial number";
  std::ofstream("Attach/stray.txt") << "stray";
  std::ofstream("Attach/.hidden") << "hidden";

  m4area* out = NewM4Area();
  const AttachCheckResult report = Attach2Report(Spec(), out);
  const std::string rows = AreaText(out);
  FreeM4Area(out);
  EXPECT_EQ(report.attachments, 2);
  EXPECT_EQ(report.unlinked, 1);
  EXPECT_EQ(report.strayFiles, 2);
  EXPECT_NE(rows.find("2\tlonely.txt\t\n\tNo record is linked"), std::string::npos) << rows;
  EXPECT_NE(rows.find("stray.txt\tThe file belongs to no attachment"), std::string::npos) << rows;
  EXPECT_TRUE(ReportExists("Attach/stray.txt"));

  // One attachment by its number, one by its name, the folder alone.
  EXPECT_EQ(Attach2Report(Spec(0, 1), nullptr).attachments, 1);
  EXPECT_EQ(Attach2Report(Spec(0, 7), nullptr).attachments, 0);
  EXPECT_EQ(Attach2Report(Spec(0, -1, "lonely.txt"), nullptr).unlinked, 1);
  EXPECT_EQ(Attach2Report(Spec(1), nullptr).attachments, 0);

  // An upload on its way: nothing is deleted.
  record up(attach);
  up.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(attach, up.get_dpr(), 1, kIxExact, nullptr, nullptr));
  record changed(attach);
  changed.copy(up);
  changed.set_integer("Uploading", 1);
  ASSERT_TRUE(m4_SavePost(attach, up.get_dpr(), changed.get_dpr(), true));
  EXPECT_FALSE(Attach2Mn(Spec()).folderChecked);
  EXPECT_TRUE(ReportExists("Attach/stray.txt") && ReportExists("Attach/1"));
  ASSERT_TRUE(m4_SavePost(attach, changed.get_dpr(), up.get_dpr(), true));

  const AttachCheckResult run = Attach2Mn(Spec());
  EXPECT_EQ(run.deleted, 2);
  EXPECT_FALSE(ReportExists("Attach/stray.txt") || ReportExists("Attach/1"));
  EXPECT_TRUE(ReportExists(linked) && ReportExists(lonely) && ReportExists("Attach/.hidden"));
}

// A link whose end names a record that is gone is reported under that end.
TEST_F(AttachChecks, TheLinkReportListsDanglingLinks) {
  (void)Attach("kept.txt", 3);
  Rec gone(orv);
  FillOrder(gone, 99);
  hstring from, to;
  ASSERT_TRUE(BuildRecordIdStrH(orv, 1, gone.p(), from));
  record a(attach);
  a.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(attach, a.get_dpr(), 1, kIxExact, nullptr, nullptr));
  ASSERT_TRUE(BuildRecordIdStrH(attach, 1, a.get_const_dpr(), to));
  hstring comment;
  ASSERT_TRUE(RLinkPost(from, to, comment.copyc("to nowhere"), 0));
  m4area* out = NewM4Area();
  EXPECT_EQ(RLinkReport(out), 1);
  const std::string rows = AreaText(out);
  FreeM4Area(out);
  const size_t dangling = rows.find("to nowhere\n\tThe linked record does not exist");
  EXPECT_NE(dangling, std::string::npos) << rows;
}

// The container report lists each folder after what it holds; the
// idle-task report lists script tasks only.
TEST_F(AttachChecks, TheContainerAndIdleTaskReportsListWhatTheyShould) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  std::ofstream("sub/inner.txt") << "x";
  m4area* out = NewM4Area();
  FilesInContainerRn(out);
  std::string rows = AreaText(out);
  FreeM4Area(out);
  const size_t inner = rows.find("./sub/inner.txt\t0\n"), folder = rows.find("./sub\t0\n"),
               top = rows.find(".\t0\n");
  ASSERT_NE(inner, std::string::npos) << rows;
  EXPECT_LT(inner, folder);
  EXPECT_LT(folder, top);

  AddPeriodicBuiltInTask(kTaskTrace, 60, "builtin-trace", "a built-in task");
  out = NewM4Area();
  IdleTaskListRn(out);
  rows = AreaText(out);
  FreeM4Area(out);
  EXPECT_EQ(rows.find("builtin-trace"), std::string::npos) << rows;
  EXPECT_NE(rows.find("-\n"), std::string::npos) << rows;
  RemoveTask("builtin-trace");
}

// A record's picture: the last picture link first; the button picture is
// kept for the run, even after the record's links change; an unknown
// record id leaves the caller's picture alone and still says it is done.
// A document routine hands a record's attached picture to the form: the
// field's value is "Img" with the picture.
TEST_F(AttachChecks, AFormImageFieldTakesTheRecordsPicture) {
  (void)Attach("logo.PNG", 1);
  record form(NameToVc(ggp, "DocVc"));
  form.set_cstring("Code", "F");
  ASSERT_TRUE(m4_RecordStore(form.get_fnr(), form.get_dpr(), false));
  Rec order(orv);
  FillOrder(order, 1);
  ASSERT_TRUE(m4_OpenForm("F"));
  OutFormImage(orv, order.p(), "", "");
  DocFieldData* data = FindDocFieldData("f_attachimage");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->count(), 1);
  EXPECT_TRUE(data->data[0].Value.eqc("Img"));
  ASSERT_NE(data->data[0].Image, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->data[0].Image), size_t(m4blocksize(data->data[0].Image))),
            "bytes of logo.PNG");
  m4_CloseForm();
  EXPECT_EQ(FindDocFieldData("F_ATTACHIMAGE"), nullptr);
}

TEST_F(AttachChecks, PicturesOfRecordsAndButtons) {
  (void)Attach("notes.tif", 1);  // not a picture kind
  (void)Attach("logo.PNG", 0);
  Rec order(orv);
  FillOrder(order, 1);
  record logo(attach);
  logo.set_long("SerNr", 2);
  ASSERT_TRUE(m4_ReadFirstLPMain(attach, logo.get_dpr(), 1, kIxExact, nullptr, nullptr));
  ASSERT_TRUE(RLinkRecords(orv, 1, order.p(), attach, 1, logo.get_const_dpr(), hstring(), 0));
  record owner(orv);
  CopyPost(orv, order.p(), owner.get_dpr());
  kImageDataType kind = -1;
  handle_dummy_struct* picture = GetAttachedImageHandle(owner, 1, &kind, 0);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(picture), size_t(m4blocksize(picture))), "bytes of logo.PNG");
  m4free(picture);

  ClearButtonImages();
  kind = -1;
  picture = GetButtonImageHandle(0, "1", GetView2Name(orv), &kind);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(kind, 3);
  m4free(picture);
  RemoveRLinks(orv, order.p(), 1);
  kind = -1;
  picture = GetButtonImageHandle(0, "1", GetView2Name(orv), &kind);
  ASSERT_NE(picture, nullptr);  // from the cache, with its kind
  EXPECT_EQ(kind, 3);
  m4free(picture);
  EXPECT_EQ(GetAttachedImageHandle(owner, 1, &kind, 0), nullptr);

  handle_dummy_struct* unchanged = reinterpret_cast<handle_dummy_struct*>(&kind);
  unsigned char done = 0;
  Do_GetRecordImage(orv, 424242, &unchanged, &kind, &done);
  EXPECT_EQ(unchanged, reinterpret_cast<handle_dummy_struct*>(&kind));
  EXPECT_EQ(done, 1);
}

}  // namespace
