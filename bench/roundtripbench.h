// What the two client/server round-trip benchmarks share: a server tarno
// (started on a temporary folder) holding a ten-field register of about
// 200 packed bytes a record, this program as its client, and PostgreSQL
// (started in a temporary folder) holding the same rows in a table. Each
// read by main key is one request 18 and its reply on our side, one
// prepared SELECT by primary key on PostgreSQL's; both are checked (every
// read finds its record and its name). Rounds alternate.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "pgpeer.h"
#include "recordsbench.h"
#include "client/m4client.h"
#include "defs/d8lookup.h"
#include "engine/d4index.h"
#include "engine/d4record.h"
#include "net/s4start.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "client/m4outstanding.h"

namespace roundtripbench {

constexpr const char kDataDef[] =
    "RecordBegin(\"RtBenchVc\", \"-\", \"rtbenchvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "RecordField(\"Street\", 1, 40, \"\");\n"
    "RecordField(\"City\", 1, 30, \"\");\n"
    "RecordField(\"Phone\", 1, 20, \"\");\n"
    "RecordField(\"Email\", 1, 40, \"\");\n"
    "RecordField(\"Note\", 1, 40, \"\");\n"
    "RecordField(\"Qty\", 5, 0, \"\");\n"
    "RecordField(\"Price\", 5, 0, \"\");\n"
    "RecordField(\"Day\", 5, 0, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

struct Row {
  int32_t ser;
  std::string name, street, city, phone, email, note;
  int32_t qty, price, day;
};

// Rows 1 … count, the same on every run.
inline std::vector<Row> MakeRows(int count) {
  std::mt19937 rnd(7);
  std::vector<Row> rows;
  for (int i = 1; i <= count; i++) {
    Row r;
    r.ser = i;
    r.name = "Name " + std::to_string(i) + " " + recordsbench::RandomText(rnd, 20, 30);
    r.street = recordsbench::RandomText(rnd, 25, 35);
    r.city = recordsbench::RandomText(rnd, 10, 20);
    r.phone = std::to_string(1000000 + i);
    r.email = recordsbench::RandomText(rnd, 20, 30) + "@example.com";
    r.note = recordsbench::RandomText(rnd, 25, 35);
    r.qty = int32_t(rnd() % 1000);
    r.price = int32_t(rnd() % 100000);
    r.day = int32_t(rnd() % 365);
    rows.push_back(r);
  }
  return rows;
}

using pgpeer::Exec;

// Both sides started and filled, the measured reads and what is printed
// after the ratio table.
struct Sides {
  std::string folder;
  FileDesc2* reg = nullptr;
  pid_t server = -1;
  netbench::Postgres pg;
  PGconn* conn = nullptr;
  std::vector<Row> rows;
  std::vector<double> oursLat, pgLat;
  double oursBest = 0, pgBest = 0;

  void* Field(M4Handle h, const char* name) const {
    return reinterpret_cast<char*>(h) + FieldNameDescC(reg, name)->fo;
  }
  M4Handle Image() const {
    auto h = static_cast<M4Handle>(m4malloc(reg->recLength));
    std::memset(h, 0, size_t(reg->recLength));
    RecordClear(reg, h);
    return h;
  }

  // name: the benchmark's name, for its temporary folder; records: how
  // many rows both sides hold.
  void Start(const std::string& name, int records) {
    StartEngineBench();
    folder = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder + "/server/qslcust");
    std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kDataDef;
    reg = DeclareRegister("RtBenchVc",
                          {{"SerNr", M4Long, 0}, {"Name", M4Str, 40}, {"Street", M4Str, 40}, {"City", M4Str, 30},
                           {"Phone", M4Str, 20}, {"Email", M4Str, 40}, {"Note", M4Str, 40}, {"Qty", M4Long, 0},
                           {"Price", M4Long, 0}, {"Day", M4Long, 0}},
                          {{"SerNr"}});
    recordsbench::CreateOursDb(folder, 4'000'000);

    // Our server.
    const int port = netbench::FreePort();
    server = netbench::StartTarnoServer(folder, port);
    netbench::UseAsClient();
    benchratio::Check(ConnectToServer("127.0.0.1", port, 5), "the client connects");
    SetCompanyProgMode(2, 3);
    SetThreadCompno(2);

    rows = MakeRows(records);
    for (const Row& r : rows) {
      M4Handle h = Image();
      *static_cast<int32_t*>(Field(h, "SerNr")) = r.ser;
      static_cast<hstring*>(Field(h, "Name"))->copyc(r.name.c_str());
      static_cast<hstring*>(Field(h, "Street"))->copyc(r.street.c_str());
      static_cast<hstring*>(Field(h, "City"))->copyc(r.city.c_str());
      static_cast<hstring*>(Field(h, "Phone"))->copyc(r.phone.c_str());
      static_cast<hstring*>(Field(h, "Email"))->copyc(r.email.c_str());
      static_cast<hstring*>(Field(h, "Note"))->copyc(r.note.c_str());
      *static_cast<int32_t*>(Field(h, "Qty")) = r.qty;
      *static_cast<int32_t*>(Field(h, "Price")) = r.price;
      *static_cast<int32_t*>(Field(h, "Day")) = r.day;
      int32_t id = -1;
      int16_t error = 0;
      benchratio::Check(m4_InsertPost1(reg, h, &id, &error, -1) && error == 0, "a record is stored at the server");
      DisposePost(reg, &h);
    }

    conn = pgpeer::StartAndConnect(pg, folder);
    benchratio::Check(Exec(conn,
                           "CREATE TABLE rt (sernr integer PRIMARY KEY, name text, street text, city text, phone text,"
                           " email text, note text, qty integer, price integer, day integer)"),
                      "the table");
    Exec(conn, "BEGIN");
    PGresult* prep = PQprepare(conn, "ins", "INSERT INTO rt VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10)", 10, nullptr);
    PQclear(prep);
    for (const Row& r : rows) {
      std::string values[10] = {std::to_string(r.ser), r.name, r.street, r.city, r.phone, r.email, r.note,
                                std::to_string(r.qty), std::to_string(r.price), std::to_string(r.day)};
      const char* p[10];
      for (int i = 0; i < 10; i++) p[i] = values[i].c_str();
      PGresult* res = PQexecPrepared(conn, "ins", 10, p, nullptr, nullptr, 0);
      benchratio::Check(PQresultStatus(res) == PGRES_COMMAND_OK, "a row is stored");
      PQclear(res);
    }
    Exec(conn, "COMMIT");
    Exec(conn, "ANALYZE rt");
    prep = PQprepare(conn, "get", "SELECT * FROM rt WHERE sernr = $1", 1, nullptr);
    PQclear(prep);
  }

  // The rounds: each reads the keys given by keys() on both sides, ours
  // first, and adds the pair to table under name.
  void Rounds(benchratio::Table& table, const std::string& name, const std::function<std::vector<int>()>& keys) {
    for (int round = 0; round < benchratio::kRounds; round++) {
      const std::vector<int> asked = keys();
      double start = benchratio::Now();
      for (int k : asked) {
        const double t0 = benchratio::Now();
        M4Handle h = Image();
        *static_cast<int32_t*>(Field(h, "SerNr")) = k;
        benchratio::Check(m4_ReadFirstLPMain(reg, h, 1, kIxExact, nullptr, nullptr), "ours finds the record");
        const hstring* got = static_cast<hstring*>(Field(h, "Name"));
        benchratio::Check(std::string(got->data(), size_t(got->length())) == rows[size_t(k - 1)].name,
                          "ours reads the stored name");
        DisposePost(reg, &h);
        oursLat.push_back((benchratio::Now() - t0) * 1e6);
      }
      const double ours = benchratio::Now() - start;
      start = benchratio::Now();
      for (int k : asked) {
        const double t0 = benchratio::Now();
        const std::string key = std::to_string(k);
        const char* p[1] = {key.c_str()};
        PGresult* res = PQexecPrepared(conn, "get", 1, p, nullptr, nullptr, 0);
        benchratio::Check(PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1 &&
                              rows[size_t(k - 1)].name == PQgetvalue(res, 0, 1),
                          "PostgreSQL reads the stored name");
        PQclear(res);
        pgLat.push_back((benchratio::Now() - t0) * 1e6);
      }
      const double theirs = benchratio::Now() - start;
      table.AddPair(name, "PostgreSQL", ours, theirs);
      oursBest = oursBest == 0 || ours < oursBest ? ours : oursBest;
      pgBest = pgBest == 0 || theirs < pgBest ? theirs : pgBest;
    }
  }

  // Round trips per second and latencies of the best rounds, one client
  // each.
  void PrintLatencies(int reads) const {
    std::printf("\n%-28s %14s %10s %10s\n", "side", "round trips/s", "p50 us", "p99 us");
    std::printf("%-28s %14.0f %10.1f %10.1f\n", "ours, 1 client", reads / oursBest,
                benchratio::Percentile(oursLat, 0.5), benchratio::Percentile(oursLat, 0.99));
    std::printf("%-28s %14.0f %10.1f %10.1f\n", "PostgreSQL, 1 client", reads / pgBest,
                benchratio::Percentile(pgLat, 0.5), benchratio::Percentile(pgLat, 0.99));
  }

  void Stop() {
    if (conn) PQfinish(conn);
    conn = nullptr;
    pg.StopCluster();
    netbench::StopProcess(server);
    std::filesystem::remove_all(folder);
  }
};

}  // namespace roundtripbench
