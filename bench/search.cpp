// Wildcard search against its peers, one run:
//   (a) StarMatch against glibc fnmatch(FNM_CASEFOLD) in a UTF-8 locale on
//       a million (pattern, text) pairs: the patterns "ab*", "*son", "a?c*"
//       and "*x*y*" over mixed-case texts with some two-byte characters;
//       both sides' answers must agree pair by pair;
//   (b) m4_StarSearch over N records (100,000 unless given) by the
//       secondary key (City, Code) from records around the middle, testing
//       Name, against SQLite in WAL mode: SELECT code FROM bench WHERE
//       (city, code) >= (?, ?) AND name LIKE ? ORDER BY city, code LIMIT 1
//       on the index (city, code); both must find the same record;
//   (c) the pattern "*a*a*a*a*a*a*a*b" on 255 "a": the time of one match,
//       which must stay under a millisecond.
//
// The character tables are read from the folder given by --tables=DIR, by
// default the resources folder beside the program's folder.
//
// Usage: bench_search [--tables=DIR] [N=100000]
#include <fnmatch.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4langstate.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "engine/d4version.h"
#include "files/f4chartables.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4starsearch.h"
#include "recordsbench.h"
#include "startup/m4global.h"

using namespace recordsbench;

namespace {
using benchratio::Now;

constexpr int kPairs = 1000000;
constexpr int kSearchStarts = 20;

std::string DefaultTablesFolder() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "resources";
  std::string path(exe, size_t(n));
  return path.substr(0, path.rfind('/')) + "/../resources";
}

std::string P(const std::string& s) { return std::string(1, char(s.size())) + s; }

// Texts of 3 to 14 characters: letters that the patterns name, in both
// cases, and now and then "é" or "ö".
std::vector<std::string> MakeTexts(int n, uint32_t seed) {
  std::mt19937 rnd(seed);
  const char* pieces[] = {"a", "b", "c", "A", "B", "C", "s", "o", "n", "S", "O", "N", "x", "y", "X",
                          "Y", "e", "r", "t", "\xc3\xa9", "\xc3\xb6", "son", "ab", "abc"};
  std::vector<std::string> out(static_cast<size_t>(n));
  for (std::string& t : out) {
    const int len = 3 + int(rnd() % 12);
    while (int(t.size()) < len) t += pieces[rnd() % (sizeof pieces / sizeof *pieces)];
  }
  return out;
}

// (a) Every pattern against every text; the answers of the last round.
double MatchOurs(const std::vector<std::string>& patterns, const std::vector<std::string>& texts,
                 std::vector<char>& answers) {
  std::vector<std::string> p, t;
  for (const std::string& s : patterns) p.push_back(P(s));
  for (const std::string& s : texts) t.push_back(P(s));
  answers.assign(patterns.size() * texts.size(), 0);
  const double t0 = Now();
  size_t k = 0;
  for (const std::string& pat : p)
    for (const std::string& txt : t)
      answers[k++] = StarMatch(reinterpret_cast<const unsigned char*>(pat.data()),
                               reinterpret_cast<const unsigned char*>(txt.data()));
  return Now() - t0;
}

double MatchFnmatch(const std::vector<std::string>& patterns, const std::vector<std::string>& texts,
                    std::vector<char>& answers) {
  answers.assign(patterns.size() * texts.size(), 0);
  const double t0 = Now();
  size_t k = 0;
  for (const std::string& pat : patterns)
    for (const std::string& txt : texts) answers[k++] = fnmatch(pat.c_str(), txt.c_str(), FNM_CASEFOLD) == 0;
  return Now() - t0;
}

// (b) The record ids and (city, code) of the search starts: records at
// logical numbers spread around the middle of the City key.
struct Start {
  int32_t recid;
  std::string city, code;
};

