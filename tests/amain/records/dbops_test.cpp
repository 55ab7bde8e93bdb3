// The public database operations end to end on a fresh database: local in
// company 1, and the same run in the client company 2 over the loopback.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbfixture.h"
#include "records/m4companies.h"
#include "records/m4dbseams.h"
#include "records/m4remote.h"
#include "server/s4loopback.h"
#include "wire/c4request.h"
#include "wire/c4memreader.h"

namespace {

using namespace dbfixture;

class DbOps : public DbTest {
 protected:
  void Scenario();
};

// The records of a key, counted where the data is (counts have no client
// path yet).
int32_t OpsCount(FileDesc2* reg, const char* key) {
  const int company = GetThreadCompno();
  SetThreadCompno(1);
  const int32_t n = ViewCKeySize(reg, key);
  SetThreadCompno(company);
  return n;
}

// SerNr 1..1000 inserted in a scattered order.
int32_t NthSerNr(int i) { return (i * 7) % 1000 + 1; }

void DbOps::Scenario() {
  std::map<int32_t, int32_t> ids;  // SerNr -> record id
  for (int i = 0; i < 1000; ++i) {
    Rec r(orv);
    FillOrder(r, NthSerNr(i));
    int32_t id = -5;
    int16_t error = 99;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    ASSERT_EQ(error, 0);
    ASSERT_GE(id, 0);
    ids[NthSerNr(i)] = id;
  }
  // Main key exact and nearest.
  {
    Rec r(orv);
    r.l("SerNr") = 500;
    int32_t id = -1, pos = 0;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, r.p(), 1, kIxExact, &id, &pos));
    EXPECT_EQ(id, ids[500]);
    EXPECT_EQ(pos, 500);
    EXPECT_EQ(r.str("Name"), "Order 500");
    EXPECT_EQ(r.rows(), 2);
    r.l("SerNr") = 1001;
    EXPECT_FALSE(m4_ReadFirstLPMain(orv, r.p(), 1, kIxExact, nullptr, nullptr));
    EXPECT_EQ(r.l("SerNr"), -1);  // blank
    r.l("SerNr") = 0;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, r.p(), 1, kIxNearest, nullptr, &pos));
    EXPECT_EQ(r.l("SerNr"), 1);
    EXPECT_EQ(pos, 1);
  }
  // First and last by a named key.
  {
    Rec r(orv);
    ASSERT_TRUE(m4_ReadFirstLPCKey(orv, "CustCode", r.p(), 0, kIxNearest, nullptr, nullptr, nullptr));
    EXPECT_EQ(r.str("CustCode"), "C000");
    EXPECT_EQ(r.l("SerNr"), 50);
    r.set("CustCode", "ZZZ");
    int32_t pos = 0;
    ASSERT_TRUE(m4_ReadLastCKey(orv, "CustCode", r.p(), 0, kIxNearest, nullptr, &pos));
    EXPECT_EQ(r.str("CustCode"), "C049");
    EXPECT_EQ(r.l("SerNr"), 999);
    EXPECT_EQ(pos, 1000);
  }
  // By id and by logical number.
  {
    Rec r(orv);
    ASSERT_TRUE(m4_ReadPostIDNr(orv, ids[321], r.p()));
    EXPECT_EQ(r.l("SerNr"), 321);
    EXPECT_FALSE(m4_ReadPostIDNr(orv, -1, r.p()));
    ASSERT_TRUE(m4_ReadLogicalMain(orv, 777, r.p()));
    EXPECT_EQ(r.l("SerNr"), 777);
    EXPECT_FALSE(m4_ReadLogicalMain(orv, 1001, r.p()));
  }
  // Links of order 5, to be carried to its new key (written where the data
  // is: links have no client path yet).
  const int company = GetThreadCompno();
  SetThreadCompno(1);
  ASSERT_TRUE(RLinkPost(OrderId(5), OrderId(900), hstring().copyc("out"), 0));
  ASSERT_TRUE(RLinkPost(OrderId(901), OrderId(5), hstring().copyc("in"), 0));
  SetThreadCompno(company);
  // Update 100 with a change of main key.
  for (int32_t n = 1; n <= 100; ++n) {
    Rec old(orv), now(orv);
    old.l("SerNr") = n;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, old.p(), 0, kIxExact, nullptr, nullptr));
    CopyPost(orv, old.p(), now.p());
    now.l("SerNr") = n + 2000;
    now.l("Qty") = n + 5000;
    int16_t error = 99;
    ASSERT_TRUE(m4_UpdatePostID4(orv, now.p(), old.p(), &error, -1)) << n;
    ASSERT_EQ(error, 0);
    Rec check(orv);
    check.l("SerNr") = n + 2000;
    int32_t id = -1;
    ASSERT_TRUE(m4_ReadFirstLPMain(orv, check.p(), 0, kIxExact, &id, nullptr));
    EXPECT_EQ(id, ids[n]);
    check.l("SerNr") = n;
    EXPECT_FALSE(m4_ReadFirstLPMain(orv, check.p(), 0, kIxExact, nullptr, nullptr));
    ids[n + 2000] = ids[n];
    ids.erase(n);
  }
  {
    Rec l(links);
    l.s("FromRecidStr") = OrderId(2005);
    ASSERT_TRUE(m4_ReadFirstLPMain(links, l.p(), 1, kIxExact, nullptr, nullptr));
    EXPECT_TRUE(l.s("ToRecidStr").eq(OrderId(900)));
    EXPECT_EQ(l.str("Comment"), "out");
    Rec t(links);
    t.s("ToRecidStr") = OrderId(2005);
    ASSERT_TRUE(m4_ReadFirstLPCKey(links, "ToRecKey", t.p(), 1, kIxExact, nullptr, nullptr, nullptr));
    EXPECT_TRUE(t.s("FromRecidStr").eq(OrderId(901)));
    EXPECT_EQ(t.str("Comment"), "in");
    EXPECT_EQ(OpsCount(links, nullptr), 2);
  }
  // Loops both ways in the order of a named key equal a sorted copy.
  std::vector<std::pair<int32_t, int32_t>> want;
  for (auto& [ser, id] : ids) {
    (void)id;
    want.emplace_back(ser <= 1000 ? (ser * 37) % 1000 : ser - 2000 + 5000, ser);
  }
  std::sort(want.begin(), want.end());
  {
    std::vector<std::pair<int32_t, int32_t>> got;
    Rec r(orv);
    int32_t pos = -1;
    while (m4_LoopCKey(orv, "Qty", r.p(), 1, true, &pos)) got.emplace_back(r.l("Qty"), r.l("SerNr"));
    EXPECT_EQ(got, want);
    got.clear();
    Rec b(orv);
    b.l("Qty") = 999999;
    pos = -1;
    while (m4_LoopBackCKey(orv, "Qty", b.p(), 1, true, &pos)) got.emplace_back(b.l("Qty"), b.l("SerNr"));
    std::reverse(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
  // Remove 100.
  for (int32_t n = 101; n <= 200; ++n) {
    Rec r(orv);
    r.l("SerNr") = n;
    EXPECT_TRUE(m4_Remove(orv, r.p(), 0, nullptr, -1));
    EXPECT_EQ(r.l("SerNr"), n + 1);  // the record in its place
    ids.erase(n);
  }
  EXPECT_EQ(OpsCount(orv, nullptr), 900);
  EXPECT_EQ(OpsCount(orv, "CustCode"), 900);
  // Next and previous step in the key's order and stop at the ends.
  {
    Rec r(orv);
    r.l("SerNr") = 300;
    ASSERT_TRUE(m4_NextPost(orv, r.p(), nullptr));
    EXPECT_EQ(r.l("SerNr"), 301);
    ASSERT_TRUE(m4_PreviousPost(orv, r.p(), ""));
    EXPECT_EQ(r.l("SerNr"), 300);
    r.l("SerNr") = 201;
    ASSERT_TRUE(m4_PreviousPost(orv, r.p(), nullptr));
    EXPECT_EQ(r.l("SerNr"), 201);
    r.l("SerNr") = 2100;
    ASSERT_TRUE(m4_NextPost(orv, r.p(), nullptr));
    EXPECT_EQ(r.l("SerNr"), 2100);
  }
}

void ExpectAllBack(DbTest& t, FileDesc2* orv, int expected) {
  (void)t;
  int count = 0;
  Rec r(orv);
  int32_t pos = -1;
  int32_t last = 0;
  while (m4_LoopMain(orv, r.p(), 1, true, &pos)) {
    const int32_t ser = r.l("SerNr");
    EXPECT_GT(ser, last);
    last = ser;
    const int32_t n = ser > 2000 ? ser - 2000 : ser;
    EXPECT_EQ(r.str("Name"), "Order " + std::to_string(n));
    EXPECT_EQ(r.l("Qty"), ser > 2000 ? n + 5000 : (n * 37) % 1000);
    EXPECT_EQ(r.rows(), 2);
    EXPECT_FALSE(n > 100 && n <= 200);
    ++count;
  }
  EXPECT_EQ(count, expected);
}

TEST_F(DbOps, ThousandRecordsLocally) {
  Scenario();
  ASSERT_NO_FATAL_FAILURE(Reopen());
  SetAllFideToClosed();
  ExpectAllBack(*this, orv, 900);
}

TEST_F(DbOps, ThousandRecordsInAClientCompanyOverTheLoopback) {
  BecomeClient();
  Scenario();
  EXPECT_EQ(LoopbackCount(mpInsertPost), 1000);
  EXPECT_EQ(LoopbackCount(mpUpdatePost2), 100);
  EXPECT_EQ(LoopbackCount(mpRemove), 100);
  // Request 18: register name, key segments, match, record.
  {
    Rec probe(orv);
    probe.l("SerNr") = 500;
    EXPECT_TRUE(m4_ReadFirstLPMain(orv, probe.p(), 1, kIxExact, nullptr, nullptr));
  }
  int size = 0;
  const void* body = LoopbackLastBody(mpReadFirstMain, &size);
  mem_reader r;
  r.set(body, size, 0);
  hstring name;
  r.get_string(name);
  EXPECT_TRUE(name.eqc("ORVc"));
  EXPECT_EQ(r.get_int(), 1);
  EXPECT_EQ(r.get_bool(), kIxExact);
  Rec img(orv);
  EXPECT_TRUE(r.get_post(orv, img.p(), 1));
  EXPECT_EQ(r.pos, r.length);
  // Request 10: name, record id, new record, old record.
  body = LoopbackLastBody(mpUpdatePost2, &size);
  r.set(body, size, 0);
  r.get_string(name);
  EXPECT_EQ(r.get_long(), -1);
  Rec now(orv), old(orv);
  EXPECT_TRUE(r.get_post(orv, now.p(), 1));
  EXPECT_TRUE(r.get_post(orv, old.p(), 1));
  EXPECT_EQ(now.l("SerNr"), old.l("SerNr") + 2000);
  EXPECT_EQ(r.pos, r.length);
  // Request 3: name, record.
  body = LoopbackLastBody(mpInsertPost, &size);
  r.set(body, size, 0);
  r.get_string(name);
  EXPECT_TRUE(r.get_post(orv, img.p(), 1));
  EXPECT_EQ(img.l("SerNr"), NthSerNr(999));
  EXPECT_EQ(r.pos, r.length);
  SetThreadCompno(1);
  ASSERT_NO_FATAL_FAILURE(Reopen());
  ExpectAllBack(*this, orv, 900);
}

// The existence check of a save searches a stored-order copy of the old
// image: the image keeps its texts (a long one, on the heap, in the key of
// UQVc), its rows and its host-order numbers however often it is checked,
// and the save then writes the new values.
TEST_F(DbOps, ExistenceChecksAndSavesLeaveTheImagesWhole) {
  const std::string comment(55, 'c');
  {
    Rec r(orv);
    FillOrder(r, 7);
    r.set("Comment", comment);
    int32_t id = -1;
    int16_t error = 99;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
  }
  Rec old(orv), now(orv);
  old.l("SerNr") = 7;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, old.p(), 0, kIxExact, nullptr, nullptr));
  for (int round = 0; round < 3; round++) {
    EXPECT_TRUE(RecordExists(orv, old.p())) << round;
    EXPECT_EQ(old.l("SerNr"), 7);
    EXPECT_EQ(old.str("Comment"), comment);
    EXPECT_EQ(old.str("Name"), "Order 7");
    EXPECT_EQ(old.rows(), 2);
  }
  CopyPost(orv, old.p(), now.p());
  now.l("Qty") = 4242;
  ASSERT_TRUE(m4_SavePost(orv, old.p(), now.p(), true));
  EXPECT_EQ(old.str("Comment"), comment);
  Rec check(orv);
  check.l("SerNr") = 7;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, check.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(check.l("Qty"), 4242);
  EXPECT_EQ(check.str("Comment"), comment);
  EXPECT_EQ(check.rows(), 2);

  FileDesc2* uq = NameToVc(ggp, "UQVc");
  ASSERT_NE(uq, nullptr);
  const std::string code(18, 'k');
  {
    Rec u(uq);
    u.set("Code", code);
    u.set("Ref", "R1");
    int32_t id = -1;
    int16_t error = 99;
    ASSERT_TRUE(m4_InsertPost1(uq, u.p(), &id, &error, -1));
  }
  Rec u(uq);
  for (const auto& [text, stored] : {std::pair<std::string, bool>{code, true}, {code + "x", false}, {code, true}}) {
    u.set("Code", text);
    EXPECT_EQ(RecordExists(uq, u.p()), stored) << text;
    EXPECT_EQ(u.str("Code"), text);
  }
}

