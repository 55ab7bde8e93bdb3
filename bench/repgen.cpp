// A report-generator definition against PostgreSQL 15 running the same
// report as one query.
//
// Ours, in this process on a fresh database file: 100,000 items ("ItemVc",
// 1,000 groups of 100, key "Grp" = group and number) and 2,000 customers
// ("CUVc"). The definition's outer set walks the group register over a
// key range (groups 10 to 989), its inner set the items of the group (a
// selection whose range is evaluated from the group), one Lookup reads the
// item's customer, each item's line prints the number, the name, two
// Formulas (amount × 2, quantity × 3 + 1) and the customer's name, and the
// inner set's footer prints the group and a Total of the amounts reset per
// group. It runs to the text medium (15), as a definition's rows are
// evaluated: every formula, selection and look-up as script code.
//
// Peer, a PostgreSQL cluster on 127.0.0.1 holding the same rows: one query
// (the key range, a join for the look-up, GROUP BY ROLLUP for the group
// totals) written with COPY ... TO a file. Both sides' item lines and group
// totals must agree before a time counts. Prints PostgreSQL time / our
// time, goal 1.0 (0.5 and 0.8 met).
//
//   bench_repgen [items, a multiple of 100]
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "compiler/q4comp.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "enginebench.h"
#include "forms/g4repgendef.h"
#include "forms/g4reprun.h"
#include "netbench.h"
#include "output/r4media.h"
#include "pgpeer.h"
#include "records/m4companies.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "values/m4val.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"