std::string Text(TestImage& img, int field) {
  hstring& h = img.text(field);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = DefaultTablesFolder();
  for (int i = 1; i < argc; i++)
    if (std::strncmp(argv[i], "--tables=", 9) == 0) {
      folder = argv[i] + 9;
      for (int j = i; j < argc; j++) argv[j] = argv[j + 1];
      argc--;
      break;
    }
  const int n = argc > 1 ? std::max(std::atoi(argv[1]), 1000) : 100000;
  char count[16];
  std::snprintf(count, sizeof count, "%d", n);
  char* args[] = {argv[0], count, nullptr};
  auto start = StartRecordBench(2, args, "tarno_bench_search", 1000);
  LoadQCT((folder + "/tarno.qct").c_str(), folder.c_str());
  static m4LangState state;
  ClearLangState(&state);
  state.langMode = -1;
  SetCurrentLangState(&state);
  SetQCTs(0);
  benchratio::Check(std::setlocale(LC_ALL, "C.UTF-8") != nullptr, "the C.UTF-8 locale for fnmatch");
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);

  benchratio::Table table("Wildcard search against fnmatch and SQLite LIKE", benchratio::kRounds);
  table.SetGoal("", 1.0);

  // (a)
  const std::vector<std::string> patterns = {"ab*", "*son", "a?c*", "*x*y*"};
  const std::vector<std::string> texts = MakeTexts(kPairs / int(patterns.size()), 7);
  std::vector<char> ours, theirs;
  for (int round = 0; round < benchratio::kRounds; round++) {
    const double o = MatchOurs(patterns, texts, ours);
    const double t = MatchFnmatch(patterns, texts, theirs);
    table.AddPair("match, 1,000,000 pairs", "fnmatch", o, t);
  }
  benchratio::Check(ours == theirs, "StarMatch and fnmatch answer every pair alike");
  size_t matched = 0;
  for (char c : ours) matched += size_t(c);

  // (b)
  FileDesc2* reg = DeclareBenchRegister();
  const std::vector<BenchRecord> records = MakeBenchRecords(n, 41);
  CreateOursDb(start.folder, 64000000);
  for (int from = 0; from < n; from += 1000) {
    D4DiskHold();
    for (int i = from; i < n && i < from + 1000; i++) {
      TestImage img(reg);
      FillBenchImage(img, records[size_t(i)]);
      int32_t id = -1;
      int16_t error = 0;
      if (!m4_InsertPost1(reg, img.bytes.data(), &id, &error, -1)) std::abort();
    }
    D4DiskFlush();
  }
  const std::string path = FreshSqlitePath(start.folder);
  {
    SqliteRecords db(path, true, 64000000);
    for (int from = 0; from < n; from += 1000) {
      db.Begin();
      for (int i = from; i < n && i < from + 1000; i++) db.Insert(records[size_t(i)]);
      db.Commit();
    }
  }
  sqlite3* lite = sqlitebench::OpenBenchSqlite(path, "counting", "WAL", 64000000);
  sqlite3_stmt* like = nullptr;
  if (sqlite3_prepare_v2(lite,
                         "SELECT code FROM bench WHERE (city, code) >= (?, ?) AND name LIKE ? "
                         "ORDER BY city, code LIMIT 1",
                         -1, &like, nullptr) != SQLITE_OK)
    std::abort();

  std::vector<Start> starts;
  for (int i = 0; i < kSearchStarts; i++) {
    TestImage img(reg);
    Start s;
    const int32_t logical = n / 2 + (i - kSearchStarts / 2) * (n / (4 * kSearchStarts));
    if (!m4_ReadPostLogicalNr(reg, "Key1", logical, img.bytes.data(), &s.recid, nullptr, false, nullptr))
      std::abort();
    s.city = Text(img, kCity);
    s.code = Text(img, kCode);
    starts.push_back(s);
  }
  const int nameField = FnFromFo(reg, FieldNameDescC(reg, "Name")->fo);
  // Three letters in a row turn up in about one name in six hundred.
  const std::vector<std::pair<std::string, std::string>> searches = {
      {"*qqx*", "%qqx%"}, {"*zb?q*", "%zb_q%"}, {"m*w", "m%w"}};
  std::vector<std::string> foundOurs, foundTheirs;
  for (int round = 0; round < benchratio::kRounds; round++) {
    foundOurs.clear();
    foundTheirs.clear();
    double t0 = Now();
    for (const auto& [star, pct] : searches) {
      const std::string pattern = P(star);
      for (const Start& s : starts) {
        TestImage img(reg);
        int32_t position = 0, recid = s.recid;
        const bool ok = m4_StarSearch(reg, "Key1", img.bytes.data(), reinterpret_cast<const unsigned char*>(pattern.data()),
                                      nameField, M4Str, &position, &recid, false);
        foundOurs.push_back(ok ? Text(img, kCode) : std::string());
      }
    }
    const double o = Now() - t0;
    t0 = Now();
    for (const auto& [star, pct] : searches) {
      for (const Start& s : starts) {
        sqlite3_bind_text(like, 1, s.city.data(), int(s.city.size()), nullptr);
        sqlite3_bind_text(like, 2, s.code.data(), int(s.code.size()), nullptr);
        sqlite3_bind_text(like, 3, pct.data(), int(pct.size()), nullptr);
        std::string code;
        if (sqlite3_step(like) == SQLITE_ROW)
          code.assign(reinterpret_cast<const char*>(sqlite3_column_text(like, 0)), size_t(sqlite3_column_bytes(like, 0)));
        sqlite3_reset(like);
        foundTheirs.push_back(code);
      }
    }
    const double t = Now() - t0;
    table.AddPair("search by a secondary key, 60 searches", "sqlite WAL", o, t);
  }
  benchratio::Check(foundOurs == foundTheirs, "the searches find the same records");
  size_t hits = 0;
  for (const std::string& c : foundOurs) hits += !c.empty();
  sqlite3_finalize(like);
  sqlite3_close(lite);

  // (c)
  const std::string hard = P("*a*a*a*a*a*a*a*b"), as = P(std::string(255, 'a'));
  double best = 1e9;
  for (int round = 0; round < 100; round++) {
    const double t0 = Now();
    const bool r = StarMatch(reinterpret_cast<const unsigned char*>(hard.data()),
                             reinterpret_cast<const unsigned char*>(as.data()));
    const double t = Now() - t0;
    benchratio::Check(!r, "the many-star pattern does not match");
    best = std::min(best, t);
  }

  table.Print();
  std::printf("\nmatches in (a): %zu of %zu pairs; searches that found a record in (b): %zu of %zu\n", matched,
              ours.size(), hits, foundOurs.size());
  std::printf("(c) \"*a*a*a*a*a*a*a*b\" on 255 \"a\": %s (goal: under 1 ms) %s\n",
              benchratio::FormatTime(best).c_str(), best < 1e-3 ? "met" : "NOT met");
  std::filesystem::remove_all(start.folder);
  return 0;
}
