// The call and chat history reports run by name over a messages register
// with a per-person subset key: the rows a user's calls and chats give,
// the gaps between them, the party filter, packed chat texts cut into
// pieces, and the message count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "accounting/a4runs.h"
#include "amain/phone/screenlines.h"
#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "defs/d8keys.h"
#include "records/m4dbwrite.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "users/u4curuser.h"
#include "values/m4codec.h"
#include "values/m4pack.h"

namespace chathist_test {

using namespace dbfixture;

struct Message {
  int16_t type;
  int day, hour, minute;
  const char* from;
  const char* to;
  const char* persons;
  const char* parties = "";
  std::string text = "";
  int16_t packed = 0;
};

class HistoryReports : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "SMSVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TransDate", M4Date},
             {RecordField, "TransTime", M4Time}, {RecordField, "MessageType", M4Int},
             {RecordField, "SubMessageType", M4Int}, {RecordField, "CallStatus", M4Int},
             {RecordField, "PhoneNo", M4Str, 40}, {RecordField, "FromPhoneNo", M4Str, 40},
             {RecordField, "SkypeChatParties", M4Str, 200}, {RecordField, "Persons", M4Str, 100},
             {RecordField, "Math", M4Str, 255}, {RecordField, "Encryptedf", M4Int}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}});
    // Each person's records: one index per sign of "Persons".
    Key2Begin("Persons", 0, 0, 0, 1, -1);
    KeyNameSeg("Persons", "", 3);
    Key2Seg("SerNr");
    Declare({{EndRecord}});
    Declare({{RecordBegin, "ChatHistSpecVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "sStartDate", M4Date},
             {RecordField, "sEndDate", M4Date}, {RecordField, "f1", M4Str, 200}, {RecordField, "f2", M4Str, 20},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
  void TearDown() override {
    SetCurrentUserSign(nullptr);
    DbTest::TearDown();
  }
  void Add(const Message& m) {
    FileDesc2* reg = NameToVc(ggp, "SMSVc");
    record r(reg);
    m4_NewPost(reg, r.get_dpr());
    r.set_long("SerNr", ++serial_);
    r.set_date("TransDate", m4date{int16_t(m.day), 3, 2026, 0});
    r.set_time("TransTime", M4TimeRec{int8_t(m.hour), int8_t(m.minute), 0, 0});
    r.set_integer("MessageType", m.type);
    SetFieldText(r, "FromPhoneNo", m.from);
    SetFieldText(r, "PhoneNo", m.to);
    SetFieldText(r, "Persons", m.persons);
    SetFieldText(r, "SkypeChatParties", m.parties);
    SetFieldText(r, "Math", m.text);
    r.set_integer("Encryptedf", m.packed);
    int32_t id = 0;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1));
  }
  // The report's screen text: one line per row, cells ending in a tab.
  std::vector<std::string> Run(const char* name, const char* f1 = "", const char* f2 = "", int fromDay = 0) {
    record spec(NameToVc(ggp, "ChatHistSpecVc"));
    SetFieldText(spec, "f1", f1);
    SetFieldText(spec, "f2", f2);
    if (fromDay) spec.set_date("sStartDate", m4date{int16_t(fromDay), 3, 2026, 0});
    return phonetest::ScreenLines([&] { EXPECT_TRUE(RunCReport(spec, name)) << name; });
  }
  static std::string Packed(const std::string& text) {
    std::vector<unsigned char> block(text.size() * 2 + 16);
    const int n = M4Pack(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), block.data() + 4,
                         int(block.size()) - 4, kChatHistoryPackKey);
    EXPECT_GT(n, 0);
    const uint32_t size = uint32_t(text.size());
    block[0] = uint8_t(size >> 24);
    block[1] = uint8_t(size >> 16);
    block[2] = uint8_t(size >> 8);
    block[3] = uint8_t(size);
    std::string out(size_t(4 * ((n + 4 + 2) / 3) + 1), '\0');
    out.resize(size_t(encode_base64(block.data(), n + 4, out.data(), int(out.size()))));
    return out;
  }
  int32_t serial_ = 0;
};

