// Journal replay onto registers: a copy of the database taken before some
// work, brought forward with the journal of that work, holds what the live
// database held; entries the running system cannot place are refused by
// name and nothing of the replay is written.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dbfixture.h"
#include "engine/d4check.h"
#include "engine/d4journal.h"
#include "engine/d4open.h"
#include "engine/d4pack.h"
#include "engine/d4record.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "engine/d4byteturn.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4jreplay.h"
#include "records/m4record.h"
#include "records/m4regdefs.h"
#include "values/m4textsearch.h"

namespace {

using namespace dbfixture;

// What one order looks like from the outside.
struct Seen {
  int32_t recid = -1;
  std::string name, cust;
  bool operator==(const Seen&) const = default;
};

class JournalReplay : public DbTest {
 protected:
  BlockDesc* block = nullptr;
  std::string copy;

  void SetUp() override {
    DbTest::SetUp();
    Declare({{BlockBegin, "JBlock"}, {RecordField, "Name", M4Str, 20}, {RecordField, "N", M4Long}, {EndBlock}});
    // A register the later run no longer knows.
    Declare({{RecordBegin, "GoneVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    block = NameToBlock("JBlock");
    ASSERT_NE(block, nullptr);
    ClearBlockCache();
    InstallJournalApplier();
    StartJournaling();
    ASSERT_TRUE(JournalIsOpen());
  }
  void TearDown() override {
    ClearBlockCache();
    DbTest::TearDown();
  }
  void Insert(int32_t n) {
    Rec r(orv);
    FillOrder(r, n);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1)) << n;
  }
  void Rename(int32_t n, const std::string& name, const std::string& cust) {
    Rec old(orv), now(orv);
    old.l("SerNr") = n;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, old.p(), 1, kIxExact, nullptr, nullptr)) << n;
    CopyPost(orv, old.p(), now.p());
    now.set("Name", name);
    now.set("CustCode", cust);
    ASSERT_TRUE(m4_UpdatePost(orv, old.p(), now.p(), 1)) << n;
  }
  void Delete(int32_t n) {
    Rec r(orv);
    r.l("SerNr") = n;
    ASSERT_TRUE(Do_DeletePost(orv, r.p())) << n;
  }
  void SetBlock(const std::string& name, int32_t value) {
    M4Handle h = nullptr;
    EmptyBlock(block, &h);
    hstring text;
    text.copyc(name.c_str());
    B4SetStr(block, h, "Name", text);
    B4SetLong(block, h, "N", value);
    EXPECT_TRUE(BlockSet(block, h, block->length, 1));
    DisposeBlock(block, &h);
  }
  // Every order 1..n by main key, and the order of the customer key.
  std::map<int32_t, Seen> Orders(int32_t n) {
    std::map<int32_t, Seen> out;
    for (int32_t i = 1; i <= n; i++) {
      Rec r(orv);
      r.l("SerNr") = i;
      int32_t id = -1;
      if (!m4_ReadFirstLPMain(orv, r.p(), 1, kIxExact, &id, nullptr)) continue;
      out[i] = {id, r.str("Name"), r.str("CustCode")};
    }
    return out;
  }
  // For each order 1..n and each customer code it ever had, whether the
  // customer key finds it: "n:code " for each hit.
  std::string CustHits(int32_t n, const std::vector<std::string>& codes) {
    std::string out;
    for (int32_t i = 1; i <= n; i++) {
      for (const std::string& code : codes) {
        Rec r(orv);
        r.set("CustCode", code);
        r.l("SerNr") = i;
        if (m4_ReadFirstLPCKey(orv, "CustCode", r.p(), 2, kIxExact, nullptr, nullptr, nullptr) && r.l("SerNr") == i)
          out += std::to_string(i) + ":" + code + " ";
      }
    }
    return out;
  }
  std::string BlockBytes() {
    std::vector<uint8_t> buf(4096);
    EXPECT_TRUE(D4BlockRead(block, buf.data(), int32_t(buf.size()), 1));
    return std::string(buf.begin(), buf.end());
  }
  // Stores the first orders and takes the copy the replay starts from.
  void TakeCopy() {
    for (int32_t n = 1; n <= 5; n++) Insert(n);
    SetBlock("first", 1);
    ASSERT_NO_FATAL_FAILURE(Reopen());
    copy = FileBytes();
  }
  void Restore() {
    Close();
    JournalClose();
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(copy.data(), 1, copy.size(), f);
    fclose(f);
    ClearBlockCache();
  }
};

