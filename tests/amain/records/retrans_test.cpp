// Re-translating a record's text fields between character tables: every
// text field goes through the first table's code page and back, other
// fields stay, and a missing table changes nothing.
#include <string>

#include "chartest.h"
#include "recfixture.h"
#include "records/m4record.h"
#include "records/m4retrans.h"

namespace {

using namespace recfixture;

class Retrans : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    chartest::Save();
    chartest::UseRealTables(0);
  }
  void TearDown() override {
    chartest::Restore();
    RecordsTest::TearDown();
  }
};

std::string RetransText(const record& r, const char* name) {
  hstring h;
  r.get_textfield(name, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

TEST_F(Retrans, TextFieldsGoThroughTheFirstCodePage) {
  Declare({{RecordBegin, "NoteVc"}, {RecordField, "Title", M4Str, 30}, {RecordField, "Body", M4TextField},
           {RecordField, "Other", M4TextField}, {RecordField, "Empty", M4TextField}, {EndRecord}});
  record r("NoteVc");
  hstring body, other, title;
  body.copyc("Дом café");
  other.copyc("plain");
  title.copyc("Дом café");
  r.set_textfield("Body", body);
  r.set_textfield("Other", other);
  r.set_string("Title", title);

  // Russian-Win (CP1251) has no "é": it comes back as question marks.
  FixPostTF(r.get_fnr(), r.get_dpr(), 32, 1, 32, 1);
  const std::string got = RetransText(r, "Body");
  EXPECT_EQ(got.rfind("Дом caf?", 0), 0u) << got;
  EXPECT_EQ(got.find("é"), std::string::npos) << got;
  EXPECT_EQ(RetransText(r, "Other"), "plain");
  EXPECT_EQ(RetransText(r, "Empty"), "");
  hstring t;
  r.get_string("Title", t);
  EXPECT_TRUE(t.eqc("Дом café"));

  // A selection without a table leaves the text alone.
  body.copyc("Дом café");
  r.set_textfield("Body", body);
  FixPostTF(r.get_fnr(), r.get_dpr(), 16, 0, 32, 1);
  FixPostTF(r.get_fnr(), r.get_dpr(), 32, 1, -1, 0);
  EXPECT_EQ(RetransText(r, "Body"), "Дом café");
}

}  // namespace
