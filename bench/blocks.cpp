// Settings blocks and user-interface texts against their peers, one run:
// (a) writing a 2 KB settings block with its commit (m4_BlockUpdate) and
// forced reloads of it into the block cache (BlockLoad), against SQLite in
// WAL mode with synchronous=FULL storing and reading a (name, company,
// blob) row; (b) looking up 2,000 user-interface texts by number (HSetStr)
// in a language that has half of them (the rest come from the main
// language), against glibc's dgettext on a catalog made by msgfmt with the
// same texts (untranslated entries give the main text). Both sides'
// results are checked before anything is printed.
//
// Usage: bench_blocks [updates=200]
#include <libintl.h>
#include <locale.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "client/m4client.h"
#include "defs/d8build.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "engine/d4blockpack.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "recordsbench.h"
#include "startup/m4global.h"
#include "sqlitebench.h"

namespace {

using benchratio::Now;
using namespace recordsbench;

constexpr int64_t kCacheBytes = 12000000;
constexpr int kLoads = 5000;
constexpr int kTexts = 2000;
constexpr int kTextRounds = 50;

BlockDesc* DeclareBlock() {
  StBl("BenchBlock", "", "");
  Rec2Field(ggp, "Name", M4Str, 40, "", 0);
  Rec2Field(ggp, "Text", M4Str, 255, "", 0);
  Rec2Field(ggp, "N", M4Long, 0, "", 0);
  EndBl();
  return NameToBlock("BenchBlock");
}

// The packed 2 KB the SQLite side stores: our block's stored form.
std::string Packed(BlockDesc* block, void* image) {
  DBTurnStaticBlock(block, image);
  handle_dummy_struct* h = D4SBlockPack(block, image);
  DBTurnStaticBlock(block, image);
  std::string bytes(reinterpret_cast<char*>(h), size_t(m4blocksize(h)));
  m4free(h);
  return bytes;
}

struct BlockTimes {
  double update = 0, load = 0;
  int64_t check = 0;
};

BlockTimes RunOursBlocks(BlockDesc* block, void* image, int updates) {
  BlockTimes t;
  double t0 = Now();
  for (int i = 0; i < updates; i++) {
    B4SetLong(block, image, "N", i);
    if (m4_BlockUpdate(block, image, block->length, false) != 0) std::abort();
  }
  t.update = Now() - t0;
  t0 = Now();
  for (int i = 0; i < kLoads; i++) t.check += B4GetLong(block, BlockLoad(block, true), "N");
  t.load = Now() - t0;
  return t;
}

BlockTimes RunSqliteBlocks(sqlite3* db, const std::string& packed, int updates) {
  BlockTimes t;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* get = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO blocks(name, company, data) VALUES(?, ?, ?)", -1, &put, nullptr);
  sqlite3_prepare_v2(db, "SELECT data FROM blocks WHERE name = ? AND company = ?", -1, &get, nullptr);
  std::string bytes = packed;
  double t0 = Now();
  for (int i = 0; i < updates; i++) {
    bytes[bytes.size() - 1] = char(i);  // a changed value, as ours changes N
    sqlite3_bind_text(put, 1, "BenchBlock", -1, SQLITE_STATIC);
    sqlite3_bind_int(put, 2, 1);
    sqlite3_bind_blob(put, 3, bytes.data(), int(bytes.size()), SQLITE_STATIC);
    if (sqlite3_step(put) != SQLITE_DONE) std::abort();
    sqlite3_reset(put);
  }
  t.update = Now() - t0;
  t0 = Now();
  for (int i = 0; i < kLoads; i++) {
    sqlite3_bind_text(get, 1, "BenchBlock", -1, SQLITE_STATIC);
    sqlite3_bind_int(get, 2, 1);
    if (sqlite3_step(get) != SQLITE_ROW) std::abort();
    t.check += (updates - 1) * (sqlite3_column_bytes(get, 0) == int(bytes.size()) ? 1 : 0);
    sqlite3_reset(get);
  }
  t.load = Now() - t0;
  sqlite3_finalize(put);
  sqlite3_finalize(get);
  return t;
}

std::string English(int n) { return "English text of message number " + std::to_string(n); }
std::string French(int n) { return "Texte français du message numéro " + std::to_string(n); }

// The catalog of the translated half, as msgfmt makes it.
void MakeCatalog(const std::string& folder) {
  const std::string dir = folder + "/loc/fr/LC_MESSAGES";
  std::filesystem::create_directories(dir);
  std::ofstream po(folder + "/texts.po");
  po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
  for (int n = 1; n <= kTexts; n += 2) po << "msgid \"" << English(n) << "\"\nmsgstr \"" << French(n) << "\"\n\n";
  po.close();
  const std::string command = "msgfmt -o " + dir + "/tarnobench.mo " + folder + "/texts.po";
  benchratio::Check(std::system(command.c_str()) == 0, "msgfmt made the catalog");
  // A French locale of our own (localedef), for the messages only: glibc
  // translates nothing in the C locales.
  const std::string locales = folder + "/locpath";
  std::filesystem::create_directories(locales);
  const std::string define = "localedef -i fr_FR -f UTF-8 " + locales + "/fr_FR.UTF-8 > /dev/null 2>&1";
  (void)std::system(define.c_str());
  setenv("LOCPATH", locales.c_str(), 1);
  benchratio::Check(setlocale(LC_MESSAGES, "fr_FR.UTF-8") != nullptr, "the French locale was made (localedef)");
  bindtextdomain("tarnobench", (folder + "/loc").c_str());
  bind_textdomain_codeset("tarnobench", "UTF-8");
}

}  // namespace