// Whether a register's records are asked of the server: the mode of the
// company holding them decides (3: a client), for a live-sync definition
// register company 1's, and a client's own registers are never asked.
class RemoteRegister : public DbTest {
 protected:
  void DeclareTestRegisters() override {
    for (const char* name : {"PlainRemoteVc", "RegisterDefinitionVc", "M4JobVc"})
      if (!NameToVc(ggp, name))
        Declare({{RecordBegin, name}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
                 {EndRecord}});
  }
  void TearDown() override {
    SetCompanyProgMode(1, -1);
    SetCompanyProgMode(2, -1);
    SetThreadCompno(1);
    DbTest::TearDown();
  }
};

TEST_F(RemoteRegister, DecidedByTheHoldingCompanyAndCompanyOneForDefinitions) {
  struct Case {
    int own, first;  // the modes of company 2 (the thread's) and company 1
    bool plain, definition, job;
  } const cases[] = {
      {0, 0, false, false, false}, {3, 0, true, true, false},   {4, 0, false, false, false},
      {3, 3, true, true, false},   {3, 4, true, false, false},  {0, 3, false, false, false},
      {0, 4, false, false, false}, {4, 3, false, false, false},
  };
  FileDesc2* plain = NameToVc(ggp, "PlainRemoteVc");
  FileDesc2* definition = NameToVc(ggp, "RegisterDefinitionVc");
  FileDesc2* job = NameToVc(ggp, "M4JobVc");
  ASSERT_TRUE(plain && definition && job);
  SetThreadCompno(2);
  for (const Case& c : cases) {
    SetCompanyProgMode(2, c.own);
    SetCompanyProgMode(1, c.first);
    const std::string at = std::to_string(c.own) + "/" + std::to_string(c.first);
    EXPECT_EQ(IsRemoteRegister(plain), c.plain) << at;
    EXPECT_EQ(IsRemoteRegister(definition), c.definition) << at;
    EXPECT_EQ(IsRemoteRegister(job), c.job) << at;
  }
  EXPECT_FALSE(IsRemoteRegister(nullptr));
}

