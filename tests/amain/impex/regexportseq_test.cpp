// The records of a register changed after a sequence number, written in
// sequence order into an export file in memory, from a real database.
#include <gtest/gtest.h>

#include <string>

#include "amain/records/dbfixture.h"
#include "impex/i4regexport.h"
#include "impex/i4textout.h"
#include "records/m4dbread.h"
#include "runfiles.h"

namespace regexportseq_test {

using dbfixture::Rec;

using namespace dictdecl;

class RegisterSequence : public dbfixture::DbTest {
 protected:
  FileDesc2* sq = nullptr;
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "SqVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "CustCode", M4Str, 20},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}});
    SynchronizationIndex();
    Declare({{EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    sq = NameToVc(ggp, "SqVc");
    ASSERT_NE(sq, nullptr);
  }
  // Exports after from into memory; the text written.
  std::string Export(m4sequence* from, int count, m4sequence* result) {
    ExpFile* file = NewExpFile(-1);
    SelectExpFile(file);
    *result = RegisterExportSequence(sq, from, count);
    std::string text = file->buffer;
    SelectExpFile(nullptr);
    (void)DisposeExpFile(file);
    return text;
  }
};

TEST_F(RegisterSequence, RecordsAfterTheNumberInSequenceOrder) {
  std::vector<uint64_t> seqs;
  for (int n : {3, 1, 2}) {
    Rec r(sq);
    r.l("SerNr") = n;
    r.set("CustCode", "C00" + std::to_string(n));
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(sq, r.p(), &id, &error, -1)) << error;
    Rec back(sq);
    uint64_t seq = 0;
    ASSERT_TRUE(Do_ReadPostIDNr(sq, id, back.p(), &seq));
    seqs.push_back(seq);
  }
  m4sequence from = 0, result = 0;
  std::string text = Export(&from, 10, &result);
  EXPECT_EQ(from, 1);
  EXPECT_EQ(uint64_t(result), seqs[2]);
  EXPECT_EQ(text.find("SqVc\t\r"), 0u) << text;
  EXPECT_EQ(Count(text, "SqVc\t\r"), 1);
  // Insertion order: 3, 1, 2.
  ASSERT_NE(text.find("\r2\tC002\t"), std::string::npos) << text;
  EXPECT_LT(text.find("\r3\tC003\t"), text.find("\r1\tC001\t"));
  EXPECT_LT(text.find("\r1\tC001\t"), text.find("\r2\tC002\t"));
  EXPECT_EQ(text.substr(text.size() - 2), "\r\r");

  // After the first record's number: the other two only; a count of one.
  from = m4sequence(seqs[0]);
  text = Export(&from, 1, &result);
  EXPECT_EQ(uint64_t(result), seqs[1]);
  EXPECT_EQ(text.find("\r3\tC003\t"), std::string::npos);
  EXPECT_NE(text.find("\r1\tC001\t"), std::string::npos);

  // Nothing after the last: nothing written, the number given back.
  from = m4sequence(seqs[2]);
  text = Export(&from, 10, &result);
  EXPECT_EQ(uint64_t(result), seqs[2]);
  EXPECT_EQ(from, m4sequence(seqs[2] + 1));
  EXPECT_TRUE(text.empty()) << text;
}

}  // namespace regexportseq_test
