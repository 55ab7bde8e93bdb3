// Record-list rows through a real socket: only the routines the window
// definition of the named class names run (a spy routine logs each call),
// a key of another register is refused, and with the browse-filtering
// switch on the rows are served on a script thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amain/compiler/compfixture.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "links/l4listrows.h"
#include "serverfixture.h"
#include "server/s4services.h"
#include "servicefixture.h"
#include "vm/m4routines.h"
#include "wire/c4pools.h"

namespace listrows_test {

using namespace servertest;
using namespace servicetest;

// The spy routines: each call is logged.
constexpr const char kSpies[] =
    "GLOBAL FUNCTION STRING 255 OrderCalc(RECORD ORVc r) BEGIN\n"
    "  LogText(0, \"spy column \" & r.SerNr);\n"
    "  OrderCalc = \"abc\" & r.SerNr;\n"
    "END;\n"
    "GLOBAL FUNCTION STRING 255 OtherCalc(RECORD ORVc r) BEGIN\n"
    "  LogText(0, \"spy other \" & r.SerNr);\n"
    "  OtherCalc = \"other\";\n"
    "END;\n"
    "GLOBAL FUNCTION INTEGER OrderLClassRowColor(RECORD ORVc r) BEGIN\n"
    "  LogText(0, \"spy colour \" & r.SerNr);\n"
    "  OrderLClassRowColor = 7;\n"
    "END;\n"
    "GLOBAL FUNCTION INTEGER NoDefClassRowColor(RECORD ORVc r) BEGIN\n"
    "  LogText(0, \"spy nodef \" & r.SerNr);\n"
    "  NoDefClassRowColor = 9;\n"
    "END;\n";

struct Column {
  int16_t kind;
  int32_t field;
  std::string routine;
};

struct Ask {
  const char* cls = "OrderLClass";
  const char* key = "SerNr";
  int32_t first = 1;
  int32_t count = 2;
  bool filtered = false;
  const char* selection = "";
  std::vector<Column> columns;
};

struct Row {
  int16_t colour;
  std::vector<std::string> cells;
};

class ListRows : public Sessions {
 protected:
  void SetUp() override {
    Sessions::SetUp();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    object_ = dir_.file("spies.qob");
    ASSERT_TRUE(LoadTestUnit(exec, dir_.file("spies.qsl"), object_, kSpies));
    // The list window of the orders: one calculated column "OrderCalc".
    WindowBeginDef("OrderLClass", kWinList, "Orders", "");
    Use2View("ORVc");
    RecordList(5, 10, -10, -30);
    Rl2c(10, "No", -1, 0, "SerNr", 0, "SerNr", 0, 0, 0, 0, 0);
    Rlcdesc* calc = Rl2c(60, "Calc", -1, 0, "", 0, "%calculated", 0, 0, 0, 0, 0);
    ASSERT_NE(calc, nullptr);
    SetCalculatedColumn(calc, "OrderCalc", 0);
    EndWindowDef();
    Orders(3);
  }
  void TearDown() override {
    SetBrowseFilteringSwitch(-1);
    ClearAllWindowDefs();
    UnmapQob(object_.c_str());
    Sessions::TearDown();
  }
  // The rows of the reply (empty when the body is empty).
  std::vector<Row> Rows(Raw& raw, const Ask& a, bool* empty = nullptr, int16_t type = mpMlistRowsAsync) {
    raw.Send(type, [&](m4area* b) {
      ROSendInt(b, 7);
      ROSendInt(b, 2);
      ROSendLong(b, 100);
      ROSendInt(b, 9);
      ROSendCStr(b, "ORVc");
      ROSendLong(b, a.first);
      ROSendLong(b, a.count);
      ROSendCStr(b, a.cls);
      hstring text;
      ROSendStrm(b, text);
      ROSendCStr(b, a.key);
      ROSendInt(b, 0);
      ROSendBool(b, a.filtered ? 1 : 0);
      ROSendStrm(b, text.copyc(a.selection));
      ROSendVarpool(b, nullptr);
      ROSendInt(b, int16_t(a.columns.size()));
      for (const Column& c : a.columns) {
        ROSendInt(b, c.kind);
        ROSendLong(b, c.field);
        unsigned char name[64] = {uint8_t(c.routine.size())};
        std::memcpy(name + 1, c.routine.data(), c.routine.size());
        ROSendStrp(b, name);
        ROSendLong(b, 0);
      }
    });
    // Script threads run at the lowest priority: on a loaded machine their
    // answer can take seconds. The bound only ends a hung test.
    Answer answer = raw.Read(30000);
    EXPECT_EQ(answer.status, 0);
    if (empty) *empty = answer.body.empty();
    std::vector<Row> rows;
    mem_reader in;
    in.set(answer.body.data(), int(answer.body.size()), 0);
    if (answer.body.empty() || in.get_int() != 7) return rows;
    (void)in.get_int();
    (void)in.get_long();
    (void)in.get_int();
    (void)in.get_long();
    while (in.get_bool()) {
      if (!in.get_bool()) {
        rows.push_back({-1, {}});
        continue;
      }
      (void)in.get_long();
      Row r{in.get_int(), {}};
      handle_dummy_struct* h = nullptr;
      int32_t size = 0;
      in.get_handle(&h, &size);
      mem_reader cells;
      cells.set(h, size, 0);
      for (size_t c = 0; c < a.columns.size(); c++) {
        hstring t;
        cells.get_string(t);
        r.cells.emplace_back(t.data() ? t.data() : "", size_t(t.length()));
      }
      if (h) m4free(h);
      rows.push_back(r);
    }
    EXPECT_TRUE(in.complete());
    return rows;
  }
  glExecType* exec = nullptr;
  TempFolder dir_;
  std::string object_;
};

TEST_F(ListRows, OnlyTheRoutinesOfTheWindowDefinitionRun) {
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  LogCapture log;
  // The class's own calculated column and row colour run.
  std::vector<Row> rows = Rows(a, {.columns = {{0, 0, ""}, {0, -1, "OrderCalc"}}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].colour, 7);
  EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "abc1"}));
  EXPECT_EQ(log.count("spy column"), 2) << log.text();
  EXPECT_EQ(log.count("spy colour"), 2) << log.text();
  // A routine the definition does not name: the cell is empty, the
  // routine never runs, one log line for the session however often.
  for (int i = 0; i < 2; i++) {
    rows = Rows(a, {.columns = {{0, 0, ""}, {0, -1, "OtherCalc"}}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"2", ""}));
  }
  EXPECT_EQ(log.count("spy other"), 0) << log.text();
  EXPECT_EQ(log.count("OtherCalc is not a column"), 1) << log.text();
  // A class without a window definition: colour 0, its routine not run.
  for (int i = 0; i < 2; i++) {
    rows = Rows(a, {.cls = "NoDefClass", .columns = {{0, 0, ""}}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].colour, 0);
  }
  EXPECT_EQ(log.count("spy nodef"), 0) << log.text();
  EXPECT_EQ(log.count("NoDefClass has no window definition"), 1) << log.text();
  // A key of another register (or none of any): an empty reply, logged
  // once per session; a key of the register itself is served.
  const int before = log.count("spy ");
  for (const char* key : {"FromRecidStr", "NoSuchKey", "FromRecidStr"}) {
    bool empty = false;
    EXPECT_TRUE(Rows(a, {.key = key, .columns = {{0, -1, "OrderCalc"}}}, &empty).empty()) << key;
    EXPECT_TRUE(empty) << key;
  }
  EXPECT_EQ(log.count("spy "), before);
  EXPECT_EQ(log.count("has no key FromRecidStr"), 1) << log.text();
  rows = Rows(a, {.key = "Qty", .count = 3, .columns = {{0, 0, ""}}});
  EXPECT_EQ(rows.size(), 3u);
}