namespace {

using pgpeer::Exec;

constexpr int kCustomers = 2000;
constexpr int kGroupSize = 100;
constexpr int kFirstGroup = 10;
constexpr int kCommitEvery = 1000;

std::string GroupCode(int g) {
  char code[16];
  std::snprintf(code, sizeof code, "G%04d", g);
  return code;
}
std::string CustomerCode(int c) {
  char code[16];
  std::snprintf(code, sizeof code, "C%04d", c);
  return code;
}
int GroupOf(int item) { return (item - 1) / kGroupSize; }
int CustomerOf(int item) { return int((uint32_t(item) * 2654435761u) % kCustomers); }
// Cents: 0.00 .. 1,245.00 in steps of 1.25.
int AmountCents(int item) { return (item % 997) * 125; }
int Quantity(int item) { return item % 50 + 1; }

std::string Cents(long long cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
  return text;
}

void DeclareBenchRegisters() {
  using namespace dictdecl;
  Declare({{RecordBegin, "GrpVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
           {EndRecord}});
  Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 60},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  Declare({{RecordBegin, "ItemVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 40},
           {RecordField, "Grp", M4Str, 20}, {RecordField, "CustCode", M4Str, 20}, {RecordField, "Amount", M4Val},
           {RecordField, "Qty", M4Long}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {KeyBegin, "Grp"},
           {KeySegment, "Grp"}, {KeySegment, "SerNr"}, {EndRecord}});
}

void Store(FileDesc2* reg, record& r, int* inTransaction) {
  benchratio::Check(RecordInsert(reg, r.get_dpr()), "ours: a record is stored");
  if (++*inTransaction == kCommitEvery) {
    (void)m4_DBFlush();
    m4_DBHold();
    *inTransaction = 0;
  }
}

void FillOurs(int items) {
  int inTransaction = 0;
  m4_DBHold();
  FileDesc2* groups = NameToVc(gdefsp, "GrpVc");
  record g(groups);
  for (int n = 0; n < items / kGroupSize; n++) {
    g.set_cstring("Code", GroupCode(n).c_str());
    Store(groups, g, &inTransaction);
  }
  FileDesc2* customers = NameToVc(gdefsp, "CUVc");
  record c(customers);
  for (int n = 0; n < kCustomers; n++) {
    c.set_cstring("Code", CustomerCode(n).c_str());
    c.set_cstring("Name", ("Customer " + std::to_string(n)).c_str());
    Store(customers, c, &inTransaction);
  }
  FileDesc2* reg = NameToVc(gdefsp, "ItemVc");
  record r(reg);
  for (int i = 1; i <= items; i++) {
    r.set_long("SerNr", i);
    r.set_cstring("Name", ("Item " + std::to_string(i)).c_str());
    r.set_cstring("Grp", GroupCode(GroupOf(i)).c_str());
    r.set_cstring("CustCode", CustomerCode(CustomerOf(i)).c_str());
    m4val v;
    SetM4IntVal(&v, AmountCents(i));
    ShiftM4Val(&v, -2);
    r.set_val("Amount", v);
    r.set_long("Qty", Quantity(i));
    Store(reg, r, &inTransaction);
  }
  (void)m4_DBFlush();
}

// Definition rows.
RepGenRowType SetRow(int setNo, int level, const char* reg, const char* var, const char* key) {
  RepGenRowType r;
  r.type = kRgRegister;
  r.left = setNo;
  r.right = level;
  r.cond2 = reg;
  r.cond1 = var;
  r.key = key;
  return r;
}
RepGenRowType SectionRow(int setNo, int kind) {
  RepGenRowType r;
  r.type = kRgSection;
  r.setNo = int16_t(setNo);
  r.kind = int16_t(kind);
  r.sectRowType = -1;
  return r;
}
RepGenRowType LineRow(int setNo, int sect) {
  RepGenRowType r;
  r.type = kRgRow;
  r.setNo = int16_t(setNo);
  r.sectNo = int16_t(sect);
  SetM4IntVal(&r.height, 15);
  r.sectRowType = -1;
  return r;
}
RepGenRowType OutRow(int type, int setNo, int sect, int left, const std::string& cond1) {
  RepGenRowType r;
  r.type = int16_t(type);
  r.setNo = int16_t(setNo);
  r.sectNo = int16_t(sect);
  r.left = left;
  r.right = left + 100;
  r.cond1 = cond1;
  r.sectRowType = -1;
  return r;
}
RepGenRowType FormulaRow(int setNo, int sect, int left, const std::string& expr, int numeric, const char* decimals) {
  RepGenRowType r = OutRow(kRgFormula, setNo, sect, left, expr);
  r.kind = int16_t(numeric);
  r.s4 = decimals;
  return r;
}
RepGenRowType SelectionRow(int setNo, const char* field, const std::string& range, const std::string& code) {
  RepGenRowType r;
  r.type = kRgSelection;
  r.setNo = int16_t(setNo);
  r.cond2 = field;
  r.cond1 = range;
  r.s5 = code;
  r.kind = STYP_STR;
  return r;
}

RepGenView Definition(int lastGroup) {
  RepGenView v;
  v.noHeader = 1;
  v.media = kMediaNone;
  RepGenRowType lookup;
  lookup.type = kRgLookup;
  lookup.setNo = 2;
  lookup.cond1 = "Cu";
  lookup.cond2 = "CUVc";
  lookup.key = "Code";
  lookup.s4 = "It.CustCode";
  RepGenRowType total = OutRow(kRgTotal, 2, kRgSetFooter, 100, "Amount");
  total.cond2 = "GrpSum";
  total.option = 1;
  total.s3 = "2";
  v.rows = {SetRow(1, 1, "GrpVc", "Gr", "Code"),
            SelectionRow(1, "Code", GroupCode(kFirstGroup) + ":" + GroupCode(lastGroup), ""),
            SectionRow(1, kRgSetHeader), SectionRow(1, kRgRecord), SectionRow(1, kRgRecordEnd),
            SectionRow(1, kRgSetFooter),
            SetRow(2, 2, "ItemVc", "It", "Grp"),
            SelectionRow(2, "Grp", "", "Gr.Code & \":\" & Gr.Code"),
            lookup,
            SectionRow(2, kRgSetHeader), SectionRow(2, kRgRecord), LineRow(2, kRgRecord),
            OutRow(kRgField, 2, kRgRecord, 0, "SerNr"), OutRow(kRgField, 2, kRgRecord, 100, "Name"),
            FormulaRow(2, kRgRecord, 200, "It.Amount * 2", 1, "2"), FormulaRow(2, kRgRecord, 300, "It.Qty * 3 + 1", 1, "0"),
            FormulaRow(2, kRgRecord, 400, "Cu.Name", 0, ""),
            SectionRow(2, kRgRecordEnd), SectionRow(2, kRgSetFooter), LineRow(2, kRgSetFooter),
            FormulaRow(2, kRgSetFooter, 0, "Gr.Code", 0, ""), total};
  return v;
}

// What both sides must agree on: the item lines (number, name, amount × 2,
// quantity × 3 + 1, customer) and each group's total.
struct Report {
  std::vector<std::string> lines;
  std::map<std::string, std::string> totals;
};

std::vector<std::string> Cells(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, sep)) out.push_back(cell);
  return out;
}

// Our text: lines ending "\t\r", cells separated by tabs; a line of two
// cells is a group's footer.
Report ReadOurs(const std::string& text) {
  Report r;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\t\r", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    std::vector<std::string> cells = Cells(line, '\t');
    if (cells.size() == 2) r.totals[cells[0]] = cells[1];
    else r.lines.push_back(line);
  }
  return r;
}

double RunOurs(int lastGroup, Report* out) {
  glExecType* exec = GetThreadExec();
  const RepGenView view = Definition(lastGroup);
  DisposeThreadScrTxtH();
  FreeVarPool(&exec->varPool);
  SetThreadRepCancel(0);
  const double t = benchratio::Now();
  DoGenerateReport(exec, view, nullptr);
  handle_dummy_struct* h = GetThreadScrTxtH();
  const std::string text = h ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : "";
  const double took = benchratio::Now() - t;
  benchratio::Check(!GetThreadRepCancel(), "ours: the report runs to its end");
  *out = ReadOurs(text);
  FreeVarPool(&exec->varPool);
  DisposeThreadScrTxtH();
  return took;
}