// Reads by key that keep what each key read: after any write between two
// reads of the same key the kept read gives what a fresh read gives, and
// without one it gives the record again in an image of its own.
// A register of texts and a number only: its reads are kept.
class KeyLookups : public DbTest {
 public:
  FileDesc2* lk = nullptr;
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "LKVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "CustCode", M4Str, 20},
             {RecordField, "Name", M4Str, 40}, {RecordField, "Comment", M4Str, 60}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {KeyBegin, "CustCode"}, {KeySegment, "CustCode"}, {KeySegment, "SerNr"},
             {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    lk = NameToVc(ggp, "LKVc");
    ASSERT_NE(lk, nullptr);
  }
  // Records 2, 4, ... 20, each of customer C0nn (its number).
  void Fill() {
    for (int32_t n = 2; n <= 20; n += 2) Store(n, "Order " + std::to_string(n));
  }
  void Store(int32_t n, const std::string& name) {
    Rec r(lk);
    m4_NewPost(lk, r.p());
    r.l("SerNr") = n;
    char code[16];
    std::snprintf(code, sizeof code, "C%03d", n);
    r.set("CustCode", code);
    r.set("Name", name);
    int16_t error = 0;
    int32_t id = -1;
    ASSERT_TRUE(m4_InsertPost1(lk, r.p(), &id, &error, -1));
  }
  void Update(int32_t n, const std::function<void(Rec&)>& change) {
    Rec old(lk), now(lk);
    old.l("SerNr") = n;
    ASSERT_TRUE(m4_ReadFirstLPMain(lk, old.p(), 1, kIxExact, nullptr, nullptr));
    CopyPost(lk, old.p(), now.p());
    change(now);
    ASSERT_TRUE(m4_UpdatePost(lk, old.p(), now.p(), 1));
  }
  void Delete(int32_t n) {
    Rec gone(lk);
    gone.l("SerNr") = n;
    ASSERT_TRUE(m4_ReadFirstLPMain(lk, gone.p(), 1, kIxExact, nullptr, nullptr));
    m4_DeletePost(lk, gone.p());
  }
  // What a read of the key's values gives: found, number and name.
  struct Seen {
    bool found;
    int32_t ser;
    std::string name;
    bool operator==(const Seen&) const = default;
  };
  Seen Read(KeyLookup* kept, const char* key, const std::function<void(Rec&)>& values) {
    Rec r(lk);
    // Fields outside the key hold something else before the read.
    r.set("Comment", "left over");
    values(r);
    const bool found = kept ? kept->read(r.p(), 1, kIxNearest) : m4_ReadFirstCKey(lk, key, r.p(), 1, kIxNearest);
    return {found, r.l("SerNr"), r.str("Name") + "|" + r.str("Comment")};
  }
};

