// Records and blocks read from texts in memory, the existence test of an
// imported record, matrix rows written on their own and as lines of a
// text, the level runs of a backup and the system-export flag.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "amain/records/dbfixture.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "defs/d8dict.h"
#include "engine/d4byteturn.h"
#include "impex/i4regexport.h"
#include "impex/i4regread.h"
#include "impex/i4textout.h"
#include "output/r4media.h"
#include "records/m4convert.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "wire/c4writers.h"
#include "testenv.h"

namespace recordtext_test {

using dbfixture::Rec;

template <typename Write>
std::string Written(Write&& write) {
  ExpFile* mem = NewExpFile(-1);
  ExpFile* saved = CurrentExpFile();
  SelectExpFile(mem);
  write();
  std::string text = mem->buffer;
  SelectExpFile(nullptr);
  (void)DisposeExpFile(mem);
  SelectExpFile(saved);
  return text;
}

class RecordText : public dbfixture::DbTest {
 protected:
  BlockDesc* list = nullptr;
  void DeclareTestRegisters() override {
    using namespace dictdecl;
    Declare({{BlockBegin, "ListBlock", M4NoType, 0, "-", "listb"}, {ArrayBegin, "Rows", M4NoType, 1},
             {ArrayField, "Code", M4Str, 20}, {ArrayField, "Port", M4Long}, {EndArray}, {EndBlock}});
    list = NameToBlock("ListBlock");
    ASSERT_NE(list, nullptr);
    Declare({{RecordBegin, "PollRegWithSyncVc"}, {RecordField, "VcName", M4Str, 30}, {MainKeyBegin, "VcName"},
             {KeySegment, "VcName"}, {EndRecord}});
    Declare({{RecordBegin, "ValueTextVc"}, {RecordField, "Kept", M4Str, 4}, {RecordField, "S", M4Str, 20},
             {RecordField, "U", M4UStr, 20}, {RecordField, "L", M4Long}, {RecordField, "N", M4NLong},
             {RecordField, "I", M4Int}, {RecordField, "Id", M4UUID}, {RecordField, "Seq", M4ULong64},
             {MainKeyBegin, "Kept"},
             {KeySegment, "Kept"}, {EndRecord}});
  }
  // Appends a row to the order's matrix.
  void AddRow(Rec& r, const char* art, int32_t quant) {
    row one(orv);
    one.clear(1);
    auto* bytes = static_cast<char*>(one.get_dpr());
    const RowFieldDesc* rf = RowFields(FileMatrix(orv));
    for (int k = 0; k < FileMatrix(orv)->rowFieldCount; k++) {
      const std::string name(reinterpret_cast<const char*>(rf[k].name + 1), rf[k].name[0]);
      if (name == "ArtCode") M4DFromCStr(bytes + rf[k].fo, M4Type(rf[k].type), rf[k].length, art, 0, 1);
      if (name == "Quant") std::memcpy(bytes + rf[k].fo, &quant, sizeof quant);
    }
    MatRowPut(orv, 0, r.p(), MatRowCnt(orv, 0, r.p()), bytes);
  }
  int32_t Insert(Rec& r) {
    int32_t recid = -1;
    EXPECT_TRUE(m4_InsertPost2(r.reg, r.p(), &recid, false, 1));
    return recid;
  }
};

// A text's tag names a register (by export tag or name) or a block; the
// record comes back in stored byte order, a block of rows with one
// element per line, an unknown tag with nothing.
TEST_F(RecordText, ARecordOrBlockIsReadFromAText) {
  Rec order(orv);
  order.l("SerNr") = 512;
  order.set("CustCode", "C-1");
  AddRow(order, "A1", 3);
  const std::string text = Written([&] {
    OutFideTag(orv, nullptr);
    (void)OutXRegister(orv, order.p());
    ExpLineEnd();
  });
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  handle_dummy_struct* image = nullptr;
  FileDesc2* reg = nullptr;
  BlockDesc* block = nullptr;
  void* read = ReadRecordFromString(h, "", &image, &reg, &block, true);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read, image);
  EXPECT_EQ(reg, orv);
  EXPECT_EQ(block, nullptr);
  Do_ByteTurnPost(orv, image, kTurnToHost);
  Rec back(orv);
  CopyPost(orv, image, back.p());
  DisposePost(orv, &image);
  EXPECT_EQ(back.l("SerNr"), 512);
  EXPECT_EQ(back.str("CustCode"), "C-1");
  ASSERT_EQ(back.rows(), 1);

