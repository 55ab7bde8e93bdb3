// Text backups against PostgreSQL's and SQLite's dumps: one register of
// 100,000 records (code key, long, int, date, value, a text field of 200
// bytes, one secondary key) written out by `tarno --backup` and read into
// a fresh data folder by the import at start, against `pg_dump -Fc` and
// `pg_restore` of the same rows (primary key and one index, fsync on) in a
// throwaway cluster, with sqlite3's `.dump` and `.read` beside. Each side
// is a process of its own, started and waited for. Prints peer time / our
// time for the export (goal 1.0) and the import (goal 0.7: our import
// rebuilds the keys record by record) and the files' sizes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchratio.h"
#include "netbench.h"
#include "pgpeer.h"

namespace {

constexpr int kRecords = 100000;

const char kDataDef[] =
    "RecordBegin(\"BenchTbVc\", \"-\", \"benchtb\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Num\", 5, 0, \"\");\n"
    "RecordField(\"Small\", 10, 0, \"\");\n"
    "RecordField(\"Day\", 6, 0, \"\");\n"
    "RecordField(\"Amount\", 2, 0, \"\");\n"
    "RecordField(\"Note\", 40, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "KeyBegin(\"Num\");\n"
    "KeySegment(\"Num\");\n"
    "EndRecord;\n";

struct Row {
  std::string code, day, amount, note;
  int num, small;
};

Row RowAt(int i) {
  Row r;
  char text[64];
  std::snprintf(text, sizeof text, "C%07d", i);
  r.code = text;
  r.num = (i * 7919) % 1000003;
  r.small = i % 30000;
  std::snprintf(text, sizeof text, "20%02d-%02d-%02d", 10 + i % 15, 1 + i % 12, 1 + i % 28);
  r.day = text;
  std::snprintf(text, sizeof text, "%d.%02d", i % 100000, i % 100);
  r.amount = text;
  r.note.clear();
  while (r.note.size() < 200) r.note += "note " + std::to_string(i) + " of the bench register; ";
  r.note.resize(200);
  return r;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

double FileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
}

// A data folder holding the definition of the register.
std::string DataFolder(const std::string& root, const std::string& name) {
  const std::string dir = root + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/qslcust");
  Write(dir + "/qslcust/datadef.qsl", kDataDef);
  return dir;
}

double Timed(const std::vector<std::string>& args, const std::string& log, const std::string& what) {
  const double t0 = benchratio::Now();
  const int status = netbench::RunWait(args, log);
  const double seconds = benchratio::Now() - t0;
  benchratio::Check(status == 0, what + " (see " + log + ")");
  return seconds;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tarno-bench-tb-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  chmod(root.c_str(), 0755);

  // The rows as an import file of our text form, and as COPY data.
  std::string seed = "benchtb\t\r", copy;
  for (int i = 0; i < kRecords; i++) {
    const Row r = RowAt(i);
    seed += r.code + "\t" + std::to_string(r.num) + "\t" + std::to_string(r.small) + "\t" + r.day + "\t" + r.amount +
            "\t\r";
    for (size_t at = 0; at < r.note.size(); at += 50) seed += r.note.substr(at, 50) + "\t\r";
    seed += "\r";
    copy += r.code + "\t" + std::to_string(r.num) + "\t" + std::to_string(r.small) + "\t" + r.day + "\t" + r.amount +
            "\t" + r.note + "\n";
  }
  seed += "\r\r";
  Write(root + "/seed.txt", seed);
  Write(root + "/rows.tsv", copy);

  // Ours: the data folder filled once; its backup is what is timed.
  const std::string a = DataFolder(root, "a");
  Timed({TARNO_PROGRAM, "--workdir", a, "--no-tcp", "--noemail", root + "/seed.txt", "--exit-after-import"},
        root + "/fill.log", "the data folder is filled");

  // PostgreSQL: the same rows, a primary key and one index.
  // The cluster and its dump live in a folder the server's user owns.
  netbench::Postgres pg;
  PGconn* conn = pgpeer::StartAndConnect(pg, root + "/pgpeer");
  pgpeer::Exec(conn, "CREATE DATABASE bench");
  PQfinish(conn);
  conn = PQconnectdb((pg.Info() + " dbname=bench").c_str());
  benchratio::Check(PQstatus(conn) == CONNECTION_OK, "PostgreSQL connects to the bench database");
  pgpeer::Exec(conn,
               "CREATE TABLE benchtb (code varchar(20) PRIMARY KEY, num integer, small smallint, day date, "
               "amount numeric(18,2), note text)");
  {
    PGresult* res = PQexec(conn, "COPY benchtb FROM STDIN");
    PQclear(res);
    benchratio::Check(PQputCopyData(conn, copy.data(), int(copy.size())) == 1 && PQputCopyEnd(conn, nullptr) == 1,
                      "PostgreSQL takes the rows");
    res = PQgetResult(conn);
    benchratio::Check(PQresultStatus(res) == PGRES_COMMAND_OK, "PostgreSQL stores the rows");
    PQclear(res);
  }
  pgpeer::Exec(conn, "CREATE INDEX benchtb_num ON benchtb (num)");
  PQfinish(conn);
  auto psql = [&](const std::string& db, const std::string& sql) {
    return netbench::RunWait(pg.As({pg.bin + "/psql", "-h", "127.0.0.1", "-p", std::to_string(pg.port), "-U",
                                    "postgres", "-d", db, "-q", "-c", sql}),
                             root + "/psql.log");
  };

  // SQLite: the same rows in a database file.
  const std::string lite = root + "/lite.db";
  Write(root + "/lite.sql",
        "CREATE TABLE benchtb (code TEXT PRIMARY KEY, num INTEGER, small INTEGER, day TEXT, amount REAL, note TEXT);\n"
        "CREATE INDEX benchtb_num ON benchtb (num);\n.mode tabs\n.import " +
            root + "/rows.tsv benchtb\n");
  Timed({"sqlite3", lite, ".read " + root + "/lite.sql"}, root + "/lite.log", "sqlite3 fills its database");

  benchratio::Table table("a register of 100,000 records (key, long, int, date, value, 200-byte text, one "
                          "secondary key) written out and read into a fresh database");
  table.SetGoal("export", 1.0, "PostgreSQL");
  table.SetGoal("import", 0.7, "PostgreSQL");
  const std::string ours = root + "/backup.txt", theirs = root + "/pgpeer/pg.dump", liteDump = root + "/lite.dump";
  for (int round = 0; round < benchratio::kRounds; round++) {
    unlink(ours.c_str());
    table.AddTime("export", "ours",
                  Timed({TARNO_PROGRAM, "--workdir", a, "--no-tcp", "--noemail", "--backup", "--backup-file=" + ours},
                        root + "/export.log", "tarno writes the backup"));
    table.AddTime("export", "PostgreSQL",
                  Timed(pg.As({pg.bin + "/pg_dump", "-h", "127.0.0.1", "-p", std::to_string(pg.port), "-U",
                               "postgres", "-Fc", "-f", theirs, "bench"}),
                        root + "/pgdump.log", "pg_dump writes the dump"));
    table.AddTime("export", "sqlite3",
                  Timed({"sh", "-c", "sqlite3 " + lite + " .dump > " + liteDump}, root + "/litedump.log",
                        "sqlite3 dumps"));

    const std::string b = DataFolder(root, "b" + std::to_string(round));
    table.AddTime("import", "ours",
                  Timed({TARNO_PROGRAM, "--workdir", b, "--no-tcp", "--noemail", ours, "--exit-after-import"},
                        root + "/import.log", "tarno reads the backup"));
    benchratio::Check(netbench::ReadAll(b + "/tarno.log").find(": 100000 records") != std::string::npos,
                      "every record is read back");
    std::filesystem::remove_all(b);
    const std::string fresh = "fresh" + std::to_string(round);
    benchratio::Check(psql("postgres", "CREATE DATABASE " + fresh) == 0, "PostgreSQL makes a fresh database");
    table.AddTime("import", "PostgreSQL",
                  Timed(pg.As({pg.bin + "/pg_restore", "-h", "127.0.0.1", "-p", std::to_string(pg.port), "-U",
                               "postgres", "-d", fresh, theirs}),
                        root + "/pgrestore.log", "pg_restore reads the dump"));
    (void)psql("postgres", "DROP DATABASE " + fresh);
    const std::string liteFresh = root + "/fresh.db";
    unlink(liteFresh.c_str());
    table.AddTime("import", "sqlite3",
                  Timed({"sqlite3", liteFresh, ".read " + liteDump}, root + "/literead.log", "sqlite3 reads the dump"));
  }
  table.AddAmount("file", "bytes", "PostgreSQL", FileSize(ours), FileSize(theirs));
  table.AddAmount("file", "bytes", "sqlite3", FileSize(ours), FileSize(liteDump));
  table.Print();
  pg.StopCluster();
  std::filesystem::remove_all(root);
  return 0;
}