TEST_F(JournalReplay, ACopyComesForwardToTheLiveRecords) {
  TakeCopy();
  for (int32_t n = 6; n <= 9; n++) Insert(n);
  Rename(2, "Renamed two", "A000");
  Rename(7, "Renamed seven", "Z999");
  Delete(3);
  Delete(8);
  SetBlock("second", 22);
  Insert(10);  // a number after deletes
  const std::map<int32_t, Seen> live = Orders(10);
  const std::vector<std::string> codes = {"C002", "C007", "A000", "Z999", "C001"};
  const std::string liveCust = CustHits(10, codes);
  ASSERT_EQ(liveCust.find("2:C002"), std::string::npos);
  ASSERT_NE(liveCust.find("2:A000"), std::string::npos);
  const std::string liveBlock = BlockBytes();
  ASSERT_EQ(live.size(), 8u);
  ASSERT_EQ(live.at(2).name, "Renamed two");
  Close();
  const std::string liveFile = FileBytes();
  const m4sequence liveSeq = m4sequence(D4Get64(liveFile.data() + kHeaderFileOffset + kHdrSequence));

  Restore();
  D4JSwitches().autoApply = true;
  LogCapture log;
  ASSERT_EQ(Open(), 0) << log.text();
  EXPECT_EQ(log.count("JOURNAL: finished applying"), 1) << log.text();
  EXPECT_EQ(D4HdrSequence(V()), liveSeq);
  EXPECT_EQ(Orders(10), live) << "record ids, names and keys as they were";
  EXPECT_EQ(CustHits(10, codes), liveCust) << "the second key follows the updates";
  EXPECT_EQ(BlockBytes(), liveBlock);
  // The database goes on from there: the next record takes the next id.
  Insert(11);
  EXPECT_GT(Orders(11).at(11).recid, live.at(10).recid);
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

// An entry of a register the running system does not know is left out;
// the rest is applied, and the replay's end line counts what was left out
// by the register's name.
TEST_F(JournalReplay, AnEntryOfAnUnknownRegisterIsLeftOutAndCountedByName) {
  TakeCopy();
  Insert(6);
  {
    FileDesc2* gone = NameToVc(ggp, "GoneVc");
    Rec r(gone);
    r.set("Code", "G1");
    int32_t id = -1;
    ASSERT_TRUE(m4_InsertPost2(gone, r.p(), &id, false, 1));
  }
  Insert(7);
  Close();
  const std::string journal = ReadWholeFile(D4JSwitches().dir + "/" + JournalFileName(1));

  // The next run's dictionary has no GoneVc.
  Restore();
  ResetDataDictionary();
  DeclareRegisters();
  orv = NameToVc(ggp, "ORVc");
  ASSERT_EQ(NameToVc(ggp, "GoneVc"), nullptr);
  D4JSwitches().autoApply = true;
  LogCapture log;
  ASSERT_EQ(Open(), 0) << log.text();
  EXPECT_EQ(log.count("JOURNAL: not applied: insert entry of register \"GoneVc\", not known to this system"), 1)
      << log.text();
  EXPECT_EQ(log.count("1 entry not applied, not known to this system: register \"GoneVc\" (1)"), 1) << log.text();
  const std::map<int32_t, Seen> orders = Orders(7);
  EXPECT_EQ(orders.count(6), 1u);
  EXPECT_EQ(orders.count(7), 1u);
  Close();
  EXPECT_TRUE(D4CheckDatabase(path.c_str()).ok());
}

// Entries that cannot be placed, given to the applier directly: each is
// refused with its reason and writes nothing.
TEST_F(JournalReplay, DamagedEntriesAreRefusedWithTheirReason) {
  TakeCopy();
  Rec r(orv);
  FillOrder(r, 40);
  hstring id = OrderId(40);
  const std::string good(id.data(), size_t(id.length()));
  handle_dummy_struct* packed = nullptr;
  {
    Do_ByteTurnPost(orv, r.p(), kTurnToStored);
    packed = D4RecordPack(orv, r.p());
    Do_ByteTurnPost(orv, r.p(), kTurnToHost);
  }
  ASSERT_NE(packed, nullptr);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(packed);
  const std::vector<uint8_t> image(pb, pb + m4blocksize(packed));
  m4free(packed);

  struct Case {
    const char* what;
    int16_t type;
    std::string id;
    std::vector<uint8_t> image;
    const char* why;
  };
  const std::string noName = std::string("\x01" "1", 2) + "NoSuchVc";  // no terminating zero
  const std::vector<Case> cases = {
      {"empty identifier", kJInsert, "", image, "no company part"},
      {"company not a number", kJInsert, std::string("\x01" "x" "ORVc\0", 7), image, "not a number"},
      {"register name unterminated", kJInsert, noName, image, "names no register"},
      {"unknown register", kJUpdate, std::string("\x01" "1" "NoSuchVc\0", 11), image, "unknown register \"NoSuchVc\""},
      {"image cut short", kJInsert, good, std::vector<uint8_t>(image.begin(), image.begin() + 3), "does not unpack"},
      {"no image", kJInsert, good, {}, "no record image"},
      {"unknown block", kJBlockSet, "NoSuchBlock", {1, 2, 3}, "unknown block \"NoSuchBlock\""},
  };
  const int32_t segs = int32_t(D4Hdr32(V(), kHdrSegCount));
  for (bool vi : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (vi ? " (by main key)" : ""));
      JournalEntry e;
      e.type = c.type;
      e.seq = D4HdrSequence(V()) + 1;
      e.recid = int32_t(D4Hdr32(V(), kHdrSegCounter)) + 1;
      e.id1 = c.id;
      e.image1 = c.image;
      std::string why;
      EXPECT_FALSE(ApplyJournalEntry(e, vi, &why));
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_EQ(int32_t(D4Hdr32(V(), kHdrSegCount)), segs);
    }
  }
  EXPECT_EQ(Orders(40).count(40), 0u);
  // The well-formed entry goes in by main key and keeps its company.
  JournalEntry e;
  e.type = kJInsert;
  e.id1 = good;
  e.image1 = image;
  std::string why;
  D4DiskHold();
  EXPECT_TRUE(ApplyJournalEntry(e, true, &why)) << why;
  D4DiskFlush();
  ASSERT_EQ(Orders(40).count(40), 1u);
  EXPECT_EQ(Orders(40).at(40).name, "Order 40");
}

}  // namespace