  // Not reading: only what the tag names.
  reg = nullptr;
  EXPECT_EQ(ReadRecordFromString(h, "", &image, &reg, &block, false), nullptr);
  EXPECT_EQ(reg, orv);
  EXPECT_EQ(image, nullptr);

  // A block of rows: one element per following line.
  const std::string rows = "listb\t\rA\t1\t\rB\t2\t\rC\t3\t\r\r";
  h.copy_data(rows.data(), int(rows.size()));
  EXPECT_EQ(ReadRecordFromString(h, "", &image, &reg, &block, true), nullptr);
  EXPECT_EQ(reg, nullptr);
  EXPECT_EQ(block, list);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(HandleSize(image), 3 * list->length);
  unsigned char code[256];
  const RowFieldDesc* rf = RowFields(BlockMatrix(list));
  M4DToStr(reinterpret_cast<char*>(image) + 2 * list->length + rf[0].fo, M4Type(rf[0].type), 0, code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(code + 1), code[0]), "C");
  m4free(image);
  image = nullptr;

  // An unknown tag reads nothing.
  const std::string unknown = "NoSuchTag\t\rx\t\r";
  h.copy_data(unknown.data(), int(unknown.size()));
  EXPECT_EQ(ReadRecordFromString(h, "", &image, &reg, &block, true), nullptr);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(reg, nullptr);
  EXPECT_EQ(block, nullptr);
}

// A row type "stp" read as 0 or empty becomes 1.
TEST_F(RecordText, ARowTypeOfZeroReadsAsOne) {
  ArDesc* ad = FileMatrix(orv);
  for (const char* line : {"0\tA1\t4\t", "\tA1\t4\t", "2\tA1\t4\t"}) {
    row one(orv);
    one.clear(1);
    const std::string text = line;
    M4ImportText in = M4ILStart(text.data(), text.size());
    ReadMatrix(orv, nullptr, std::string(), ad, one.get_dpr(), in);
    int16_t stp = 0;
    std::memcpy(&stp, one.get_dpr(), sizeof stp);
    EXPECT_EQ(stp, line[0] == '2' ? 2 : 1) << line;
  }
}

// Whether an imported record exists by its main key, and whether another
// record already holds its unique second key (status 5).
TEST_F(RecordText, AnImportedRecordIsFoundByItsKeys) {
  FileDesc2* uq = NameToVc(ggp, "UQVc");
  ASSERT_NE(uq, nullptr);
  Rec stored(uq);
  stored.set("Code", "A");
  stored.set("Ref", "R1");
  const int32_t recid = Insert(stored);
  struct Case {
    const char* code;
    const char* ref;
    bool exists;
    int status;
    bool sameId;
  } cases[] = {
      {"A", "R1", true, 0, true},    // the record itself
      {"A", "R9", true, 0, true},    // same main key, free second key
      {"B", "R1", true, 5, false},   // new main key, second key taken
      {"B", "R2", false, 0, false},  // nothing stored
  };
  for (const Case& c : cases) {
    Rec probe(uq);
    probe.set("Code", c.code);
    probe.set("Ref", c.ref);
    int found = 99, status = 99;
    EXPECT_EQ(Record3Exists(uq, probe.p(), &found, &status), c.exists) << c.code << c.ref;
    EXPECT_EQ(status, c.status) << c.code << c.ref;
    EXPECT_EQ(found == recid, c.sameId) << c.code << c.ref;
    EXPECT_EQ(probe.str("Code"), c.code);  // the image is left as it was
  }
}

