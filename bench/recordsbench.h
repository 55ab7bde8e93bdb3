// The register of the record benchmarks and its SQLite twin, shared by the
// benchmarks at the storage-engine level and at the records layer's level.
//
// "BenchVc": ten fields, about 300 bytes of data a record: Code (the main
// key), Name, Street, City, Phone, Email, Note (texts), Qty, Price, Day
// (longs). Keys: "Code"; "City" = City, Code; "Qty" = Qty, Code (every key
// ends in the code, so every key is unique). SQLite holds the same columns
// with a unique index on code and indexes on (city, code) and (qty, code).
//
// Also shared: the work both record benchmarks draw (MakeRecordWork), the
// commit batching (InCommits) and the SQLite side's insert, update and
// look-up loops (SqliteDriver), so both sides of both benchmarks do the
// same work the same way.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "benchratio.h"
#include "engine/d4record.h"
#include "engine/d4state.h"
#include "enginebench.h"
#include "sqlitebench.h"
#include "sqlitecount.h"
#include "tests/amain/engine/d4regs.h"

namespace recordsbench {

// The process set up for a record benchmark (StartEngineBench, flushes not
// delayed, the counting VFS) and what
// its command line asks: the record count (20,000 unless given, at least
// least) and a fresh temporary folder named after the benchmark.
struct BenchStart {
  int n;
  std::string folder;
};
inline BenchStart StartRecordBench(int argc, char** argv, const char* name, int least) {
  StartEngineBench();
  D4E().delayFlush = false;
  sqlitecount::install_counting_vfs();
  BenchStart out;
  out.n = std::max(argc > 1 ? std::atoi(argv[1]) : 20000, least);
  out.folder = std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
  std::filesystem::create_directories(out.folder);
  return out;
}

// Our side's database, created anew in folder with the cache bytes; its
// path.
inline std::string CreateOursDb(const std::string& folder, int64_t cacheBytes) {
  std::string path = folder + "/REC.QDB";
  std::filesystem::remove(path);
  D4DBInit(cacheBytes);
  if (!D4DBCreate(path.c_str())) std::abort();
  return path;
}

// The SQLite side's file in folder, with what an earlier run left beside
// it removed.
inline std::string FreshSqlitePath(const std::string& folder) {
  std::string path = folder + "/rec.sqlite";
  for (const char* end : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + end);
  return path;
}

// A row of the rates printed below the table: count operations taking o
// seconds on our side and t on the peer's.
inline void PrintRates(const char* name, double count, double o, double t) {
  std::printf("%-40s %14.0f %14.0f\n", name, o > 0 ? count / o : 0, t > 0 ? count / t : 0);
}

enum Field { kCode, kName, kStreet, kCity, kPhone, kEmail, kNote, kQty, kPrice, kDay, kFieldCount };

struct BenchRecord {
  std::string text[7];  // Code .. Note
  int32_t qty = 0, price = 0, day = 0;
};

inline FileDesc2* DeclareBenchRegister() {
  return DeclareRegister("BenchVc",
                         {{"Code", M4Str, 20},
                          {"Name", M4Str, 60},
                          {"Street", M4Str, 60},
                          {"City", M4Str, 30},
                          {"Phone", M4Str, 20},
                          {"Email", M4Str, 60},
                          {"Note", M4Str, 80},
                          {"Qty", M4Long, 0},
                          {"Price", M4Long, 0},
                          {"Day", M4Long, 0}},
                         {{"Code"}, {"City", "Code"}, {"Qty", "Code"}});
}

inline std::string RandomText(std::mt19937& rnd, int least, int most) {
  std::string t(size_t(least + int(rnd() % uint32_t(most - least + 1))), 'a');
  for (char& c : t) c = char('a' + rnd() % 26);
  return t;
}

// n records with unique codes "R" + number (numbers shuffled) and 200
// cities.
inline std::vector<BenchRecord> MakeBenchRecords(int n, uint32_t seed) {
  std::mt19937 rnd(seed);
  std::vector<BenchRecord> out(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    BenchRecord& r = out[size_t(i)];
    char code[24];
    std::snprintf(code, sizeof code, "R%08d", int(uint32_t(i) * 2654435761u % 100000000u));
    r.text[0] = code;
    r.text[1] = RandomText(rnd, 20, 40);
    r.text[2] = RandomText(rnd, 20, 40);
    r.text[3] = "City" + std::to_string(rnd() % 200);
    r.text[4] = std::to_string(1000000 + rnd() % 8999999);
    r.text[5] = RandomText(rnd, 10, 20) + "@example.com";
    r.text[6] = RandomText(rnd, 60, 100);
    r.qty = int32_t(rnd() % 100000);
    r.price = int32_t(rnd() % 1000000);
    r.day = int32_t(rnd() % 3650);
  }
  return out;
}

// A host-order image of the record.
inline void FillBenchImage(TestImage& img, const BenchRecord& r) {
  for (int f = 0; f < 7; f++) img.setText(f, r.text[f]);
  *reinterpret_cast<int32_t*>(img.at(kQty)) = r.qty;
  *reinterpret_cast<int32_t*>(img.at(kPrice)) = r.price;
  *reinterpret_cast<int32_t*>(img.at(kDay)) = r.day;
}

// The SQLite side: the same columns and keys, synchronous=FULL, the given
// journal mode and cache bytes, through the counting VFS.
class SqliteRecords {
 public:
  SqliteRecords(const std::string& path, bool wal, int64_t cacheBytes) {
    db_ = sqlitebench::OpenBenchSqlite(path, "counting", wal ? "WAL" : "DELETE", cacheBytes);
    Exec("CREATE TABLE IF NOT EXISTS bench(code TEXT, name TEXT, street TEXT, city TEXT, phone TEXT, email TEXT, "
         "note TEXT, qty INTEGER, price INTEGER, day INTEGER)");
    Exec("CREATE UNIQUE INDEX IF NOT EXISTS bench_code ON bench(code)");
    Exec("CREATE INDEX IF NOT EXISTS bench_city ON bench(city, code)");
    Exec("CREATE INDEX IF NOT EXISTS bench_qty ON bench(qty, code)");
    insert_ = Prepare("INSERT INTO bench VALUES(?,?,?,?,?,?,?,?,?,?)");
    byCode_ = Prepare("SELECT * FROM bench WHERE code = ?");
    byCity_ = Prepare("SELECT * FROM bench WHERE city = ? AND code = ?");
    range_ = Prepare("SELECT * FROM bench WHERE city >= ? ORDER BY city, code LIMIT ?");
    update_ = Prepare("UPDATE bench SET qty = ? WHERE code = ?");
    delete_ = Prepare("DELETE FROM bench WHERE code = ?");
    count_ = Prepare("SELECT count(*) FROM bench");
  }
  ~SqliteRecords() {
    for (sqlite3_stmt* s : {insert_, byCode_, byCity_, range_, update_, delete_, count_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  SqliteRecords(const SqliteRecords&) = delete;
  SqliteRecords& operator=(const SqliteRecords&) = delete;

  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
      std::abort();
    }
  }
  void Begin() { Exec("BEGIN"); }
  void Commit() { Exec("COMMIT"); }
  void Insert(const BenchRecord& r) {
    for (int f = 0; f < 7; f++) sqlite3_bind_text(insert_, f + 1, r.text[f].data(), int(r.text[f].size()), nullptr);
    sqlite3_bind_int(insert_, 8, r.qty);
    sqlite3_bind_int(insert_, 9, r.price);
    sqlite3_bind_int(insert_, 10, r.day);
    Step(insert_, SQLITE_DONE);
  }
  // The whole record by its code; false when there is none.
  bool ByCode(const std::string& code, BenchRecord* out) {
    sqlite3_bind_text(byCode_, 1, code.data(), int(code.size()), nullptr);
    return Row(byCode_, out);
  }
  bool ByCity(const std::string& city, const std::string& code, BenchRecord* out) {
    sqlite3_bind_text(byCity_, 1, city.data(), int(city.size()), nullptr);
    sqlite3_bind_text(byCity_, 2, code.data(), int(code.size()), nullptr);
    return Row(byCity_, out);
  }
  // The codes of up to n records from city on, in (city, code) order.
  std::vector<std::string> Range(const std::string& city, int n) {
    std::vector<std::string> codes;
    sqlite3_bind_text(range_, 1, city.data(), int(city.size()), nullptr);
    sqlite3_bind_int(range_, 2, n);
    while (sqlite3_step(range_) == SQLITE_ROW) {
      BenchRecord r;
      Columns(range_, &r);
      codes.push_back(r.text[0]);
    }
    sqlite3_reset(range_);
    return codes;
  }
  void UpdateQty(const std::string& code, int32_t qty) {
    sqlite3_bind_int(update_, 1, qty);
    sqlite3_bind_text(update_, 2, code.data(), int(code.size()), nullptr);
    Step(update_, SQLITE_DONE);
  }
  void Delete(const std::string& code) {
    sqlite3_bind_text(delete_, 1, code.data(), int(code.size()), nullptr);
    Step(delete_, SQLITE_DONE);
  }
  int32_t Count() {
    int32_t n = sqlite3_step(count_) == SQLITE_ROW ? sqlite3_column_int(count_, 0) : -1;
    sqlite3_reset(count_);
    return n;
  }
  void Checkpoint() { sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr); }

