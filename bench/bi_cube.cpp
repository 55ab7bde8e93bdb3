// The business-intelligence cube against PostgreSQL 15.
//
// The facts: 200,000 invoice rows (40,000 approved invoices of five rows,
// 2,000 customers in 10 categories and 5 classifications, 5,000 items in
// 50 groups with two display groups each, 30 objects of 5 types, 20
// salesmen, 8 sales groups, dates over 24 months), stored as records on
// our side and as the same tables in PostgreSQL.
//
// Build. Ours: BuildBI from the stored records (every invoice row a fact
// with its eleven keys, customers, items and objects read by code).
// PostgreSQL: the same facts joined into a table, then the cube over the
// twelve groupings materialised with GROUP BY GROUPING SETS (the twelve
// one-column sets of the cube; a full CUBE over twelve columns would be
// 4,096 sets, of which the queries need these).
//
// Queries: the twelve grouped sums of the invoice amounts (month,
// objects, customer category, item group, object types, salesman, sales
// group, account, customer, item, classification, display groups), and
// one 24-period sum of the months of two years with a two-set filter
// (customer category and display group). Ours: GetBISums and
// GetBIDateRangeSums on the published cube; PostgreSQL: SELECTs on the
// materialised cube and on the facts. Every answer must be equal on both
// sides. Prints PostgreSQL time / ours for the build and the queries,
// goal 1.0 each.
//
//   bench_bi_cube [invoice rows]
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4state.h"
#include "enginebench.h"
#include "forms/g4bisums.h"
#include "forms/g4style.h"
#include "netbench.h"
#include "pgpeer.h"
#include "recordsbench.h"
#include "records/m4companies.h"
#include "records/m4dbwrite.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "values/m4numtext.h"
#include "values/m4val.h"

