// Data observers on a real database: which writes fire an observer, what
// its routine receives, and the routines that must not run.
#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>
#include <string>
#include <vector>

#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "compiler/q4build.h"
#include "compiler/q4run.h"
#include "qobasm.h"
#include "vm/q4hash.h"
#include "records/m4observers.h"
#include "records/m4dbwrite.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4recid.h"

using namespace dbfixture;

namespace {

// The routine logs what it got to the file its context names.
constexpr const char kRoutines[] =
    "GLOBAL PROCEDURE ObsSeen(RECORD ORVc n, RECORD ORVc o, LONGINT action, STRING context, STRING changes) BEGIN\n"
    "  LogTextToFile(context, action & \" \" & o.Name & \" > \" & n.Name & \" [\" & changes & \"]\");\n"
    "END;\n"
    "GLOBAL PROCEDURE ObsWrong(RECORD ORVc n, LONGINT action) BEGIN\n"
    "  LogTextToFile(\"wrong.log\", \"ran\");\n"
    "END;\n";

class Observers : public DbTest {
 protected:
  // The mail queue an e-mail observer writes to.
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "EMailQueVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Header", M4Str, 200},
             {RecordField, "Body", M4TextField}, {RecordField, "TransDate", M4Date},
             {RecordField, "QueTime", M4Time}, {RecordField, "EMailSent", M4Int}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "RowTyp", M4Int}, {ArrayField, "AddrCode", M4Str, 60},
             {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    ClearDataObservers();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    object_ = dir_.file("obs.qob");
    ASSERT_TRUE(LoadTestUnit(exec, dir_.file("obs.qsl"), object_, kRoutines));
    // A script's log name is one file name in the working folder (the test
    // run's own folder).
    logPath_ = "observers-seen.log";
    std::remove(logPath_.c_str());
  }
  void TearDown() override {
    ClearDataObservers();
    UnmapQob(object_.c_str());
    DbTest::TearDown();
  }
  int Create(const char* routine = "ObsSeen") {
    hstring reg, r, c;
    return CreateDataObserver(reg.copyc("ORVc"), kObserveRoutine, r.copyc(routine), c.copyc(logPath_.c_str()));
  }
  void Predicate(int o, const char* field, const char* values, kCompareType type = kCompareEqual) {
    hstring f, v, none;
    DataObserverAddPredicate(o, f.copyc(field), v.copyc(values), none, type);
  }
  void Watch(int o, const char* field) {
    hstring f;
    DataObserverWatchField(o, f.copyc(field));
  }
  // Inserts a record, then changes the fields given.
  void InsertAndUpdate(int serNr, const char* cust, const char* name, const char* newName, int newQty) {
    Rec r(orv);
    r.l("SerNr") = serNr;
    r.set("CustCode", cust);
    r.set("Name", name);
    r.l("Qty") = 10;
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1));
    Rec n(orv);
    CopyPost(orv, r.p(), n.p());
    n.set("Name", newName);
    n.l("Qty") = newQty;
    ASSERT_TRUE(m4_UpdatePost(orv, r.p(), n.p(), 1));
  }
  std::string Seen() { return ReadWholeFile(logPath_); }

  glExecType* exec = nullptr;
  TempFolder dir_;
  std::string object_, logPath_;
};