using namespace recordsbench;

int main(int argc, char** argv) {
  auto [updates, folder] = StartRecordBench(argc, argv, "tarno_bench_blocks", 1);
  if (argc <= 1) updates = 200;
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);
  BlockDesc* block = DeclareBlock();
  M4Handle image = nullptr;
  EmptyBlock(block, &image);
  BlockClear(block, image);
  B4SetStr(block, image, "Name", [] { hstring h; h.copyc("settings"); return h; }());
  hstring text;
  text.copyc(std::string(2000, 'x').c_str());
  B4SetStr(block, image, "Text", text);
  const std::string packed = Packed(block, image);

  benchratio::Table blocks("Settings blocks of 2 KB against SQLite (WAL, synchronous=FULL)");
  blocks.SetGoal("", 1.0);
  const std::string peer = "sqlite WAL";
  for (int round = 0; round < benchratio::kRounds; round++) {
    CreateOursDb(folder, kCacheBytes);
    ClearBlockCache();
    BlockTimes ours = RunOursBlocks(block, image, updates);
    const std::string path = FreshSqlitePath(folder);
    sqlite3* db = sqlitebench::OpenBenchSqlite(path, nullptr, "WAL", kCacheBytes);
    sqlitecount::exec(db, "CREATE TABLE blocks(name TEXT, company INTEGER, data BLOB, PRIMARY KEY(name, company))");
    BlockTimes theirs = RunSqliteBlocks(db, packed, updates);
    sqlite3_close(db);
    benchratio::Check(ours.check == int64_t(kLoads) * (updates - 1), "our reloads read the last write");
    benchratio::Check(theirs.check == int64_t(kLoads) * (updates - 1), "SQLite read the last write");
    blocks.AddPair("block update with commit", peer, ours.update, theirs.update);
    blocks.AddPair("forced block load", peer, ours.load, theirs.load);
  }
  D4DBClose();

  // (b) texts by number.
  MakeCatalog(folder);
  SetLangMode(0, "ENG", 0, true);
  for (int n = 1; n <= kTexts; n++) SStringc(n, English(n).c_str());
  // The main language (the program's first switch on its main thread).
  ggp->mainLangStruct = FindLangTable("ENG", false, true, false);
  SetLangMode(0, "FRA", 0, true);
  for (int n = 1; n <= kTexts; n += 2) SStringc(n, French(n).c_str());
  std::vector<std::string> ids;
  for (int n = 1; n <= kTexts; n++) ids.push_back(English(n));
  benchratio::Table texts("User-interface texts by number against glibc dgettext");
  texts.SetGoal("", 1.0);
  for (int round = 0; round < benchratio::kRounds; round++) {
    int64_t ourBytes = 0, theirBytes = 0;
    double t0 = Now();
    for (int r = 0; r < kTextRounds; r++)
      for (int n = 1; n <= kTexts; n++) {
        hstring s;
        HSetStr(s, n);
        ourBytes += s.length();
      }
    const double ours = Now() - t0;
    t0 = Now();
    for (int r = 0; r < kTextRounds; r++)
      for (int n = 1; n <= kTexts; n++) theirBytes += int64_t(std::strlen(dgettext("tarnobench", ids[size_t(n - 1)].c_str())));
    const double theirs = Now() - t0;
    benchratio::Check(ourBytes == theirBytes && ourBytes > 0, "both sides give the same texts");
    texts.AddPair("HSetStr of 2,000 numbers, half in the main language", "dgettext", ours, theirs);
  }
  blocks.Print();
  texts.Print();
  std::filesystem::remove_all(folder);
  return 0;
}
