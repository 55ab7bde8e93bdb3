// The client/server round trip: a server tarno (started here on a
// temporary folder, a ten-field register of about 200 packed bytes a
// record, 10,000 records) read by main key in random order by this
// program as its client over 127.0.0.1 (request 18), beside PostgreSQL
// (started here in a temporary folder) answering a prepared SELECT by
// primary key over 127.0.0.1 for the same rows and keys. Both sides are
// checked (every read finds its record and its name). Rounds alternate.
//
//   bench_roundtrip [reads per round]
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchratio.h"
#include "roundtripbench.h"

namespace {

constexpr int kRecords = 10000;

}  // namespace

int main(int argc, char** argv) {
  const int reads = std::max(argc > 1 ? std::atoi(argv[1]) : 5000, 100);
  roundtripbench::Sides sides;
  sides.Start("bench_roundtrip", kRecords);

  std::mt19937 rnd(11);
  benchratio::Table table("client/server read by main key, 127.0.0.1");
  table.SetGoal("read by main key, 1 client", 1.0);
  sides.Rounds(table, "read by main key, 1 client", [&] {
    std::vector<int> keys(static_cast<size_t>(reads), 0);
    for (int& k : keys) k = 1 + int(rnd() % kRecords);
    return keys;
  });

  // PostgreSQL with four clients (printed; our client holds one server
  // connection per process).
  std::vector<std::thread> threads;
  const std::string info = sides.pg.Info();
  const double start4 = benchratio::Now();
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      PGconn* c = PQconnectdb(info.c_str());
      PQclear(PQprepare(c, "get", "SELECT * FROM rt WHERE sernr = $1", 1, nullptr));
      std::mt19937 r(uint32_t(100 + t));
      for (int i = 0; i < reads; i++) {
        const std::string key = std::to_string(1 + int(r() % kRecords));
        const char* p[1] = {key.c_str()};
        PQclear(PQexecPrepared(c, "get", 1, p, nullptr, nullptr, 0));
      }
      PQfinish(c);
    });
  }
  for (auto& th : threads) th.join();
  const double pg4 = benchratio::Now() - start4;

  table.Print();
  sides.PrintLatencies(reads);
  std::printf("%-28s %14.0f %10s %10s\n", "PostgreSQL, 4 clients", 4.0 * reads / pg4, "-", "-");
  std::printf("%-28s %14s  (one server connection per client process; not measured here)\n", "ours, 4 clients", "-");

  sides.Stop();
  return 0;
}