// A record's values are written as the value conversion gives their
// texts, field by field: strings whole (past their length, past 255
// bytes, in lower case where the type reads upper), numbers at their
// bounds and -1 (a blank M4Long, a number for M4NLong), sequences past
// the signed range, identifiers of low and high bytes in each place.
TEST_F(RecordText, ValuesAreWrittenAsTheirConvertedTexts) {
  FileDesc2* reg = NameToVc(gdefsp, "ValueTextVc");
  ASSERT_NE(reg, nullptr);
  struct Case {
    std::string s, u;
    int32_t l, n;
    int16_t i;
    uint8_t idFrom;
    uint64_t seq;
  };
  const Case cases[] = {
      {"", "", 0, 0, 0, 0, 0},
      {"plain", "lower case", -1, -1, -1, 0x01, ~uint64_t(0)},
      {std::string(30, 'x'), "tab\there", INT32_MIN, INT32_MAX, INT16_MIN, 0x7F, uint64_t(INT64_MAX)},
      {std::string(300, 'y'), "\u00e9t\u00e9", INT32_MAX, INT32_MIN, INT16_MAX, 0xEC, uint64_t(INT64_MAX) + 1},
  };
  for (const Case& c : cases) {
    Rec r(reg);
    r.set("Kept", "k");
    r.set("S", c.s);
    r.set("U", c.u);
    r.l("L") = c.l;
    r.l("N") = c.n;
    r.i("I") = c.i;
    auto* id = static_cast<uint8_t*>(r.at("Id"));
    for (int b = 0; b < 20; b++) id[b] = uint8_t(c.idFrom + 13 * b);
    std::memcpy(r.at("Seq"), &c.seq, sizeof c.seq);
    const std::string expected = Written([&] {
      for (const char* name : {"Kept", "S", "U", "L", "N", "I", "Id", "Seq"}) {
        const FieldDesc* f = FieldNameDescC(reg, name);
        hstring text;
        M4DToHStr(r.at(name), M4Type(f->type), short(f->length), text, 0);
        ExpField(std::string_view(text.data() ? text.data() : "", size_t(text.length())));
      }
    });
    EXPECT_EQ(Written([&] { RegisterOut(reg, r.p()); }), expected) << c.s.size() << " " << c.u << " " << c.l;
  }
}

// A record line's values are read as the value conversion reads their
// texts, field by field: numbers within and past their bounds, with
// signs, spaces, points and leading zeros, texts that are no numbers,
// more than 255 bytes, a zero byte inside. A sequence's plain digits past
// the signed range, which the conversion reads as 0, are read as the
// unsigned value the writer wrote them for.
TEST_F(RecordText, ValuesAreReadAsTheirConvertedTexts) {
  FileDesc2* reg = NameToVc(gdefsp, "ValueTextVc");
  ASSERT_NE(reg, nullptr);
  const std::string texts[] = {"12",
                               "-5",
                               " 7",
                               "1.5",
                               "0012",
                               "-0",
                               "-",
                               "x9",
                               "2147483647",
                               "2147483648",
                               "-2147483648",
                               "-2147483649",
                               "32768",
                               "9223372036854775807",
                               "9223372036854775808",
                               "18446744073709551615",
                               "000000000000000000000042",
                               std::string(300, '7'),
                               "\u00e9t\u00e9",
                               std::string("4\0" "5", 3),
                               "3B051D3C-A809AF8E-E976929E-3DEB31FC-F54AAD69"};
  const char* const names[] = {"S", "U", "L", "N", "I", "Id", "Seq"};
  for (const std::string& t : texts) {
    std::string line = "ValueTextVc\t\rk";
    for (size_t k = 0; k < std::size(names); k++) line += "\t" + t;
    line += "\t\r";
    Rec read(reg);
    ReadRecordFromCString(line.data(), int(line.size()), nullptr, nullptr, nullptr, nullptr, read.p(), true);
    Do_ByteTurnPost(reg, read.p(), kTurnToHost);
    Rec expected(reg);
    const std::string cut = t.substr(0, 255);
    for (const char* name : names) {
      const FieldDesc* f = FieldNameDescC(reg, name);
      M4DFromCStr(expected.at(name), M4Type(f->type), f->length, cut.c_str(), 0, 1);
      uint64_t unsignedValue = 0;
      const auto parsed = std::from_chars(cut.data(), cut.data() + cut.size(), unsignedValue);
      if (f->type == M4ULong64 && parsed.ptr == cut.data() + cut.size() && parsed.ec == std::errc() &&
          unsignedValue > uint64_t(INT64_MAX))
        std::memcpy(expected.at(name), &unsignedValue, sizeof unsignedValue);
      if (f->type == M4Str || f->type == M4UStr) {
        EXPECT_EQ(read.str(name), expected.str(name)) << name << " " << t;
      } else {
        const int size = DataM4Length(expected.at(name), int16_t(f->type));
        EXPECT_EQ(std::memcmp(read.at(name), expected.at(name), size_t(size)), 0) << name << " " << t;
      }
    }
  }
}

