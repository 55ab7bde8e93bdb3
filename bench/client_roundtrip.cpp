// The client path's round trip: 10,000 sequential reads of one record by
// its main key, by this program as the client of a server tarno (started
// here on a temporary folder) over 127.0.0.1: the client registers, then
// each read is one request 18 and its reply. Beside it PostgreSQL (started
// here in a temporary folder) answers the same one-row SELECT by primary
// key through libpq's PQexecPrepared over 127.0.0.1. One connection each;
// both sides are checked (every read finds the record and its name).
// Rounds alternate.
//
//   bench_client_roundtrip [reads per round]
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "benchratio.h"
#include "roundtripbench.h"

namespace {

constexpr int kRecords = 100;
constexpr int kKey = 42;

}  // namespace

int main(int argc, char** argv) {
  const int reads = std::max(argc > 1 ? std::atoi(argv[1]) : 10000, 100);
  roundtripbench::Sides sides;
  sides.Start("bench_client_roundtrip", kRecords);

  benchratio::Table table("one record read again and again by key through the client path, 127.0.0.1");
  table.SetGoal("sequential reads of one record", 1.0);
  sides.Rounds(table, "sequential reads of one record",
               [&] { return std::vector<int>(static_cast<size_t>(reads), kKey); });

  table.Print();
  sides.PrintLatencies(reads);
  sides.Stop();
  return 0;
}
