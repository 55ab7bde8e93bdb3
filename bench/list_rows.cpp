// Record-list rows through the server: request 26 for 50 rows of 5
// columns in the order of a secondary key, from a random start, out of a
// register of 100,000 records held by a server tarno (started here on a
// temporary folder); this program is its logged-in client over 127.0.0.1.
// Beside it PostgreSQL (started here in a temporary folder) answers the
// same page through libpq's PQexecPrepared: SELECT of the 5 columns WHERE
// code >= $1 ORDER BY code LIMIT 50, with an index on code. One connection
// each; both sides are checked (every page has its 50 rows, each with the
// code expected at its place). Rounds alternate.
// A second case filters: the select string of two words that 5% of the
// records hold (in their name), 200 requests for 50 rows from a random
// place of the filtered list, against PostgreSQL's same page with ILIKE
// filters on the name, OFFSET and LIMIT in the order of the code index.
// Each page must equal PostgreSQL's.
//
//   bench_list_rows [pages per round]
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "pgpeer.h"
#include "recordsbench.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "client/m4client.h"
#include "defs/d8lookup.h"
#include "net/s4start.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "wire/c4pools.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kPage = 50;

constexpr const char kDataDef[] =
    "RecordBegin(\"LrBenchVc\", \"-\", \"lrbenchvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "RecordField(\"City\", 1, 30, \"\");\n"
    "RecordField(\"Phone\", 1, 20, \"\");\n"
    "RecordField(\"Qty\", 5, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "KeyBegin(\"Code\"); KeySegment(\"Code\"); KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

// The columns asked for, by field number of the register above: Code,
// Name, City, Phone, Qty.
constexpr int32_t kColumns[5] = {1, 2, 3, 4, 5};

// The code of the record at a place (0-based) of the key's order.
std::string CodeAt(int place) {
  char text[16];
  std::snprintf(text, sizeof text, "K%07d", place);
  return text;
}

using pgpeer::Exec;

// The two words of the filtered case: 5% of the names hold both.
constexpr const char kFilterWords[] = "qz7blue xw9tag";
bool Filtered(int i) { return i % 20 == 0; }

// Request 26 for the page at the 1-based position (of the filtered list
// when filtered); the codes of its rows.
std::vector<std::string> OurPage(int32_t position, bool filtered = false) {
  m4area* body = NewM4Area();
  ROSendInt(body, 1);     // window
  ROSendInt(body, 1);     // list
  ROSendLong(body, 0);    // row base
  ROSendInt(body, 0);     // tag
  ROSendCStr(body, "LrBenchVc");
  ROSendLong(body, position);
  ROSendLong(body, kPage);
  ROSendCStr(body, "LrBenchLClass");
  hstring none;
  ROSendStrm(body, none);
  ROSendCStr(body, "Code");
  ROSendInt(body, 0);     // ascending
  ROSendBool(body, filtered ? 1 : 0);
  hstring words;
  ROSendStrm(body, filtered ? words.copyc(kFilterWords) : none);
  ROSendVarpool(body, nullptr);
  ROSendInt(body, 5);
  for (int32_t field : kColumns) {
    ROSendInt(body, 0);
    ROSendLong(body, field);
    ROSendStrp(body, nullptr);
    ROSendLong(body, 0);
  }
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  std::vector<std::string> codes;
  if (SendM4Message(mpMlistRows, body, &reply, &in)) {
    for (int i = 0; i < 4; i++) (void)(i == 2 ? in.get_long() : in.get_int());
    (void)in.get_long();  // total
    while (in.get_bool()) {
      if (!in.get_bool()) continue;
      (void)in.get_long();  // record id
      (void)in.get_int();   // colour
      handle_dummy_struct* columns = nullptr;
      int32_t size = 0;
      in.get_handle(&columns, &size);
      mem_reader row;
      row.set(columns, size, 0);
      hstring code;
      row.get_string(code);
      codes.emplace_back(code.data() ? code.data() : "", size_t(code.length()));
      if (columns) m4free(columns);
      if (!in.complete()) break;
    }
  }
  FreeM4Area(body);
  if (reply) m4free(reply);
  return codes;
}

bool PageIsRight(const std::vector<std::string>& codes, int place) {
  if (codes.size() != size_t(kPage)) return false;
  for (int i = 0; i < kPage; i++)
    if (codes[size_t(i)] != CodeAt(place + i)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = std::max(argc > 1 ? std::atoi(argv[1]) : 2000, 10);
  StartEngineBench();
  const std::string folder =
      std::filesystem::temp_directory_path() / ("bench_list_rows_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
  FileDesc2* reg = DeclareRegister("LrBenchVc",
                                   {{"SerNr", M4Long, 0}, {"Code", M4Str, 20}, {"Name", M4Str, 40},
                                    {"City", M4Str, 30}, {"Phone", M4Str, 20}, {"Qty", M4Long, 0}},
                                   {{"SerNr"}, {"Code", "SerNr"}});
  recordsbench::CreateOursDb(folder, 4'000'000);

  const int port = netbench::FreePort();
  const pid_t server = netbench::StartTarnoServer(folder, port);
  netbench::UseAsClient();
  benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);

  // Record i gets a code of a shuffled place, so the key's order is not
  // the order of insertion.
  std::mt19937 rnd(11);
  std::vector<int> places(kRecords);
  for (int i = 0; i < kRecords; i++) places[size_t(i)] = i;
  std::shuffle(places.begin(), places.end(), rnd);
  struct Row {
    std::string code, name, city, phone;
    int32_t qty;
  };
  std::vector<Row> rows;
  rows.reserve(kRecords);
  for (int i = 0; i < kRecords; i++)
    rows.push_back({CodeAt(places[size_t(i)]),
                    "Name " + std::to_string(i) + (Filtered(i) ? " QZ7Blue xw9TAG " : " ") +
                        recordsbench::RandomText(rnd, 10, 20),
                    recordsbench::RandomText(rnd, 8, 16), std::to_string(1000000 + i), int32_t(rnd() % 1000)});
  auto field = [&](M4Handle h, const char* name) { return reinterpret_cast<char*>(h) + FieldNameDescC(reg, name)->fo; };
  for (int i = 0; i < kRecords; i++) {
    const Row& r = rows[size_t(i)];
    auto h = static_cast<M4Handle>(m4malloc(reg->recLength));
    std::memset(h, 0, size_t(reg->recLength));
    RecordClear(reg, h);
    *reinterpret_cast<int32_t*>(field(h, "SerNr")) = i + 1;
    reinterpret_cast<hstring*>(field(h, "Code"))->copyc(r.code.c_str());
    reinterpret_cast<hstring*>(field(h, "Name"))->copyc(r.name.c_str());
    reinterpret_cast<hstring*>(field(h, "City"))->copyc(r.city.c_str());
    reinterpret_cast<hstring*>(field(h, "Phone"))->copyc(r.phone.c_str());
    *reinterpret_cast<int32_t*>(field(h, "Qty")) = r.qty;
    int32_t id = -1;
    int16_t error = 0;
    benchratio::Check(m4_InsertPost1(reg, h, &id, &error, -1) && error == 0, "a record is stored at the server");
    DisposePost(reg, &h);
  }

  netbench::Postgres pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, folder);
  benchratio::Check(Exec(conn, "CREATE TABLE lr (sernr integer PRIMARY KEY, code text, name text, city text,"
                               " phone text, qty integer)"),
                    "the table");
  Exec(conn, "BEGIN");
  PGresult* prep = PQprepare(conn, "ins", "INSERT INTO lr VALUES ($1,$2,$3,$4,$5,$6)", 6, nullptr);
  PQclear(prep);
  for (int i = 0; i < kRecords; i++) {
    const Row& r = rows[size_t(i)];
    const std::string values[6] = {std::to_string(i + 1), r.code, r.name, r.city, r.phone, std::to_string(r.qty)};
    const char* p[6];
    for (int k = 0; k < 6; k++) p[k] = values[k].c_str();
    PGresult* res = PQexecPrepared(conn, "ins", 6, p, nullptr, nullptr, 0);
    benchratio::Check(PQresultStatus(res) == PGRES_COMMAND_OK, "a row is stored");
    PQclear(res);
  }
  Exec(conn, "COMMIT");
  Exec(conn, "CREATE INDEX lr_code ON lr (code)");
  Exec(conn, "ANALYZE lr");
  prep = PQprepare(conn, "page",
                   "SELECT code, name, city, phone, qty FROM lr WHERE code >= $1 ORDER BY code LIMIT 50", 1, nullptr);
  PQclear(prep);

  benchratio::Table table("50 list rows of 5 columns by a secondary key from a random start, 100,000 records, "
                          "127.0.0.1");
  const std::string name = "list rows (request 26)";
  table.SetGoal(name, 1.0);
  std::mt19937 pick(5);
  double oursBest = 0, pgBest = 0;
  for (int round = 0; round < benchratio::kRounds; round++) {
    std::vector<int> starts(static_cast<size_t>(pages));
    for (int& s : starts) s = int(pick() % (kRecords - kPage + 1));
    double t0 = benchratio::Now();
    for (int s : starts) benchratio::Check(PageIsRight(OurPage(s + 1), s), "ours lists the page");
    const double ours = benchratio::Now() - t0;
    t0 = benchratio::Now();
    for (int s : starts) {
      const std::string key = CodeAt(s);
      const char* p[1] = {key.c_str()};
      PGresult* res = PQexecPrepared(conn, "page", 1, p, nullptr, nullptr, 0);
      std::vector<std::string> codes;
      if (PQresultStatus(res) == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(res); i++) codes.emplace_back(PQgetvalue(res, i, 0));
      PQclear(res);
      benchratio::Check(PageIsRight(codes, s), "PostgreSQL lists the page");
    }
    const double theirs = benchratio::Now() - t0;
    table.AddPair(name, "PostgreSQL", ours, theirs);
    oursBest = oursBest == 0 || ours < oursBest ? ours : oursBest;
    pgBest = pgBest == 0 || theirs < pgBest ? theirs : pgBest;
  }
  // The filtered case.
  prep = PQprepare(conn, "filtered",
                   "SELECT code FROM lr WHERE name ILIKE '%qz7blue%' AND name ILIKE '%xw9tag%' ORDER BY code"
                   " OFFSET $1 LIMIT 50",
                   1, nullptr);
  PQclear(prep);
  Exec(conn, "CREATE INDEX lr_name ON lr (name)");
  const std::string filteredName = "filtered list rows (request 26)";
  table.SetGoal(filteredName, 0.5);
  constexpr int kFilteredRequests = 200;
  const int matches = kRecords / 20;
  for (int round = 0; round < benchratio::kRounds; round++) {
    std::vector<int> starts(static_cast<size_t>(kFilteredRequests));
    for (int& s : starts) s = int(pick() % (matches - kPage + 1));
    std::vector<std::vector<std::string>> ourPages;
    double t0 = benchratio::Now();
    for (int s : starts) ourPages.push_back(OurPage(s + 1, true));
    const double ours = benchratio::Now() - t0;
    std::vector<std::vector<std::string>> theirPages;
    t0 = benchratio::Now();
    for (int s : starts) {
      const std::string offset = std::to_string(s);
      const char* p[1] = {offset.c_str()};
      PGresult* res = PQexecPrepared(conn, "filtered", 1, p, nullptr, nullptr, 0);
      std::vector<std::string> codes;
      if (PQresultStatus(res) == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(res); i++) codes.emplace_back(PQgetvalue(res, i, 0));
      PQclear(res);
      theirPages.push_back(std::move(codes));
    }
    const double theirs = benchratio::Now() - t0;
    for (size_t i = 0; i < starts.size(); i++) {
      benchratio::Check(theirPages[i].size() == size_t(kPage), "PostgreSQL lists the filtered page");
      benchratio::Check(ourPages[i] == theirPages[i], "ours lists PostgreSQL's filtered page");
    }
    table.AddPair(filteredName, "PostgreSQL", ours, theirs);
  }
  table.Print();
  std::printf("\n%-24s %12s\n", "side", "rows/s");
  std::printf("%-24s %12.0f\n", "ours, 1 client", double(pages) * kPage / oursBest);
  std::printf("%-24s %12.0f\n", "PostgreSQL, 1 client", double(pages) * kPage / pgBest);

  PQfinish(conn);
  pg.StopCluster();
  netbench::StopProcess(server);
  std::filesystem::remove_all(folder);
  return 0;
}