// Calls of the user, in key order: the same caller ten minutes later
// follows at once, another caller after a small gap, an hour later after a
// full one; another user's call and chats are not listed; the number
// filter keeps the calls with every number asked for.
TEST_F(HistoryReports, CallsOfTheUserWithTheirGapsAndNumberFilter) {
  SetCurrentUserSign("AB");
  Add({2, 5, 9, 0, "555", "100", "AB"});
  Add({2, 5, 9, 10, "555", "101", "AB,CD"});
  Add({2, 5, 9, 20, "777", "100", "AB"});
  Add({2, 5, 10, 20, "777", "102", "AB"});
  Add({2, 5, 10, 25, "888", "100", "CD"});
  Add({1, 5, 10, 30, "555", "100", "AB"});
  const std::vector<std::string> lines = Run("SkypeCallHistoryRn");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Date\tTime (UTC)\tFrom\tTo\tType\tResult\t");
  EXPECT_NE(lines[1].find("555\t100\t"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("555\t101\t"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "");
  EXPECT_NE(lines[4].find("777\t100\t"), std::string::npos) << lines[4];
  EXPECT_EQ(lines[5], "");
  EXPECT_NE(lines[6].find("777\t102\t"), std::string::npos) << lines[6];

  const std::vector<std::string> filtered = Run("SkypeCallHistoryRn", "100,777");
  ASSERT_EQ(filtered.size(), 2u);
  EXPECT_NE(filtered[1].find("777\t100\t"), std::string::npos) << filtered[1];

  // Without a user sign only the headings.
  SetCurrentUserSign(nullptr);
  EXPECT_EQ(Run("SkypeCallHistoryRn").size(), 1u);
}

// Chats: the user's own (period and party filter applied) or everyone's;
// a packed text is unpacked, one that does not unpack prints empty; a text
// of 200 bytes is printed as 90, 90 and 20 bytes in one row.
TEST_F(HistoryReports, ChatsOfTheUserAndOfEveryoneWithPackedTexts) {
  SetCurrentUserSign("AB");
  const std::string longText = std::string(90, 'a') + std::string(90, 'b') + std::string(20, 'c');
  Add({1, 4, 8, 0, "ann", "", "AB", "ann,bob", "too early"});
  Add({1, 5, 9, 0, "ann", "", "AB", "ann,bob,cid", Packed("hello there"), 1});
  Add({1, 5, 9, 1, "bob", "", "AB", "ann,bob", longText});
  Add({1, 5, 9, 2, "bob", "", "AB", "ann,bob", "not packed at all!", 1});
  Add({1, 5, 9, 3, "cid", "", "CD", "cid,dan", "elsewhere"});
  Add({2, 5, 9, 4, "ann", "", "AB", "ann,bob", "a call"});

  std::vector<std::string> lines = Run("ChatHistoryRn", "", "", 5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Date\tTime (UTC)\tFrom\tChat Text\t");
  EXPECT_NE(lines[1].find("\tann\thello there\t"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "");
  EXPECT_NE(lines[3].find("\tbob\t" + std::string(90, 'a') + "\t" + std::string(90, 'b') + "\t" +
                          std::string(20, 'c') + "\t"),
            std::string::npos)
      << lines[3];
  EXPECT_EQ(lines[4].substr(lines[4].size() - 5), "\tbob\t") << lines[4];
  EXPECT_EQ(lines[4].find("packed"), std::string::npos) << lines[4];

  lines = Run("ChatHistoryRn", "cid,ann", "", 5);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("hello there"), std::string::npos) << lines[1];

  lines = Run("GlobalChatHistoryRn", "cid");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find("hello there"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "");
  EXPECT_NE(lines[3].find("elsewhere"), std::string::npos) << lines[3];
}

// The count of a person's chat messages: the current user's, or the
// person "f2" names; the party filter applies; none counts 0.
TEST_F(HistoryReports, MessageCountOfAPersonInThePeriod) {
  SetCurrentUserSign("AB");
  Add({1, 4, 8, 0, "ann", "", "AB", "ann,bob"});
  Add({1, 5, 9, 0, "ann", "", "AB,CD", "ann,bob"});
  Add({1, 5, 9, 1, "cid", "", "CD", "cid,dan"});
  Add({2, 5, 9, 2, "ann", "", "AB", "ann,bob"});
  for (const auto& [f1, f2, fromDay, count] : std::vector<std::tuple<const char*, const char*, int, int>>{
           {"", "", 0, 2}, {"", "", 5, 1}, {"", "CD", 0, 2}, {"dan", "CD", 0, 1}, {"dan", "", 0, 0}}) {
    const std::vector<std::string> lines = Run("SkypeMessageCountRn", f1, f2, fromDay);
    ASSERT_EQ(lines.size(), 2u) << f1 << "/" << f2;
    EXPECT_EQ(lines[0], "Count\t");
    EXPECT_EQ(lines[1], std::to_string(count) + "\t") << f1 << "/" << f2 << "/" << fromDay;
  }
}

}  // namespace chathist_test