TEST_F(KeyLookups, AWriteBetweenReadsIsSeen) {
  struct Case {
    const char* name;
    const char* key;
    std::function<void(Rec&)> values;
    std::function<void(KeyLookups&)> write;
  };
  auto ser = [](int32_t n) { return [n](Rec& r) { r.l("SerNr") = n; }; };
  const Case cases[] = {
      {"the record's name changed", "SerNr", ser(10),
       [](KeyLookups& t) { t.Update(10, [](Rec& r) { r.set("Name", "Renamed"); }); }},
      {"the record deleted: the next one is nearest", "SerNr", ser(10), [](KeyLookups& t) { t.Delete(10); }},
      {"a nearer record stored", "SerNr", ser(9), [](KeyLookups& t) { t.Store(9, "Nine"); }},
      {"a record stored where none was found", "SerNr", ser(30), [](KeyLookups& t) { t.Store(31, "Late"); }},
      {"the record's key changed: another is found", "CustCode",
       [](Rec& r) { r.set("CustCode", "C010"); },
       [](KeyLookups& t) { t.Update(10, [](Rec& r) { r.set("CustCode", "C099"); }); }},
      {"another record's key changed to the one read", "CustCode",
       [](Rec& r) { r.set("CustCode", "C009"); },
       [](KeyLookups& t) { t.Update(16, [](Rec& r) { r.set("CustCode", "C009"); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill();
    KeyLookup kept(lk, c.key);
    const Seen first = Read(&kept, c.key, c.values);
    EXPECT_EQ(first, Read(nullptr, c.key, c.values));
    c.write(*this);
    const Seen fresh = Read(nullptr, c.key, c.values);
    EXPECT_NE(first, fresh);  // the case's write changes what the read gives
    EXPECT_EQ(Read(&kept, c.key, c.values), fresh);
    // Clear the register for the next case.
    for (int32_t n = 1; n <= 40; ++n) {
      Rec r(lk);
      r.l("SerNr") = n;
      if (m4_ReadFirstLPMain(lk, r.p(), 1, kIxExact, nullptr, nullptr)) m4_DeletePost(lk, r.p());
    }
  }
}

// The same key read again: the record and a miss come back as read, each
// image owning its texts (the sanitizers see a shared one freed twice).
TEST_F(KeyLookups, AKeptReadFillsItsOwnImage) {
  Fill();
  Store(12 + 1, std::string(200, 'x'));  // a text too long to stay inside the string
  KeyLookup kept(lk, "SerNr");
  for (int round = 0; round < 3; ++round) {
    Rec a(lk), miss(lk);
    a.l("SerNr") = 13;
    ASSERT_TRUE(kept.read(a.p(), 1, kIxExact));
    EXPECT_EQ(a.str("Name"), std::string(200, 'x'));
    miss.l("SerNr") = 15;
    miss.set("Name", "stale");
    EXPECT_FALSE(kept.read(miss.p(), 1, kIxExact));
    EXPECT_EQ(miss.str("Name"), "");  // cleared, as a failed read leaves it
  }
}

// Many keys, read twice in turn: each kept read gives its own record while
// the kept reads grow.
TEST_F(KeyLookups, ManyKeysEachGiveTheirRecord) {
  for (int32_t n = 1; n <= 300; ++n) Store(n, "Record " + std::to_string(n));
  KeyLookup kept(lk, "SerNr");
  for (int round = 0; round < 2; ++round)
    for (int32_t n = 300; n >= 1; n -= 7) {
      Rec r(lk);
      r.l("SerNr") = n;
      ASSERT_TRUE(kept.read(r.p(), 1, kIxExact)) << n;
      EXPECT_EQ(r.str("Name"), "Record " + std::to_string(n));
    }
}

// A client company's register is read on the server every time.
TEST_F(KeyLookups, AClientReadsThroughItsServer) {
  Fill();
  BecomeClient();
  KeyLookup kept(lk, "SerNr");
  Rec r(lk);
  r.l("SerNr") = 10;
  ASSERT_TRUE(kept.read(r.p(), 1, kIxExact));
  r.l("SerNr") = 10;
  ASSERT_TRUE(kept.read(r.p(), 1, kIxExact));
  EXPECT_EQ(LoopbackCount(mpReadFirstCKey), 2);
}

}  // namespace