TEST_F(ListRows, WithBrowseFilteringTheRowsAreServedOnAScriptThread) {
  Raw a;
  SignIn(a, "ANN", "127.0.0.1", "M1");
  LogCapture log;
  const Ask filtered{.first = 1, .count = 5, .filtered = true, .selection = "order", .columns = {{0, 0, ""}}};
  SetBrowseFilteringSwitch(0);
  std::vector<Row> here = Rows(a, filtered);
  EXPECT_EQ(log.count("Filtering records on the main thread!"), 1);
  ASSERT_EQ(here.size(), 3u);
  // From other places of the three matches: place 0 is an empty slot,
  // places past the matches send nothing.
  struct Place {
    int32_t first, count;
    std::vector<int> rows;  // indexes into here, -1 the empty slot
  } places[] = {{0, 2, {-1, 0}}, {2, 5, {1, 2}}, {3, 1, {2}}, {4, 2, {}}};
  for (const Place& p : places) {
    Ask at = filtered;
    at.first = p.first;
    at.count = p.count;
    const std::vector<Row> got = Rows(a, at);
    ASSERT_EQ(got.size(), p.rows.size()) << p.first;
    for (size_t i = 0; i < got.size(); i++) {
      if (p.rows[i] < 0) EXPECT_EQ(got[i].colour, -1) << p.first;
      else EXPECT_EQ(got[i].cells, here[size_t(p.rows[i])].cells) << p.first << " " << i;
    }
  }
  const int onMain = log.count("Filtering records on the main thread!");
  SetBrowseFilteringSwitch(1);
  for (int16_t type : {mpMlistRowsAsync, mpMlistRows}) {
    std::vector<Row> there = Rows(a, filtered, nullptr, type);
    ASSERT_EQ(there.size(), here.size());
    for (size_t i = 0; i < here.size(); i++) EXPECT_EQ(there[i].cells, here[i].cells);
  }
  ASSERT_TRUE(WaitListRowsJobs(30000));
  EXPECT_EQ(log.count("Filtering records on the main thread!"), onMain) << log.text();
  EXPECT_EQ(here.size(), 3u);
  // By key too, with the routines of the definition.
  std::vector<Row> byKey = Rows(a, {.columns = {{0, -1, "OrderCalc"}}});
  ASSERT_EQ(byKey.size(), 2u);
  EXPECT_EQ(byKey[1].cells, std::vector<std::string>{"abc2"});
  EXPECT_EQ(byKey[1].colour, 7);
}

}  // namespace listrows_test