namespace {

// A stored register definition replayed from the journal defines its
// register at once: the register exists after the replay though the copy
// was taken before the definition was stored.
TEST_F(JournalReplay, AReplayedRegisterDefinitionDefinesItsRegister) {
  DeclareRegisterDefinitions();
  FileDesc2* defs = NameToVc(ggp, "RegisterDefinitionVc");
  ASSERT_NE(defs, nullptr);
  TakeCopy();
  record def(defs);
  m4_uuid_t uuid = {};
  reinterpret_cast<uint8_t*>(&uuid)[0] = 0x5A;
  def.set_uuid("UUID", &uuid);
  def.set_cstring("Description", "Replayed");
  for (const char* name : {"SerNr", "Note"}) {
    row r(defs);
    r.clear(1);
    r.set_cstring("Name", name);
    r.set_integer("stp", int16_t(std::string(name) == "SerNr" ? M4Long : M4Str));
    r.set_integer("Length", int16_t(std::string(name) == "SerNr" ? 0 : 30));
    def.add_row(r);
  }
  hstring name;
  RegDefVcName(defs, def.get_dpr(), name);
  // Stored as an earlier run did, without its field action: only the
  // journal can bring the register.
  D4DiskHold();
  int32_t id = -1;
  ASSERT_TRUE(m4_InsertPost2(defs, def.get_dpr(), &id, true, GetThreadCompno()));
  D4DiskFlush();
  ASSERT_EQ(NameToVc(ggp, name), nullptr);

  Restore();
  D4JSwitches().autoApply = true;
  LogCapture log;
  ASSERT_EQ(Open(), 0) << log.text();
  EXPECT_EQ(log.count("JOURNAL: finished applying"), 1) << log.text();
  FileDesc2* reg = NameToVc(ggp, name);
  ASSERT_NE(reg, nullptr) << log.text();
  EXPECT_NE(FieldFdescC(reg, "Note"), nullptr);
}

}  // namespace

// A replayed e-mail validation record is logged with its address, number
// and status; records of other registers are not.
TEST_F(JournalReplay, EmailValidationRecordsAreLogged) {
  Declare({{RecordBegin, "EmailValidationVc"}, {RecordField, "Email", M4Str, 60},
           {RecordField, "RegistrationNumber", M4Str, 20}, {RecordField, "Status", M4Int}, {MainKeyBegin, "Email"},
           {KeySegment, "Email"}, {EndRecord}});
  FileDesc2* reg = NameToVc(ggp, "EmailValidationVc");
  ASSERT_NE(reg, nullptr);
  record r(reg);
  r.set_string("Email", hstring().copyc("ann@example.com"));
  r.set_string("RegistrationNumber", hstring().copyc("R-7"));
  r.set_integer("Status", 2);
  LogCapture log;
  EXPECT_TRUE(LogEmailValidationVc(reg, r.get_const_dpr()));
  EXPECT_EQ(log.count("EmailValidationVc - ann@example.com:R-7:2"), 1) << log.text();
  record other(NameToVc(ggp, "GoneVc"));
  EXPECT_FALSE(LogEmailValidationVc(other.get_fnr(), other.get_const_dpr()));
}
