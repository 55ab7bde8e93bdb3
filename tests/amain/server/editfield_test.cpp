// The field-editing rules of an access group asked of the server (request
// 2021): a connection that has not logged in is refused, a logged-in one
// gets the group's records and no other group's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "defs/d8lookup.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "serverfixture.h"
#include "startup/m4global.h"
#include "users/u4pwhash.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

using namespace servertest;

class EditFieldRules : public Sessions {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "EditFieldAccessVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "VcName", M4Str, 20},
             {RecordField, "WindowClass", M4Str, 30}, {RecordField, "AccessGroup", M4Str, 20},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  void Rule(int32_t n, const char* reg, const char* group) {
    FileDesc2* vc = NameToVc(ggp, "EditFieldAccessVc");
    record r(vc);
    r.set_long("SerNr", n);
    SetFieldText(r, "VcName", reg);
    SetFieldText(r, "AccessGroup", group);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(vc, r.get_dpr(), &id, &error, -1)) << error;
  }
  // Asks for the group's rules: the status and the registers named by
  // the records of the reply.
  int16_t Ask(Raw& raw, const char* group, std::vector<std::string>* names) {
    hstring code;
    raw.Send(mpGetEditFieldAccessForAccessGroup, [&](m4area* b) { ROSendStrm(b, code.copyc(group)); });
    const Answer a = raw.Read();
    if (a.status != 0) return a.status;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    const int32_t count = in.get_long();
    FileDesc2* vc = NameToVc(ggp, "EditFieldAccessVc");
    for (int32_t i = 0; i < count && !in.failed; i++) {
      hstring name;
      in.get_string(name);
      EXPECT_EQ(ToStd(name), "EditFieldAccessVc");
      record r(vc);
      EXPECT_TRUE(in.get_post(vc, r.get_dpr(), 1));
      names->push_back(FieldText(r, "VcName"));
    }
    EXPECT_TRUE(in.complete());
    return a.status;
  }
};

TEST_F(EditFieldRules, OnlyALoggedInSessionGetsItsGroupsRules) {
  Rule(1, "CUVc", "SALES");
  Rule(2, "INVc", "ADMIN");
  Rule(3, "ORVc", "SALES");
  Rule(4, "IVVc", "SALESX");
  Raw raw;
  Open(raw);
  RegisterFields fields;
  ASSERT_EQ(raw.Register(fields), 0);
  std::vector<std::string> names;
  EXPECT_EQ(Ask(raw, "SALES", &names), msgNotAllowed);
  EXPECT_TRUE(names.empty());
  ASSERT_EQ(raw.Login("ANN"), 0);
  EXPECT_EQ(Ask(raw, "SALES", &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"CUVc", "ORVc"}));
  names.clear();
  // Unknown and empty groups have no rules.
  EXPECT_EQ(Ask(raw, "NONE", &names), 0);
  EXPECT_EQ(Ask(raw, "", &names), 0);
  EXPECT_TRUE(names.empty());
}

}  // namespace