void FillPeer(PGconn* conn, int items) {
  benchratio::Check(Exec(conn, "CREATE TABLE cu (code text PRIMARY KEY, name text)") &&
                        Exec(conn, "CREATE TABLE items (sernr int PRIMARY KEY, name text, grp text, custcode text, "
                                   "amount numeric(12,2), qty int)") &&
                        Exec(conn, "CREATE INDEX items_grp ON items (grp, sernr)"),
                    "PostgreSQL creates the tables");
  std::string sql = "INSERT INTO cu SELECT 'C' || lpad(n::text, 4, '0'), 'Customer ' || n FROM generate_series(0, " +
                    std::to_string(kCustomers - 1) + ") n";
  benchratio::Check(Exec(conn, sql.c_str()), "PostgreSQL stores the customers");
  Exec(conn, "BEGIN");
  for (int from = 1; from <= items; from += kCommitEvery) {
    std::string values;
    for (int i = from; i < from + kCommitEvery && i <= items; i++) {
      if (!values.empty()) values += ",";
      values += "(" + std::to_string(i) + ",'Item " + std::to_string(i) + "','" + GroupCode(GroupOf(i)) + "','" +
                CustomerCode(CustomerOf(i)) + "'," + Cents(AmountCents(i)) + "," + std::to_string(Quantity(i)) + ")";
    }
    benchratio::Check(Exec(conn, ("INSERT INTO items VALUES " + values).c_str()), "PostgreSQL stores the items");
  }
  Exec(conn, "COMMIT");
  Exec(conn, "ANALYZE");
}

// The same report as one query: the detail rows and, by ROLLUP, a total
// per group (the grand total left out), in group and number order.
double RunPeer(PGconn* conn, int lastGroup, const std::string& file, Report* out) {
  const std::string sql =
      "COPY (SELECT i.grp, i.sernr, i.name, i.amount * 2, i.qty * 3 + 1, c.name, sum(i.amount) "
      "FROM items i LEFT JOIN cu c ON c.code = i.custcode WHERE i.grp BETWEEN '" +
      GroupCode(kFirstGroup) + "' AND '" + GroupCode(lastGroup) +
      "' GROUP BY ROLLUP (i.grp, (i.sernr, i.name, i.amount, i.qty, c.name)) HAVING GROUPING(i.grp) = 0 "
      "ORDER BY i.grp, i.sernr NULLS LAST) TO '" + file + "'";
  const double t = benchratio::Now();
  benchratio::Check(Exec(conn, sql.c_str()), "PostgreSQL writes the report");
  const double took = benchratio::Now() - t;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells = Cells(line, '\t');
    if (cells.size() != 7) continue;
    if (cells[1] == "\\N") out->totals[cells[0]] = cells[6];
    else out->lines.push_back(cells[1] + "\t" + cells[2] + "\t" + cells[3] + "\t" + cells[4] + "\t" + cells[5]);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int items = argc > 1 ? std::max(std::atoi(argv[1]), 2000) : 100000;
  items -= items % kGroupSize;
  const int lastGroup = items / kGroupSize - 1 - kFirstGroup;
  StartEngineBench();
  D4E().delayFlush = false;
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("tarno_bench_repgen_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder);
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);
  DeclareBenchRegisters();
  D4DBInit(256 << 20);
  benchratio::Check(D4DBCreate((folder + "/REP.QDB").c_str()), "ours: the database is created");
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);
  FillOurs(items);
  Report ours;
  const double oursTime = RunOurs(lastGroup, &ours);
  D4DBClose();

  netbench::Postgres pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, folder);
  FillPeer(conn, items);
  Report peer;
  const double peerTime = RunPeer(conn, lastGroup, folder + "/peer.tsv", &peer);
  PQfinish(conn);
  pg.StopCluster();
  std::filesystem::remove_all(folder);

  const size_t expected = size_t(lastGroup - kFirstGroup + 1) * kGroupSize;
  benchratio::Check(ours.lines.size() == expected && peer.lines.size() == expected,
                    "both sides print " + std::to_string(expected) + " item lines: ours " +
                        std::to_string(ours.lines.size()) + ", PostgreSQL " + std::to_string(peer.lines.size()));
  for (size_t i = 0; i < expected; i++)
    benchratio::Check(ours.lines[i] == peer.lines[i],
                      "item line " + std::to_string(i) + " agrees: ours \"" + ours.lines[i] + "\", PostgreSQL \"" +
                          peer.lines[i] + "\"");
  benchratio::Check(ours.totals == peer.totals, "the group totals agree (" + std::to_string(ours.totals.size()) +
                                                    " ours, " + std::to_string(peer.totals.size()) + " PostgreSQL)");

  benchratio::Table table("repgen: a report-generator definition against PostgreSQL 15 running it as one query", 1);
  const std::string name = std::to_string(expected) + " item lines, 2 formulas, 1 look-up, a total per group of 100";
  table.SetGoal(name, 1.0);
  table.AddPair(name, "PostgreSQL", oursTime, peerTime);
  table.Print();
  return 0;
}
