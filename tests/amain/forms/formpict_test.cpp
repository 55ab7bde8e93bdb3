// Picture files named by form rows: only below the data folder's picture
// and attachment folders. Pictures attached to records and forms: by file
// name and kind; a form's picture rows attached to the form once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "forms/g4formpict.h"
#include "impex/i4attach.h"
#include "links/l4rlinks.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "testenv.h"

namespace {

using namespace dbfixture;

TEST(FormPictures, NamesStayInThePictureFolders) {
  struct Case {
    const char* name;
    bool allowed;
  } const cases[] = {
      {"Pictures/logo.png", true},    {"Attach/12/scan.jpg", true},  {"logo.png", false},
      {"/etc/passwd", false},         {"Pictures/../x.png", false}, {"Attach/..", false},
      {"Pictures\\..\\x.png", false}, {"", false},                  {"Pictures/a..b.png", true},
  };
  for (const Case& c : cases) EXPECT_EQ(FormPictureNameAllowed(c.name), c.allowed) << c.name;
}

std::vector<std::pair<std::string, std::string>>* g_formAttached = nullptr;

class AttachedPictures : public DbTest {
 protected:
  FileDesc2* attach = nullptr;
  FileDesc2* doc = nullptr;
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "DocVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "unitType", M4Int}, {ArrayField, "unitStyle", M4Str, 60},
             {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    attach = NameToVc(ggp, "Attach2Vc");
    doc = NameToVc(ggp, "DocVc");
    ASSERT_TRUE(attach && doc);
    ASSERT_TRUE(getcwd(saved_, sizeof saved_));
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override {
    gFormAttachHooks = FormAttachHooks{};
    (void)chdir(saved_);
    DbTest::TearDown();
  }
  // An attachment stored from memory ("bytes of " and its name), linked
  // from the record.
  void Attach(const char* fileName, FileDesc2* owner, void* image) {
    record a(attach);
    hstring name;
    const std::string data = std::string("bytes of ") + fileName;
    ASSERT_TRUE(LocalMemToAttach(data.data(), int32_t(data.size()), a, name.copyc(fileName)));
    ASSERT_TRUE(RLinkRecords(owner, 1, image, attach, 1, a.get_const_dpr(), hstring(), 0));
  }
  static std::string Bytes(handle_dummy_struct* h) {
    std::string s = h ? std::string(reinterpret_cast<const char*>(h), size_t(m4blocksize(h))) : "(none)";
    if (h) m4free(h);
    return s;
  }
  TempFolder folder_;
  char saved_[4096] = {0};
};

TEST_F(AttachedPictures, ByFileNameAndKindForRecordsAndForms) {
  Rec order(orv);
  FillOrder(order, 1);
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(orv, order.p(), &id, &error, -1));
  for (const char* name : {"notes.tif", "logo.PNG", "scan.pdf"}) ASSERT_NO_FATAL_FAILURE(Attach(name, orv, order.p()));
  record owner(orv);
  owner.copy(order.p());
  struct Case {
    const char* file;
    const char* bytes;
    int16_t kind;
  } const byName[] = {{"", "bytes of logo.PNG", 3}, {"scan.pdf", "bytes of scan.pdf", 4}, {"gone.png", "(none)", 0}};
  for (const Case& c : byName) {
    int16_t kind = -1;
    EXPECT_EQ(Bytes(GetSupportedAttachedImageHandle(owner, 1, c.file, &kind)), c.bytes) << c.file;
    EXPECT_EQ(kind, c.kind) << c.file;
  }
  int16_t kind = 4;
  EXPECT_EQ(Bytes(GetAttachedImageHandleType(owner, 1, &kind)), "bytes of scan.pdf");
  EXPECT_EQ(kind, 4);
  kind = 1;
  EXPECT_EQ(Bytes(GetAttachedImageHandleType(owner, 1, &kind)), "(none)");
  EXPECT_EQ(kind, 0);

  // A form's pictures: found by the end of the row's name; only on forms.
  record form(doc);
  form.set_cstring("Code", "INV");
  const char* const rows[][2] = {{"5", "Pictures/logo.png"}, {"5", "Pictures/new.png"}, {"5", "../x.png"},
                                 {"4", "Pictures/field.png"}};
  for (int i = 0; i < 4; i++) {
    row r(doc);
    r.set_integer("unitType", int16_t(std::stoi(rows[i][0])));
    r.set_cstring("unitStyle", rows[i][1]);
    form.put_row(i, r);
  }
  ASSERT_TRUE(m4_RecordStore(doc, form.get_dpr(), false));
  ASSERT_NO_FATAL_FAILURE(Attach("logo.png", doc, form.get_dpr()));
  EXPECT_EQ(Bytes(DocGetAttachedImageHandle(form, "Pictures/logo.png")), "bytes of logo.png");
  EXPECT_EQ(Bytes(DocGetAttachedImageHandle(form, "Pictures/other.png")), "(none)");
  EXPECT_EQ(Bytes(DocGetAttachedImageHandle(owner, "logo.PNG")), "(none)");  // not a form

  // Attaching the form's picture rows: the one already attached and the
  // refused name are left alone, the new one is attached under its path.
  std::vector<std::pair<std::string, std::string>> attached;
  g_formAttached = &attached;
  gFormAttachHooks.attach = [](const std::string& path, FileDesc2*, const void*, int, const std::string& name) {
    g_formAttached->emplace_back(path, name);
    return true;
  };
  DocAttachImg(form);
  g_formAttached = nullptr;
  EXPECT_EQ(attached, (std::vector<std::pair<std::string, std::string>>{{"Pictures/new.png", "Pictures/new.png"}}));
}

}  // namespace
