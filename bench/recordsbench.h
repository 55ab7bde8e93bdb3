// The register of the record benchmarks and its SQLite twin, shared by the
// benchmarks at the storage-engine level and at the records layer's level.
//
// "BenchVc": ten fields, about 300 bytes of data a record: Code (the main
// key), Name, Street, City, Phone, Email, Note (texts), Qty, Price, Day
// (longs). Keys: "Code"; "City" = City, Code; "Qty" = Qty, Code (every key
// ends in the code, so every key is unique). SQLite holds the same columns
// with a unique index on code and indexes on (city, code) and (qty, code).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sqlitecount.h"
#include "tests/amain/engine/d4regs.h"

namespace recordsbench {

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
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "counting") != SQLITE_OK)
      std::abort();
    Exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    Exec(("PRAGMA cache_size=-" + std::to_string(cacheBytes / 1024)).c_str());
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

}  // namespace recordsbench