TEST_F(Observers, PredicatesAndWatchedFieldsDecideWhatFires) {
  // Fires on CustCode A or B, when Qty changes.
  const int watched = Create();
  Predicate(watched, "CustCode", "A,B");
  Watch(watched, "Qty");
  // No predicate: never fires.
  const int none = Create();
  (void)none;
  InsertAndUpdate(1, "A", "one", "one changed", 12);     // fires: update of Qty
  InsertAndUpdate(2, "C", "two", "two changed", 12);     // other customer
  InsertAndUpdate(3, "B", "three", "three changed", 10); // Qty unchanged
  const std::string seen = Seen();
  // The log file shows the change text's CR LF escaped.
  EXPECT_NE(seen.find(" 1 one > one changed [Qty: 10 -> 12\\r\\n]"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("two"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("three"), std::string::npos) << seen;
  // Inserts compare a record with itself: a watching observer never fires.
  EXPECT_EQ(seen.find("SYSTEM 0 "), std::string::npos) << seen;
}

TEST_F(Observers, WithoutWatchedFieldsEveryWriteOfAMatchFiresAndInListMatchesAnyCase) {
  const int o = Create();
  Predicate(o, "CustCode", "x", kCompareInList);
  InsertAndUpdate(4, "a,X,b", "four", "four changed", 11);
  const std::string seen = Seen();
  EXPECT_NE(seen.find("SYSTEM 0 four > four"), std::string::npos) << seen;
  EXPECT_NE(seen.find("SYSTEM 1 four > four changed"), std::string::npos) << seen;
}

TEST_F(Observers, NumbersContextsAndDeletion) {
  hstring text;
  const int a = Create(), b = Create(), c = Create();
  hstring reg, r, ctx;
  const int named = CreateDataObserver(reg.copyc("ORVc"), kObserveRoutine, r.copyc("ObsSeen"), ctx.copyc("mine"));
  EXPECT_EQ(GetObserverWithContext(text.copyc("mine")), named);
  EXPECT_EQ(GetObserverWithContext(text.copyc("MINE")), -1);
  DeleteObserver(b);
  DeleteObserver(99);  // ignored
  EXPECT_EQ(GetObserverWithContext(text.copyc("mine")), named - 1);
  EXPECT_EQ(DataObserverCount(), 3);
  (void)a;
  (void)c;
  // Unknown fields are traced and change nothing.
  LogCapture log;
  Watch(0, "NoSuchField");
  Predicate(0, "NoSuchField", "1");
  EXPECT_EQ(log.count("field not found for watch"), 1);
  EXPECT_EQ(log.count("field not found for predicate"), 1);
}

// A routine declared otherwise, or missing, runs nothing.
TEST_F(Observers, RoutinesThatDoNotFitRunNothing) {
  LogCapture log;
  for (const char* routine : {"ObsWrong", "NoSuchRoutine"}) {
    const int o = Create(routine);
    Predicate(o, "CustCode", "Z");
  }
  InsertAndUpdate(5, "Z", "five", "five changed", 3);
  EXPECT_EQ(ReadWholeFile(dir_.file("wrong.log")), "");
  EXPECT_GE(log.count("missing or not declared"), 2);
}

// An e-mail observer queues a mail to its context describing the change.
TEST_F(Observers, MailObserverQueuesTheChange) {
  hstring reg, none, ctx;
  const int o = CreateDataObserver(reg.copyc("ORVc"), kObserveMail, none, ctx.copyc("boss@example.com"));
  Predicate(o, "CustCode", "M");
  Watch(o, "Qty");
  InsertAndUpdate(6, "M", "six", "six changed", 12);
  FileDesc2* queue = NameToVc(ggp, "EMailQueVc");
  Rec mail(queue);
  int32_t position = 0;
  ASSERT_TRUE(m4_LoopMain(queue, mail.p(), 0, true, &position));
  record q(queue, mail.p(), nullptr);
  hstring body;
  q.get_textfield("Body", body);
  const std::string text(body.data() ? body.data() : "", size_t(body.length()));
  const std::string header = mail.str("Header");
  EXPECT_NE(header.find("ORVc: "), std::string::npos) << header;
  EXPECT_EQ(text.rfind(header + "\r\n\r\n", 0), 0u) << text;
  const std::string tail = "Qty: 10 -> 12\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  ASSERT_EQ(q.count_rows(), 2);
  row r(queue);
  q.get_row(0, r);
  EXPECT_EQ(r.get_integer("RowTyp"), 1);
  q.get_row(1, r);
  EXPECT_EQ(r.get_integer("RowTyp"), 0);
  hstring to;
  r.get_string("AddrCode", to);
  EXPECT_EQ(std::string(to.data(), size_t(to.length())), "boss@example.com");
  m4date queued{};
  q.get_date("TransDate", queued);
  EXPECT_GT(queued.year, 2000);
  EXPECT_EQ(q.get_long("SerNr"), 1);
  q.abandon();
  // Only the one update fired.
  EXPECT_FALSE(m4_LoopMain(queue, mail.p(), 0, true, &position));
  // A later change is a queued mail of its own, with the next number.
  InsertAndUpdate(7, "M", "seven", "seven changed", 13);
  std::vector<int32_t> numbers;
  position = -1;
  while (m4_LoopMain(queue, mail.p(), 0, true, &position)) numbers.push_back(mail.l("SerNr"));
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2}));
}

// Writing a mail runs, as a linked mail (action 5), the observers of the
// record its first link of kind 1 or 2 comes from; a link of another kind
// counts for nothing.
TEST_F(Observers, AMailWrittenFiresTheObserversOfTheRecordItIsLinkedTo) {
  const int o = Create();
  Predicate(o, "CustCode", "M");
  DataObserverWatchComments(o);  // only linked mails fire it
  FileDesc2* mails = NameToVc(ggp, "MailVc");
  ASSERT_NE(mails, nullptr);
  const struct {
    int serNr;
    int16_t linkType;
    bool fires;
  } cases[] = {{21, 0, false}, {22, 1, true}, {23, 2, true}, {24, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linkType);
    std::remove(logPath_.c_str());
    Rec order(orv);
    order.l("SerNr") = c.serNr;
    order.set("CustCode", "M");
    order.set("Name", ("order " + std::to_string(c.serNr)).c_str());
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(orv, order.p(), &id, &error, -1));
    Rec mail(mails);
    mail.l("SerNr") = c.serNr;
    mail.i("SendFlag") = 0;
    ASSERT_TRUE(m4_InsertPost1(mails, mail.p(), &id, &error, -1));
    hstring from, to;
    ASSERT_TRUE(BuildRecordIdStrH(orv, GetThreadCompno(), order.p(), from));
    ASSERT_TRUE(BuildRecordIdStrH(mails, GetThreadCompno(), mail.p(), to));
    record link(links);
    link.set_string("FromRecidStr", from);
    link.set_string("ToRecidStr", to);
    link.set_integer("LinkType", c.linkType);
    ASSERT_TRUE(m4_InsertPost1(links, link.get_dpr(), &id, &error, -1));
    EXPECT_EQ(Seen(), "");  // neither the order's nor the mail's insert
    Rec changed(mails);
    CopyPost(mails, mail.p(), changed.p());
    changed.i("SendFlag") = 1;
    ASSERT_TRUE(m4_UpdatePost(mails, mail.p(), changed.p(), 1));
    const std::string expected = "SYSTEM 5 order " + std::to_string(c.serNr) + " > order " + std::to_string(c.serNr);
    if (c.fires)
      EXPECT_NE(Seen().find(expected), std::string::npos) << Seen();
    else
      EXPECT_EQ(Seen(), "");
  }
}

}  // namespace