 private:
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    return st;
  }
  void Step(sqlite3_stmt* st, int want) {
    if (sqlite3_step(st) != want) std::abort();
    sqlite3_reset(st);
  }
  static void Columns(sqlite3_stmt* st, BenchRecord* r) {
    for (int f = 0; f < 7; f++) {
      const unsigned char* t = sqlite3_column_text(st, f);
      r->text[f].assign(t ? reinterpret_cast<const char*>(t) : "", size_t(sqlite3_column_bytes(st, f)));
    }
    r->qty = sqlite3_column_int(st, 7);
    r->price = sqlite3_column_int(st, 8);
    r->day = sqlite3_column_int(st, 9);
  }
  bool Row(sqlite3_stmt* st, BenchRecord* out) {
    bool found = sqlite3_step(st) == SQLITE_ROW;
    if (found) Columns(st, out);
    sqlite3_reset(st);
    return found;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* byCode_ = nullptr;
  sqlite3_stmt* byCity_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};

// The work both record benchmarks draw from rnd (seeded by the caller with
// seed), in this order: n records, 5,000 look-ups, the start cities of the
// range scans, the single updates (one per commit), up to 5,000 batched
// updates and their new quantities.
struct RecordWork {
  std::vector<BenchRecord> records;
  std::vector<int> lookups;  // record numbers
  std::vector<std::string> cities;
  std::vector<int> updates1, updatesBatch;
  std::vector<int32_t> newQty;  // by update position: the single updates, then the batched ones
};

inline RecordWork MakeRecordWork(int n, uint32_t seed, int cities, int singles, std::mt19937& rnd) {
  RecordWork w;
  w.records = MakeBenchRecords(n, seed);
  for (int i = 0; i < 5000; i++) w.lookups.push_back(int(rnd() % uint32_t(n)));
  for (int i = 0; i < cities; i++) w.cities.push_back("City" + std::to_string(rnd() % 200));
  for (int i = 0; i < singles; i++) w.updates1.push_back(int(rnd() % uint32_t(n)));
  for (int i = 0; i < std::min(n, 5000); i++) w.updatesBatch.push_back(int(rnd() % uint32_t(n)));
  for (size_t i = 0; i < w.updates1.size() + w.updatesBatch.size(); i++) w.newQty.push_back(int32_t(rnd() % 100000));
  return w;
}

// Runs op(i) for every i in [from, to): begin() before and commit() after
// every per of them.
template <class Begin, class Op, class Commit>
void InCommits(size_t from, size_t to, size_t per, Begin begin, Op op, Commit commit) {
  for (size_t i = from; i < to; i += per) {
    begin();
    for (size_t j = i; j < std::min(to, i + per); j++) op(j);
    commit();
  }
}

// The SQLite side's loops over the work. Each returns the seconds it took
// and, given lat, adds the seconds of every single operation to it. The
// updates take the new quantities in order and keep them in the work's
// records, so later reinserts store what the table holds.
class SqliteDriver {
 public:
  SqliteDriver(SqliteRecords& db, RecordWork& w) : db_(db), w_(w) {}