namespace {

using pgpeer::Exec;

constexpr int kCustomers = 2000;
constexpr int kItems = 5000;
constexpr int kObjects = 30;
constexpr int kMonths = 24;
constexpr int kRowsPerInvoice = 5;
constexpr int kCommitEvery = 1000;
constexpr int kGroupings = 12;

struct InvoiceRow {
  int item;
  int cents;
};
struct Invoice {
  int customer, salesman, salesGroup, object, month, day;
  InvoiceRow rows[kRowsPerInvoice];
};

std::string Code(char prefix, int n) {
  char s[16];
  std::snprintf(s, sizeof s, "%c%04d", prefix, n);
  return s;
}
std::string CustCat(int c) { return "CAT" + std::to_string(c % 10); }
std::string CustClass(int c) { return "K" + std::to_string(c % 5); }
std::string ItemGroup(int i) { return "G" + std::to_string(i % 50); }
std::string DispGroups(int i) { return "D" + std::to_string(i % 7) + ",D" + std::to_string(7 + i % 3); }
std::string ObjType(int o) { return "T" + std::to_string(o % 5); }
std::string Salesman(int s) { return "S" + std::to_string(s); }
std::string SalesGroup(int g) { return "SG" + std::to_string(g); }
// Month 0 is January 2024.
m4date Date(const Invoice& v) { return m4date{int16_t(v.day), int16_t(1 + v.month % 12), int16_t(2024 + v.month / 12), 0}; }
std::string Cents(long long c) {
  char s[32];
  std::snprintf(s, sizeof s, "%s%lld.%02lld", c < 0 ? "-" : "", std::llabs(c) / 100, std::llabs(c) % 100);
  return s;
}

void DeclareRegisters() {
  using namespace dictdecl;
  Declare({{RecordBegin, "IVVc"},
           {RecordField, "SerNr", M4Long},
           {RecordField, "TransDate", M4Date},
           {RecordField, "CustCode", M4Str, 20},
           {RecordField, "SalesMan", M4Str, 20},
           {RecordField, "Objects", M4Str, 60},
           {RecordField, "SalesGroup", M4Str, 20},
           {RecordField, "CurncyCode", M4Str, 5},
           {RecordField, "BaseRate1", M4Val},
           {RecordField, "BaseRate2", M4Val},
           {RecordField, "OKFlag", M4Int},
           {RecordField, "Math", M4Matrix},
           {ArrayBegin, "Rows", M4NoType, 1},
           {ArrayField, "stp", M4Int},
           {ArrayField, "ArtCode", M4Str, 20},
           {ArrayField, "Sum", M4Val},
           {ArrayField, "Quant", M4Val},
           {ArrayField, "Salesmen", M4Str, 40},
           {ArrayField, "Objects", M4Str, 60},
           {EndArray},
           {MainKeyBegin, "SerNr"},
           {KeySegment, "SerNr"},
           {EndRecord}});
  Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "CustCat", M4Str, 10},
           {RecordField, "Classification", M4Str, 10}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  Declare({{RecordBegin, "INVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Group", M4Str, 10},
           {RecordField, "DispGroups", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  Declare({{RecordBegin, "ObjVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "OTCode", M4Str, 10},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
}

void Store(record& r) {
  if (!m4_RecordStore(r.get_fnr(), r.get_dpr(), false)) benchratio::Check(false, "a record stores");
}

m4val CentsVal(int cents) {
  m4val v{}, hundred{}, out{};
  SetM4IntVal(&v, cents);
  SetM4IntVal(&hundred, 100);
  (void)DivM4Val(&v, &hundred, &out);
  return out;
}

void StoreOurs(const std::vector<Invoice>& invoices) {
  m4_DBHold();
  for (int c = 0; c < kCustomers; c++) {
    record r("CUVc");
    r.set_cstring("Code", Code('C', c).c_str());
    r.set_cstring("CustCat", CustCat(c).c_str());
    r.set_cstring("Classification", CustClass(c).c_str());
    Store(r);
  }
  for (int i = 0; i < kItems; i++) {
    record r("INVc");
    r.set_cstring("Code", Code('I', i).c_str());
    r.set_cstring("Group", ItemGroup(i).c_str());
    r.set_cstring("DispGroups", DispGroups(i).c_str());
    Store(r);
  }
  for (int o = 0; o < kObjects; o++) {
    record r("ObjVc");
    r.set_cstring("Code", Code('O', o).c_str());
    r.set_cstring("OTCode", ObjType(o).c_str());
    Store(r);
  }
  (void)m4_DBFlush();
  m4_DBHold();
  m4val one{};
  SetM4IntVal(&one, 1);
  for (size_t n = 0; n < invoices.size(); n++) {
    const Invoice& v = invoices[n];
    record r("IVVc");
    r.set_long("SerNr", int32_t(n + 1));
    r.set_date("TransDate", Date(v));
    r.set_cstring("CustCode", Code('C', v.customer).c_str());
    r.set_cstring("SalesMan", Salesman(v.salesman).c_str());
    r.set_cstring("SalesGroup", SalesGroup(v.salesGroup).c_str());
    r.set_cstring("Objects", Code('O', v.object).c_str());
    r.set_integer("OKFlag", 1);
    for (int i = 0; i < kRowsPerInvoice; i++) {
      row x(r.get_fnr());
      x.set_integer("stp", 1);
      x.set_cstring("ArtCode", Code('I', v.rows[i].item).c_str());
      x.set_val("Sum", CentsVal(v.rows[i].cents));
      x.set_val("Quant", one);
      r.put_row(i, x);
    }
    Store(r);
    if ((n + 1) % kCommitEvery == 0) {
      (void)m4_DBFlush();
      m4_DBHold();
    }
  }
  (void)m4_DBFlush();
}

std::string ValText(const m4val& v) {
  hstring h;
  ValToStr(&v, 2, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// The answers of one side: per grouping, key -> sum text; the periods.
struct Answers {
  std::map<std::string, std::string> groups[kGroupings];
  std::vector<std::string> periods;
};

bi_filter AllDates() {
  bi_filter f;
  f.FromDate = m4date{1, 1, 1900, 0};
  f.ToDate = m4date{31, 12, 2099, 0};
  return f;
}

const char* const kFilterCategory = "CAT3";
const char* const kFilterDisplay = "D2";

double OursQueries(Answers* out) {
  const bi_filter all = AllDates();
  bi_filter two = all;
  two.sets[2].copyc(kFilterCategory);
  two.sets[6].copyc(kFilterDisplay);
  uint8_t notReady = 0;
  const double t = benchratio::Now();
  std::vector<bi_sum> sums[kGroupings];
  for (int g = 0; g < kGroupings; g++) sums[g] = GetBISums(all, int16_t(g), 0, kBIInvoices, &notReady);
  const std::vector<m4val> periods =
      GetBIDateRangeSums(two, m4date{1, 1, 2024, 0}, m4date{31, 12, 2025, 0}, 0, kBIInvoices, &notReady);
  const double took = benchratio::Now() - t;
  benchratio::Check(notReady == 0, "our cube is ready");
  for (int g = 0; g < kGroupings; g++)
    for (const bi_sum& s : sums[g]) out->groups[g][s.GroupKey] = ValText(s.Total);
  for (const m4val& v : periods) out->periods.push_back(ValText(v));
  return took;
}

// The PostgreSQL side's tables, loaded untimed.
void LoadPeer(PGconn* c, const std::vector<Invoice>& invoices) {
  benchratio::Check(Exec(c, "CREATE TABLE customers (code text PRIMARY KEY, cat text, class text)") &&
                        Exec(c, "CREATE TABLE items (code text PRIMARY KEY, grp text, disp text)") &&
                        Exec(c, "CREATE TABLE objects (code text PRIMARY KEY, ot text)") &&
                        Exec(c, "CREATE TABLE inv (sernr int PRIMARY KEY, transdate date, cust text, salesman text, "
                                "objects text, salesgroup text, okflag int)") &&
                        Exec(c, "CREATE TABLE inv_rows (sernr int, rownr int, stp int, artcode text, "
                                "sum numeric(14,2), quant numeric(14,2), PRIMARY KEY (sernr, rownr))"),
                    "PostgreSQL creates the tables");
  auto copy = [&](const char* sql, const std::string& data) {
    PGresult* r = PQexec(c, sql);
    const bool started = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    benchratio::Check(started && PQputCopyData(c, data.data(), int(data.size())) == 1 && PQputCopyEnd(c, nullptr) == 1,
                      std::string("PostgreSQL copies: ") + sql);
    r = PQgetResult(c);
    benchratio::Check(PQresultStatus(r) == PGRES_COMMAND_OK, PQerrorMessage(c));
    PQclear(r);
    while ((r = PQgetResult(c))) PQclear(r);
  };
  std::string data;
  for (int i = 0; i < kCustomers; i++) data += Code('C', i) + "\t" + CustCat(i) + "\t" + CustClass(i) + "\n";
  copy("COPY customers FROM STDIN", data);
  data.clear();
  for (int i = 0; i < kItems; i++) data += Code('I', i) + "\t" + ItemGroup(i) + "\t" + DispGroups(i) + "\n";
  copy("COPY items FROM STDIN", data);
  data.clear();
  for (int i = 0; i < kObjects; i++) data += Code('O', i) + "\t" + ObjType(i) + "\n";
  copy("COPY objects FROM STDIN", data);
  std::string rows;
  data.clear();
  for (size_t n = 0; n < invoices.size(); n++) {
    const Invoice& v = invoices[n];
    const m4date d = Date(v);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", d.year, d.month, d.day);
    data += std::to_string(n + 1) + "\t" + date + "\t" + Code('C', v.customer) + "\t" + Salesman(v.salesman) + "\t" +
            Code('O', v.object) + "\t" + SalesGroup(v.salesGroup) + "\t1\n";
    for (int i = 0; i < kRowsPerInvoice; i++)
      rows += std::to_string(n + 1) + "\t" + std::to_string(i) + "\t1\t" + Code('I', v.rows[i].item) + "\t" +
              Cents(v.rows[i].cents) + "\t1\n";
  }
  copy("COPY inv FROM STDIN", data);
  copy("COPY inv_rows FROM STDIN", rows);
  benchratio::Check(Exec(c, "ANALYZE"), "PostgreSQL analyses");
}

// The grouping columns of the facts table, in the order of our grouping
// numbers 0..11 (7, the account, is empty for invoices).
const char* const kPeerGroupColumns[kGroupings] = {"m::text", "k7", "k2", "k5", "k10", "k0",
                                                   "k8",      "k9", "k1", "k4", "k3",  "k6"};

double PeerBuild(PGconn* c) {
  std::string sets, columns;
  for (int g = 0; g < kGroupings; g++) {
    const std::string col = "g" + std::to_string(g);
    sets += std::string(g ? "," : "") + "(" + col + ")";
    columns += std::string(g ? "," : "") + col;
  }
  std::string firstElements;
  for (int g = 0; g < kGroupings; g++)
    firstElements += std::string(g ? ", " : "") + "split_part(" + kPeerGroupColumns[g] + ", ',', 1) AS g" +
                     std::to_string(g);
  const std::string facts =
      "CREATE TABLE bi_facts AS SELECT i.transdate AS d, extract(month FROM i.transdate)::int AS m, "
      "i.salesman AS k0, i.cust AS k1, coalesce(c.cat, '') AS k2, coalesce(c.class, '') AS k3, "
      "r.artcode AS k4, coalesce(it.grp, '') AS k5, coalesce(it.disp, '') AS k6, i.objects AS k7, "
      "i.salesgroup AS k8, ''::text AS k9, coalesce(o.ot, '') AS k10, r.sum AS amount "
      "FROM inv i JOIN inv_rows r ON r.sernr = i.sernr "
      "LEFT JOIN customers c ON c.code = i.cust LEFT JOIN items it ON it.code = r.artcode "
      "LEFT JOIN objects o ON o.code = i.objects WHERE i.okflag = 1 AND r.stp = 1";
  const std::string cube = "CREATE TABLE bi_cube AS SELECT GROUPING(" + columns + ") AS gid, " + columns +
                           ", sum(amount) AS s FROM (SELECT " + firstElements + ", amount FROM bi_facts) f " +
                           "GROUP BY GROUPING SETS (" + sets + ")";
  const double t = benchratio::Now();
  const bool ok = Exec(c, facts.c_str()) && Exec(c, cube.c_str()) &&
                  Exec(c, "CREATE INDEX bi_cube_gid ON bi_cube (gid)");
  const double took = benchratio::Now() - t;
  benchratio::Check(ok, "PostgreSQL builds the cube");
  return took;
}

double PeerQueries(PGconn* c, Answers* out) {
  std::vector<PGresult*> results;
  const double t = benchratio::Now();
  for (int g = 0; g < kGroupings; g++) {
    const int gid = 4095 & ~(1 << (kGroupings - 1 - g));
    const std::string sql = "SELECT g" + std::to_string(g) + ", s FROM bi_cube WHERE gid = " + std::to_string(gid) +
                            " AND g" + std::to_string(g) + " <> ''";
    results.push_back(PQexec(c, sql.c_str()));
  }
  results.push_back(PQexec(c, ("SELECT coalesce(sum(f.amount), 0) FROM generate_series(0, 23) AS p(n) "
                               "LEFT JOIN bi_facts f ON f.d >= date '2024-01-01' + p.n * interval '1 month' "
                               "AND f.d < date '2024-01-01' + (p.n + 1) * interval '1 month' AND f.k2 = '" +
                               std::string(kFilterCategory) + "' AND '" + kFilterDisplay +
                               "' = ANY(string_to_array(f.k6, ',')) GROUP BY p.n ORDER BY p.n")
                                  .c_str()));
  const double took = benchratio::Now() - t;
  for (int g = 0; g < kGroupings; g++) {
    PGresult* r = results[size_t(g)];
    benchratio::Check(PQresultStatus(r) == PGRES_TUPLES_OK, PQerrorMessage(c));
    for (int i = 0; i < PQntuples(r); i++) out->groups[g][PQgetvalue(r, i, 0)] = PQgetvalue(r, i, 1);
  }
  PGresult* p = results.back();
  benchratio::Check(PQresultStatus(p) == PGRES_TUPLES_OK, PQerrorMessage(c));
  for (int i = 0; i < PQntuples(p); i++) {
    std::string v = PQgetvalue(p, i, 0);
    if (v == "0") v = "0.00";
    out->periods.push_back(v);
  }
  for (PGresult* r : results) PQclear(r);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const int rowsWanted = argc > 1 ? std::max(std::atoi(argv[1]), 1000) : 200000;
  StartEngineBench();
  D4E().delayFlush = false;
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("tarno_bench_bi_cube_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder);
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);
  DeclareRegisters();

  std::mt19937 rnd(145);
  std::vector<Invoice> invoices(size_t(rowsWanted / kRowsPerInvoice));
  for (Invoice& v : invoices) {
    v.customer = int(rnd() % kCustomers);
    v.salesman = int(rnd() % 20);
    v.salesGroup = int(rnd() % 8);
    v.object = int(rnd() % kObjects);
    v.month = int(rnd() % kMonths);
    v.day = 1 + int(rnd() % 28);
    for (InvoiceRow& r : v.rows) {
      r.item = int(rnd() % kItems);
      r.cents = 100 + int(rnd() % 500000);
    }
  }
  (void)recordsbench::CreateOursDb(folder, 256 << 20);
  StoreOurs(invoices);

  double t = benchratio::Now();
  std::shared_ptr<const bi_ctx> cube = BuildBI();
  const double oursBuild = benchratio::Now() - t;
  benchratio::Check(cube->Facts[kBIInvoices].size() == invoices.size() * kRowsPerInvoice, "every row is a fact");
  PublishBICubeForTests(cube);
  Answers ours;
  const double oursQuery = OursQueries(&ours);
  D4DBClose();

  netbench::Postgres pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, folder);
  LoadPeer(conn, invoices);
  const double peerBuild = PeerBuild(conn);
  Answers theirs;
  const double peerQuery = PeerQueries(conn, &theirs);
  PQfinish(conn);
  pg.StopCluster();
  std::filesystem::remove_all(folder);

  for (int g = 0; g < kGroupings; g++)
    benchratio::Check(ours.groups[g] == theirs.groups[g], "grouping " + std::to_string(g) + " agrees (" +
                                                              std::to_string(ours.groups[g].size()) + " and " +
                                                              std::to_string(theirs.groups[g].size()) + " groups)");
  benchratio::Check(ours.periods == theirs.periods && ours.periods.size() == kMonths, "the 24 periods agree");

  benchratio::Table table("bi_cube: the business-intelligence cube against PostgreSQL 15", 1);
  const std::string build = std::to_string(invoices.size() * kRowsPerInvoice) + " invoice rows: cube build";
  const std::string query = "12 grouped sums and a 24-period sum with two sets";
  table.SetGoal(build, 1.0);
  table.SetGoal(query, 1.0);
  table.AddPair(build, "PostgreSQL", oursBuild, peerBuild);
  table.AddPair(query, "PostgreSQL", oursQuery, peerQuery);
  table.Print();
  return 0;
}
