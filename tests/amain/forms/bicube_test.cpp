// The business-intelligence cube built from stored invoices, orders,
// quotations and transactions; its filtered, grouped and monthly sums,
// here and for a client of the server; the build started by the first
// query on a script thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "amain/records/dbfixture.h"
#include "amain/forms/bigate.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"
#include "base/m4thread.h"
#include "client/m4outstanding.h"
#include "forms/g4bichart.h"
#include "forms/g4bisums.h"
#include "forms/g4style.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "startup/m4seams.h"
#include "values/m4numtext.h"
#include "values/m4round.h"

namespace {

using namespace dictdecl;

m4val Amt(int n) {
  m4val v{};
  SetM4IntVal(&v, n);
  return v;
}

std::string T(const m4val& v) {
  hstring h;
  ValToStr(&v, 2, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

class BICube : public dbfixture::OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    const auto docRows = [](const char* reg, const char* date, std::vector<Step> extra) {
      std::vector<Step> d = {{RecordBegin, reg},        {RecordField, "SerNr", M4Long},
                                {RecordField, date, M4Date}, {RecordField, "CustCode", M4Str, 20},
                                {RecordField, "SalesMan", M4Str, 20}, {RecordField, "Objects", M4Str, 60},
                                {RecordField, "SalesGroup", M4Str, 20}, {RecordField, "CurncyCode", M4Str, 5},
                                {RecordField, "BaseRate1", M4Val}, {RecordField, "BaseRate2", M4Val}};
      d.insert(d.end(), extra.begin(), extra.end());
      std::vector<Step> rows = {{RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
                                   {ArrayField, "stp", M4Int},      {ArrayField, "ArtCode", M4Str, 20},
                                   {ArrayField, "Sum", M4Val},      {ArrayField, "Quant", M4Val},
                                   {ArrayField, "Salesmen", M4Str, 40}, {ArrayField, "Objects", M4Str, 60},
                                   {EndArray},                      {MainKeyBegin, "SerNr"},
                                   {KeySegment, "SerNr"},           {EndRecord}};
      d.insert(d.end(), rows.begin(), rows.end());
      for (const Step& step : d) Declare({step});
    };
    docRows("IVVc", "TransDate", {{RecordField, "OKFlag", M4Int}});
    docRows("ORVc", "OrdDate", {{RecordField, "Closed", M4Int}, {RecordField, "OSFlag", M4Int}});
    docRows("QTVc", "QTDate", {{RecordField, "Rejected", M4Int}});
    Declare({{RecordBegin, "TRVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "RegDate", M4Date},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "AccNumber", M4Str, 10},
             {ArrayField, "DebVal", M4Val}, {ArrayField, "CredVal", M4Val}, {ArrayField, "Objects", M4Str, 60},
             {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "CustCat", M4Str, 10},
             {RecordField, "Classification", M4Str, 10}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "INVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Group", M4Str, 10},
             {RecordField, "DispGroups", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "ObjVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "OTCode", M4Str, 10},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    CreateDatabase();
    InstallLayerSeams();
    ResetBIForTests();
  }
  void TearDown() override {
    ResetBIForTests();
    OwnRegistersDbTest::TearDown();
  }

  void Store(record& r) { ASSERT_TRUE(m4_RecordStore(r.get_fnr(), r.get_dpr(), false)); }
  void Code(const char* reg, const char* code, const char* f1, const char* v1, const char* f2, const char* v2) {
    record r(reg);
    r.set_cstring("Code", code);
    r.set_cstring(f1, v1);
    if (f2) r.set_cstring(f2, v2);
    Store(r);
  }
  // A document with one row per (item, sum) pair.
  void Doc(const char* reg, int serNr, const char* dateField, m4date date, const char* cust, const char* objects,
           std::vector<std::pair<const char*, int>> rows, const char* flag = nullptr, int flagValue = 0,
           const char* flag2 = nullptr, int flag2Value = 0, int stp = 1) {
    record r(reg);
    r.set_long("SerNr", serNr);
    r.set_date(dateField, date);
    r.set_cstring("CustCode", cust);
    r.set_cstring("SalesMan", "S0");
    r.set_cstring("Objects", objects);
    if (flag) r.set_integer(flag, int16_t(flagValue));
    if (flag2) r.set_integer(flag2, int16_t(flag2Value));
    int n = 0;
    for (auto& [item, sum] : rows) {
      row x(r.get_fnr());
      x.set_integer("stp", int16_t(stp));
      x.set_cstring("ArtCode", item);
      x.set_val("Sum", Amt(sum));
      x.set_val("Quant", Amt(1));
      x.set_cstring("Objects", n == 0 ? "P1" : "");
      r.put_row(n++, x);
    }
    Store(r);
  }
  void Fill() {
    Code("CUVc", "C1", "CustCat", "RETAIL", "Classification", "A");
    Code("INVc", "I1", "Group", "G1", "DispGroups", "D1,D2");
    Code("INVc", "I2", "Group", "G2", nullptr, nullptr);
    Code("ObjVc", "A", "OTCode", "T1", nullptr, nullptr);
    Code("ObjVc", "P1", "OTCode", "T2", nullptr, nullptr);
    Doc("IVVc", 1, "TransDate", m4date{15, 1, 2025, 0}, "C1", "A", {{"I1", 100}, {"I2", 40}}, "OKFlag", 1);
    Doc("IVVc", 2, "TransDate", m4date{1, 3, 2025, 0}, "C2", "", {{"I1", 7}}, "OKFlag", 1);
    Doc("IVVc", 3, "TransDate", m4date{1, 3, 2025, 0}, "C1", "", {{"I1", 999}}, "OKFlag", 0);  // not approved
    Doc("IVVc", 4, "TransDate", m4date{2, 3, 2024, 0}, "C1", "", {{"I2", 5}}, "OKFlag", 1);
    Doc("IVVc", 5, "TransDate", m4date{2, 3, 2024, 0}, "C1", "", {{"I2", 500}}, "OKFlag", 1, nullptr, 0, 2);
    Doc("ORVc", 1, "OrdDate", m4date{3, 2, 2025, 0}, "C1", "", {{"I1", 60}}, "Closed", 0, "OSFlag", 1);
    Doc("ORVc", 2, "OrdDate", m4date{3, 2, 2025, 0}, "C1", "", {{"I1", 61}}, "Closed", 1, "OSFlag", 1);
    Doc("ORVc", 3, "OrdDate", m4date{3, 2, 2025, 0}, "C1", "", {{"I1", 62}}, "Closed", 0, "OSFlag", 0);
    Doc("QTVc", 1, "QTDate", m4date{4, 2, 2025, 0}, "C1", "", {{"I1", 70}}, "Rejected", 0);
    Doc("QTVc", 2, "QTDate", m4date{4, 2, 2025, 0}, "C1", "", {{"I1", 71}}, "Rejected", 1);
    record tr("TRVc");
    tr.set_long("SerNr", 1);
    tr.set_date("RegDate", m4date{10, 2, 2025, 0});
    row x(tr.get_fnr());
    x.set_cstring("AccNumber", "1910");
    x.set_val("CredVal", Amt(40));
    x.set_cstring("Objects", "A,P1");
    tr.put_row(0, x);
    Store(tr);
  }
};

TEST_F(BICube, TheBuildTakesTheFactsAndTheirKeys) {
  Fill();
  std::shared_ptr<const bi_ctx> cube = BuildBI();
  ASSERT_EQ(cube->Facts[kBIInvoices].size(), 4u);  // not approved and stp 2 left out
  ASSERT_EQ(cube->Facts[kBIOrders].size(), 1u);
  ASSERT_EQ(cube->Facts[kBIQuotations].size(), 1u);
  ASSERT_EQ(cube->Facts[kBITransactions].size(), 1u);
  const bi_datum& first = cube->Facts[kBIInvoices][0];
  EXPECT_EQ(first.Keys[0], "S0");
  EXPECT_EQ(first.Keys[1], "C1");
  EXPECT_EQ(first.Keys[2], "RETAIL");
  EXPECT_EQ(first.Keys[3], "A");
  EXPECT_EQ(first.Keys[5], "G1");
  EXPECT_EQ(first.Keys[6], "D1,D2");
  EXPECT_EQ(first.Keys[7], "A,P1");
  EXPECT_EQ(first.Keys[10], "T1,T2");
  EXPECT_EQ(T(first.Amount), "100.00");
  EXPECT_EQ(cube->Facts[kBIInvoices][1].Keys[7], "A");
  EXPECT_TRUE(cube->Facts[kBIInvoices][2].Keys[2].empty());  // no customer C2
  const bi_datum& t = cube->Facts[kBITransactions][0];
  EXPECT_EQ(T(t.Amount), "-40.00");
  EXPECT_EQ(t.Keys[9], "1910");
  EXPECT_EQ(t.Keys[10], "T1,T2");
  EXPECT_TRUE(t.Keys[1].empty());
}

// An invoice in the second base currency is converted by its rates and
// rounded by the company's currency rule, not by a fixed two decimals.
TEST_F(BICube, AnInvoiceInTheSecondBaseCurrencyIsRoundedByTheCurrencyRule) {
  record iv("IVVc");
  iv.set_long("SerNr", 1);
  iv.set_date("TransDate", m4date{15, 1, 2025, 0});
  iv.set_integer("OKFlag", 1);
  iv.set_val("BaseRate1", Amt(1));
  iv.set_val("BaseRate2", Amt(3));
  row x(iv.get_fnr());
  x.set_integer("stp", 1);
  x.set_cstring("ArtCode", "I1");
  x.set_val("Sum", Amt(100));
  iv.put_row(0, x);
  Store(iv);
  const uint32_t before = CompanyCurRoundoff();
  const struct {
    roundoff_t rule;
    const char* amount;
  } cases[] = {
      {MakeRoundoff(2, 0, 0, 0), "33.33"},
      {MakeRoundoff(0, 0, 0, 0), "33.00"},
      {MakeRoundoff(1, kRoundStepHalves, 0, 0), "33.50"},
  };
  for (const auto& c : cases) {
    SetCompanyCurRoundoff(c.rule);
    std::shared_ptr<const bi_ctx> cube = BuildBI();
    ASSERT_EQ(cube->Facts[kBIInvoices].size(), 1u);
    EXPECT_EQ(T(cube->Facts[kBIInvoices][0].Amount), c.amount) << c.rule;
  }
  SetCompanyCurRoundoff(before);
}

TEST_F(BICube, SumsByGroupAndMonthHereAndForAClient) {
  Fill();
  PublishBICubeForTests(BuildBI());
  bi_filter all;
  all.ToDate = m4date{31, 12, 2099, 0};
  uint8_t notReady = 9;
  std::vector<bi_sum> byMonth = GetBISums(all, 0, 0, kBIInvoices, &notReady);
  EXPECT_EQ(notReady, 0);
  std::map<std::string, std::string> months;
  for (const bi_sum& s : byMonth) months[s.GroupKey] = T(s.Total);
  // March of two years in one group.
  EXPECT_EQ(months, (std::map<std::string, std::string>{{"1", "140.00"}, {"3", "12.00"}}));
  bi_filter customer = all;
  customer.sets[1].copyc("C1");
  std::vector<bi_sum> byItem = GetBISums(customer, 9, 0, kBIInvoices, &notReady);
  std::map<std::string, std::string> items;
  for (const bi_sum& s : byItem) items[s.GroupKey] = T(s.Total);
  EXPECT_EQ(items, (std::map<std::string, std::string>{{"I1", "100.00"}, {"I2", "45.00"}}));
  customer.sets[1].copyc("C1,C2");
  EXPECT_TRUE(GetBISums(customer, 9, 0, kBIInvoices, &notReady).empty());
  EXPECT_TRUE(GetBISums(all, 12, 0, kBIInvoices, &notReady).empty());
  EXPECT_EQ(notReady, 0);

  // Months from the 15th of January 2025 to the 10th of March: every
  // later period starts on the first, so the 1st of March counts.
  bi_filter range = all;
  std::vector<m4val> periods =
      GetBIDateRangeSums(range, m4date{15, 1, 2025, 0}, m4date{10, 3, 2025, 0}, 0, kBIInvoices, &notReady);
  ASSERT_EQ(periods.size(), 3u);
  EXPECT_EQ(T(periods[0]), "140.00");
  EXPECT_EQ(T(periods[1]), "0.00");
  EXPECT_EQ(T(periods[2]), "7.00");
  EXPECT_TRUE(GetBIDateRangeSums(range, m4date{10, 3, 2025, 0}, m4date{1, 3, 2025, 0}, 0, kBIInvoices, &notReady)
                  .empty());

  // The client's requests give the server's answers.
  BecomeClient();
  std::vector<bi_sum> remote = GetBISums(all, 0, 0, kBIInvoices, &notReady);
  EXPECT_EQ(notReady, 0);
  std::map<std::string, std::string> remoteMonths;
  for (const bi_sum& s : remote) remoteMonths[s.GroupKey] = T(s.Total);
  EXPECT_EQ(remoteMonths, months);
  std::vector<m4val> remotePeriods =
      GetBIDateRangeSums(range, m4date{15, 1, 2025, 0}, m4date{10, 3, 2025, 0}, 0, kBIInvoices, &notReady);
  ASSERT_EQ(remotePeriods.size(), 3u);
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(T(remotePeriods[i]), T(periods[i]));
}

// The groups the build lays out answer every grouping, filtered or not,
// as the same facts grouped while they are read (a cube without them).
TEST_F(BICube, TheBuildsGroupsAnswerAsTheFactsGroupedWhileRead) {
  Fill();
  std::shared_ptr<const bi_ctx> built = BuildBI();
  auto plain = std::make_shared<bi_ctx>();
  for (int set = 0; set < kBIDataSets; set++) plain->Facts[set] = built->Facts[set];
  bi_filter all;
  all.ToDate = m4date{31, 12, 2099, 0};
  bi_filter one = all;
  one.sets[1].copyc("C1");
  bi_filter march = all;
  march.FromDate = m4date{1, 3, 2025, 0};
  std::vector<std::string> answers[2];
  for (int which = 0; which < 2; which++) {
    PublishBICubeForTests(which == 0 ? built : std::shared_ptr<const bi_ctx>(plain));
    for (int16_t set = 0; set < kBIDataSets; set++)
      for (int16_t g = 0; g < 12; g++)
        for (const bi_filter* f : {&all, &one, &march}) {
          uint8_t notReady = 9;
          std::string text;
          for (const bi_sum& s : GetBISums(*f, g, 0, set, &notReady)) text += s.GroupKey + "=" + T(s.Total) + ";";
          answers[which].push_back(text);
        }
  }
  EXPECT_EQ(answers[0], answers[1]);
  size_t filled = 0;
  for (const std::string& a : answers[0]) filled += a.empty() ? 0 : 1;
  EXPECT_GT(filled, 20u);
}

TEST_F(BICube, TheFirstQueryStartsOneBuildAndAReloadReplacesTheCube) {
  Fill();
  bi_filter all;
  all.ToDate = m4date{31, 12, 2099, 0};
  uint8_t notReady = 0;
  BIBuildGate gate;
  ASSERT_TRUE(gate.ok());
  EXPECT_TRUE(GetBISums(all, 0, 0, kBIInvoices, &notReady).empty());
  EXPECT_EQ(notReady, 1);
  EXPECT_FALSE(InitBIIfNeeded(false));  // one build at a time
  gate.Open();
  ASSERT_TRUE(WaitBIBuild(60000));
  EXPECT_EQ(BIStatus(), 2);
  std::shared_ptr<const bi_ctx> old = CurrentBICube();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Facts[kBIInvoices].size(), 4u);
  EXPECT_FALSE(InitBIIfNeeded(false));
  EXPECT_TRUE(InitBIIfNeeded(true));
  ASSERT_TRUE(WaitBIBuild(60000));
  EXPECT_NE(CurrentBICube(), old);
  EXPECT_EQ(old->Facts[kBIInvoices].size(), 4u);  // still readable by whoever holds it
}

// The reload tool returns once the new cube is published, with what was
// stored since the first build: while the rebuild is held the old cube is
// still the published one, and the tool is still waiting.
TEST_F(BICube, TheReloadToolReturnsWithTheCubeOfWhatWasStoredSince) {
  Fill();
  ASSERT_TRUE(InitBIIfNeeded(false));
  ASSERT_TRUE(WaitBIBuild(60000));
  const std::shared_ptr<const bi_ctx> old = CurrentBICube();
  ASSERT_TRUE(old);
  Doc("IVVc", 6, "TransDate", m4date{20, 3, 2025, 0}, "C2", "", {{"I2", 30}}, "OKFlag", 1);
  BIBuildGate gate;
  ASSERT_TRUE(gate.ok());
  std::atomic<bool> heldWithOld{false}, opened{false};
  std::thread opener([&] {
    while (BIStatus() != 3) std::this_thread::yield();
    heldWithOld = CurrentBICube() == old;
    opened = true;
    gate.Open();
  });
  ReloadBICube();
  const bool openedBeforeReturn = opened;
  opener.join();
  EXPECT_TRUE(openedBeforeReturn);
  EXPECT_TRUE(heldWithOld);
  EXPECT_EQ(BIStatus(), 2);
  ASSERT_NE(CurrentBICube(), old);
  EXPECT_EQ(CurrentBICube()->Facts[kBIInvoices].size(), old->Facts[kBIInvoices].size() + 1);
}

// At a server, a client's query finds the cube behind once an invoice
// (or a customer its keys come from) was stored since the build: it is
// answered not ready and a rebuild starts. The session asking again is
// answered by the first cube that holds what it waited for, even though
// more was stored meanwhile; its next query finds the cube behind again.
TEST_F(BICube, AQueryAfterAStoreWaitsForOneRebuild) {
  Fill();
  ASSERT_TRUE(InitBIIfNeeded(false));
  ASSERT_TRUE(WaitBIBuild(60000));
  const size_t first = CurrentBICube()->Facts[kBIInvoices].size();
  EXPECT_FALSE(BICubeBehindForSession());
  Doc("IVVc", 6, "TransDate", m4date{20, 3, 2025, 0}, "C2", "", {{"I2", 30}}, "OKFlag", 1);
  EXPECT_TRUE(BICubeBehindForSession());
  ASSERT_TRUE(WaitBIBuild(60000));
  Doc("IVVc", 7, "TransDate", m4date{21, 3, 2025, 0}, "C2", "", {{"I2", 31}}, "OKFlag", 1);
  EXPECT_FALSE(BICubeBehindForSession());
  EXPECT_EQ(CurrentBICube()->Facts[kBIInvoices].size(), first + 1);
  EXPECT_TRUE(BICubeBehindForSession());
  ASSERT_TRUE(WaitBIBuild(60000));
  EXPECT_FALSE(BICubeBehindForSession());
  EXPECT_EQ(CurrentBICube()->Facts[kBIInvoices].size(), first + 2);
  Code("CUVc", "C2", "CustCat", "TRADE", nullptr, nullptr);
  EXPECT_TRUE(BICubeBehindForSession());
  ASSERT_TRUE(WaitBIBuild(60000));
  EXPECT_FALSE(BICubeBehindForSession());
  EXPECT_EQ(CurrentBICube()->Facts[kBIInvoices][2].Keys[2], "TRADE");
}

// Two processes: invoices stored through a real server; this process, its
// client, asks for sums (2006) and monthly sums (2007). The server has no
// cube at first: it answers not ready and builds one; then it answers
// what the cube of those invoices holds.
constexpr char kInvoiceDataDef[] =
    "RecordBegin(\"IVVc\", \"-\", \"ivvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"TransDate\", 6, 0, \"\");\n"
    "RecordField(\"CustCode\", 1, 20, \"\");\n"
    "RecordField(\"OKFlag\", 10, 0, \"\");\n"
    "RecordField(\"Math\", 31, 0, \"\");\n"
    "ArrayBegin(\"Math\", \"Rows\", 1);\n"
    "ArrayField(\"stp\", 10, 0, \"\");\n"
    "ArrayField(\"ArtCode\", 1, 20, \"\");\n"
    "ArrayField(\"Sum\", 2, 0, \"\");\n"
    "EndArray;\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";
const std::string kBIServerDataDef = std::string(servertest::kRtVcDataDef) + kInvoiceDataDef;

class BICubeAtAServer : public servertest::ServerProcessTest {
 protected:
  BICubeAtAServer() : ServerProcessTest(kBIServerDataDef.c_str()) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "IVVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TransDate", M4Date},
             {RecordField, "CustCode", M4Str, 20}, {RecordField, "OKFlag", M4Int}, {RecordField, "Math", M4Matrix},
             {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int}, {ArrayField, "ArtCode", M4Str, 20},
             {ArrayField, "Sum", M4Val}, {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  // The sums by the grouping once the server answers them (each answer a
  // round trip; bounded).
  static std::map<std::string, std::string> SumsOnceReady(const bi_filter& filter, int16_t grouping,
                                                          uint8_t* notReady) {
    std::vector<bi_sum> sums;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      sums = GetBISums(filter, grouping, 0, kBIInvoices, notReady);
      if (*notReady) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (*notReady && std::chrono::steady_clock::now() < until);
    std::map<std::string, std::string> out;
    for (const bi_sum& s : sums) out[s.GroupKey] = T(s.Total);
    return out;
  }
  static void Invoice(int serNr, m4date date, const char* customer, int okFlag,
                      std::vector<std::pair<const char*, int>> rows) {
    record r("IVVc");
    r.set_long("SerNr", serNr);
    r.set_date("TransDate", date);
    r.set_cstring("CustCode", customer);
    r.set_integer("OKFlag", int16_t(okFlag));
    int n = 0;
    for (auto& [item, sum] : rows) {
      row x(r.get_fnr());
      x.set_integer("stp", 1);
      x.set_cstring("ArtCode", item);
      x.set_val("Sum", Amt(sum));
      r.put_row(n++, x);
    }
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(r.get_fnr(), r.get_dpr(), &id, &error, -1)) << serNr;
  }
};

TEST_F(BICubeAtAServer, AClientsSumsAreTheServersCubeOnceItIsBuilt) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Invoice(1, m4date{15, 1, 2025, 0}, "C1", 1, {{"I1", 100}, {"I2", 40}}));
  ASSERT_NO_FATAL_FAILURE(Invoice(2, m4date{1, 3, 2025, 0}, "C2", 1, {{"I1", 7}}));
  ASSERT_NO_FATAL_FAILURE(Invoice(3, m4date{1, 3, 2025, 0}, "C1", 0, {{"I1", 999}}));  // not approved
  bi_filter all;
  all.ToDate = m4date{31, 12, 2099, 0};
  uint8_t notReady = 9;
  // The first request starts the build on another thread. Over three
  // invoices the build can end before that request reads the cube: then
  // its answer is already the whole one, as any later one may be.
  const size_t firstSize = GetBISums(all, 0, 0, kBIInvoices, &notReady).size();
  ASSERT_LE(notReady, 1);
  EXPECT_EQ(firstSize, notReady ? 0u : 2u);
  std::vector<m4val> early =
      GetBIDateRangeSums(all, m4date{15, 1, 2025, 0}, m4date{10, 3, 2025, 0}, 0, kBIInvoices, &notReady);
  EXPECT_EQ(early.size(), notReady ? 0u : 3u);
  // The build the first request started ends; each answer is a round
  // trip, bounded.
  std::vector<bi_sum> months;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    months = GetBISums(all, 0, 0, kBIInvoices, &notReady);
    if (notReady) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (notReady && std::chrono::steady_clock::now() < until);
  ASSERT_EQ(notReady, 0) << ReadWholeFile(server_.file("tarno.log"));
  std::map<std::string, std::string> byMonth, byItem;
  for (const bi_sum& s : months) byMonth[s.GroupKey] = T(s.Total);
  EXPECT_EQ(byMonth, (std::map<std::string, std::string>{{"1", "140.00"}, {"3", "7.00"}}));
  for (const bi_sum& s : GetBISums(all, 9, 0, kBIInvoices, &notReady)) byItem[s.GroupKey] = T(s.Total);
  EXPECT_EQ(byItem, (std::map<std::string, std::string>{{"I1", "107.00"}, {"I2", "40.00"}}));
  const std::vector<m4val> periods =
      GetBIDateRangeSums(all, m4date{15, 1, 2025, 0}, m4date{10, 3, 2025, 0}, 0, kBIInvoices, &notReady);
  EXPECT_EQ(notReady, 0);
  ASSERT_EQ(periods.size(), 3u);
  EXPECT_EQ(T(periods[0]), "140.00");
  EXPECT_EQ(T(periods[1]), "0.00");
  EXPECT_EQ(T(periods[2]), "7.00");
  server->Stop(SIGTERM);
}

// An invoice stored through the server after its cube was built is in
// the client's next answers, after the reload tool as after any redraw:
// the server finds its cube behind, rebuilds it and answers not ready
// meanwhile. An update that approves an invoice counts as well.
TEST_F(BICubeAtAServer, AnInvoiceStoredAfterTheServersBuildIsInTheClientsNextSums) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Invoice(1, m4date{15, 1, 2025, 0}, "C1", 1, {{"I1", 100}}));
  ASSERT_NO_FATAL_FAILURE(Invoice(2, m4date{1, 3, 2025, 0}, "C2", 0, {{"I1", 30}}));  // not approved
  bi_filter all;
  all.ToDate = m4date{31, 12, 2099, 0};
  uint8_t notReady = 9;
  EXPECT_EQ(SumsOnceReady(all, 8, &notReady), (std::map<std::string, std::string>{{"C1", "100.00"}}));
  ASSERT_EQ(notReady, 0) << ReadWholeFile(server_.file("tarno.log"));
  // Unchanged, the cube answers at once.
  EXPECT_EQ(GetBISums(all, 8, 0, kBIInvoices, &notReady).size(), 1u);
  EXPECT_EQ(notReady, 0);

  ASSERT_NO_FATAL_FAILURE(Invoice(3, m4date{2, 3, 2025, 0}, "C1", 1, {{"I2", 25}}));
  ReloadBICube();
  EXPECT_EQ(SumsOnceReady(all, 8, &notReady), (std::map<std::string, std::string>{{"C1", "125.00"}}));
  ASSERT_EQ(notReady, 0) << ReadWholeFile(server_.file("tarno.log"));

  record stored("IVVc");
  stored.set_long("SerNr", 2);
  ASSERT_TRUE(m4_ReadFirstLPMain(stored.get_fnr(), stored.get_dpr(), 1, kIxExact, nullptr, nullptr));
  record approved("IVVc");
  approved.copy(stored);
  approved.set_integer("OKFlag", 1);
  int16_t error = 0;
  ASSERT_TRUE(m4_UpdatePostID4(approved.get_fnr(), approved.get_dpr(), stored.get_dpr(), &error, -1)) << error;
  const std::vector<m4val> periods = [&] {
    std::vector<m4val> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      out = GetBIDateRangeSums(all, m4date{1, 1, 2025, 0}, m4date{31, 3, 2025, 0}, 0, kBIInvoices, &notReady);
      if (notReady) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (notReady && std::chrono::steady_clock::now() < until);
    return out;
  }();
  ASSERT_EQ(notReady, 0);
  ASSERT_EQ(periods.size(), 3u);
  EXPECT_EQ(T(periods[0]), "100.00");
  EXPECT_EQ(T(periods[2]), "55.00");
  server->Stop(SIGTERM);
}

}  // namespace