// A sequence comes back from its record line as it was written, over
// the whole unsigned range.
TEST_F(RecordText, ASequenceReadsBackAsItWasWritten) {
  FileDesc2* reg = NameToVc(gdefsp, "ValueTextVc");
  ASSERT_NE(reg, nullptr);
  for (const uint64_t seq : {uint64_t(0), uint64_t(1), uint64_t(INT64_MAX), uint64_t(INT64_MAX) + 1,
                             uint64_t(INT64_MAX) + 12345, ~uint64_t(1), ~uint64_t(0)}) {
    Rec r(reg);
    r.set("Kept", "k");
    std::memcpy(r.at("Seq"), &seq, sizeof seq);
    const std::string text = Written([&] {
      OutFideTag(reg, nullptr);
      RegisterOut(reg, r.p());
      ExpLineEnd();
    });
    Rec read(reg);
    ReadRecordFromCString(text.data(), int(text.size()), nullptr, nullptr, nullptr, nullptr, read.p(), true);
    Do_ByteTurnPost(reg, read.p(), kTurnToHost);
    uint64_t back = 0;
    std::memcpy(&back, read.at("Seq"), sizeof back);
    EXPECT_EQ(back, seq) << text;
  }
}

// The rows a copy asks for come out one line each, in the order asked.
TEST_F(RecordText, MatrixRowsAreWrittenAloneAndAsLines) {
  Rec order(orv);
  order.l("SerNr") = 1;
  AddRow(order, "A1", 3);
  AddRow(order, "B2", 5);
  AddRow(order, "C3", 7);
  handle_dummy_struct* text = nullptr;
  const int numbers[] = {2, 0, 9};
  Matrix2CSV(orv, order.p(), numbers, 3, &text);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), size_t(HandleSize(text))), "1\tC3\t7\t\r1\tA1\t3\t\r");
  m4free(text);
}

// The level runs: a register named in "PollRegWithSyncVc" is left out
// unless all registers are asked for; only blocks with something stored.
TEST_F(RecordText, LevelRunsLeaveOutPolledRegisters) {
  Rec order(orv);
  FillOrder(order, 3);
  (void)Insert(order);
  FileDesc2* poll = NameToVc(ggp, "PollRegWithSyncVc");
  ASSERT_NE(poll, nullptr);
  Rec polled(poll);
  polled.set("VcName", "ORVc");
  (void)Insert(polled);
  ASSERT_EQ(PolledRegisterNames(), std::vector<std::string>{"ORVc"});
  const int level = orv->impExpLevel;
  EXPECT_NE(Written([&] { (void)ExportDBRegsLevel(level, true); }).find("Order 3"), std::string::npos);
  EXPECT_EQ(Written([&] { (void)ExportDBRegsLevel(level, false); }).find("Order 3"), std::string::npos);
  EXPECT_EQ(Written([&] { ExportDBBlocksLevel(list->impExpLevel); }), "");
}

// The system-export flag is the thread's; output that goes out as report
// objects gets the command and the flag first.
std::string g_objects;
void KeepObjects(handle_dummy_struct* objects, unsigned char) {
  g_objects.assign(reinterpret_cast<char*>(objects), size_t(HandleSize(objects)));
  m4free(objects);
}

TEST_F(RecordText, TheSystemExportFlagIsSentAheadOfReportObjects) {
  SetExportMode(true);
  EXPECT_TRUE(GetThreadSystemExport());
  const short medium = CurrentMedia();
  ROFileSink before = SetROFileSink(KeepObjects);
  SetMedia(kMediaReportObjFile);
  g_objects.clear();
  SetExportMode(false);
  SetMedia(medium);
  SetROFileSink(before);
  EXPECT_FALSE(GetThreadSystemExport());
  ASSERT_EQ(g_objects.size(), 4u);
  EXPECT_EQ(g_objects[0], 0);
  EXPECT_EQ(g_objects[1], kROCmdSystemExport);
  EXPECT_EQ(g_objects[2], 0);  // false
}

}  // namespace recordtext_test