  int found = 0;       // records the look-ups found
  int64_t qtySum = 0;  // of every record found

  // Records [0, count), one per commit.
  double InsertEach(size_t count, std::vector<double>* lat = nullptr) {
    return Each(count, lat, [&](size_t i) { db_.Insert(w_.records[i]); });
  }
  // Records [from, n), per to a commit.
  double InsertInCommits(size_t from, size_t per) {
    double t0 = benchratio::Now();
    InCommits(from, w_.records.size(), per, [&] { db_.Begin(); }, [&](size_t j) { db_.Insert(w_.records[j]); },
              [&] { db_.Commit(); });
    return benchratio::Now() - t0;
  }
  double UpdateEach(std::vector<double>* lat = nullptr) {
    return Each(w_.updates1.size(), lat, [&](size_t i) { Update(w_.updates1[i]); });
  }
  double UpdateInCommits(size_t per) {
    double t0 = benchratio::Now();
    InCommits(0, w_.updatesBatch.size(), per, [&] { db_.Begin(); }, [&](size_t j) { Update(w_.updatesBatch[j]); },
              [&] { db_.Commit(); });
    return benchratio::Now() - t0;
  }
  // Every look-up, by the code or by (city, code).
  double Lookups(bool secondary, std::vector<double>* lat = nullptr) {
    BenchRecord got;
    double t0 = benchratio::Now();
    for (int k : w_.lookups) {
      double a = lat ? benchratio::Now() : 0;
      const BenchRecord& r = w_.records[size_t(k)];
      if (secondary ? db_.ByCity(r.text[kCity], r.text[kCode], &got) : db_.ByCode(r.text[kCode], &got)) {
        found++;
        qtySum += got.qty;
      }
      if (lat) lat->push_back(benchratio::Now() - a);
    }
    return benchratio::Now() - t0;
  }

 private:
  template <class Op>
  double Each(size_t count, std::vector<double>* lat, Op op) {
    double t0 = benchratio::Now();
    for (size_t i = 0; i < count; i++) {
      double a = lat ? benchratio::Now() : 0;
      db_.Begin();
      op(i);
      db_.Commit();
      if (lat) lat->push_back(benchratio::Now() - a);
    }
    return benchratio::Now() - t0;
  }
  void Update(int k) {
    BenchRecord& r = w_.records[size_t(k)];
    r.qty = w_.newQty[q_++];
    db_.UpdateQty(r.text[kCode], r.qty);
  }

  SqliteRecords& db_;
  RecordWork& w_;
  size_t q_ = 0;
};

}  // namespace recordsbench
