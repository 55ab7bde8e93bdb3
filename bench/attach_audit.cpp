// The attachment audit: an "Attach" folder of 100,000 files (99,000
// claimed by attachment records, 1,000 extra, 50 other names) and the
// identifiers of 100,000 records (1,000 of them without a file), audited
// by the audit of the attachments report against the audit an
// administrator would script: the identifiers in an SQLite table
// (sqlite3), `find Attach -maxdepth 1`, sort and `comm -3`. Both sides give
// the same four lists (checked). Ratio = script time / ours, goal 1.0.
//
//   bench_attach_audit [files]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "devtools/t4attach.h"

namespace {

std::string Id(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "%08X-%08X-00000000-00000000-%08X", n * 7919u, n, n);
  return text;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InitThreads();
  const int files = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
  const int extra = files / 100, missing = files / 100, other = 50;
  char dirTemplate[] = "/tmp/bench-attach-audit-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string root = dirTemplate, folder = root + "/Attach";
  mkdir(folder.c_str(), 0755);
  std::vector<std::string> records;
  for (int n = 0; n < files - extra; n++) {
    std::ofstream(folder + "/" + Id(n));
    records.push_back(Id(n));
  }
  for (int n = files - extra; n < files; n++) std::ofstream(folder + "/" + Id(n));
  for (int n = files; n < files + missing; n++) records.push_back(Id(n));
  for (int n = 0; n < other; n++) std::ofstream(folder + "/note" + std::to_string(n) + ".txt");
  // The peer's table of identifiers.
  {
    std::ofstream sql(root + "/ids.sql");
    sql << "CREATE TABLE a(id TEXT);\nBEGIN;\n";
    for (const std::string& id : records) sql << "INSERT INTO a VALUES('" << id << "');\n";
    sql << "COMMIT;\n";
  }
  if (std::system(("sqlite3 " + root + "/ids.db < " + root + "/ids.sql").c_str()) != 0) return 1;
  const std::string script = "cd " + root + " && sqlite3 ids.db 'SELECT id FROM a' | sort > rec.txt && "
                             "find Attach -mindepth 1 -maxdepth 1 -type f -printf '%f\\n' | "
                             "grep -E '^[0-9A-F]{8}(-[0-9A-F]{8}){4}$' | sort > files.txt && "
                             "comm -23 files.txt rec.txt > extra.txt && comm -13 files.txt rec.txt > missing.txt && "
                             "find Attach -mindepth 1 -maxdepth 1 -type f -printf '%f\\n' | "
                             "grep -vE '^[0-9A-F]{8}(-[0-9A-F]{8}){4}$' | sort > other.txt && "
                             "find Attach -mindepth 1 -maxdepth 1 -type d -printf '%f\\n' > dirs.txt";
  benchratio::Table table("The attachment audit of " + std::to_string(files) +
                          " files against sqlite3, find, sort and comm");
  table.SetGoal("audit", 1.0);
  bool same = true;
  for (int round = 0; round < benchratio::kRounds; round++) {
    auto t0 = std::chrono::steady_clock::now();
    AttachAudit audit;
    if (!AuditAttachFolder(folder, records, &audit)) return 1;
    const double ours = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    if (std::system(script.c_str()) != 0) return 1;
    const double theirs = Seconds(t0);
    table.AddPair("audit", "script", ours, theirs);
    std::vector<std::string> e = audit.extraFiles, m = audit.missingFiles, o = audit.otherFiles;
    for (auto* list : {&e, &m})
      for (std::string& s : *list) std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    std::sort(e.begin(), e.end());
    std::sort(m.begin(), m.end());
    std::sort(o.begin(), o.end());
    same = same && e == Lines(root + "/extra.txt") && m == Lines(root + "/missing.txt") &&
           o == Lines(root + "/other.txt") && audit.subfolders.empty() && Lines(root + "/dirs.txt").empty();
  }
  table.Print();
  std::printf("lists equal: %s\n", same ? "yes" : "NO");
  std::filesystem::remove_all(root);
  return same ? 0 : 1;
}
