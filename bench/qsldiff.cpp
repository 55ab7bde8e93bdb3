// The translation-blind source diff against GNU diff: two 100,000-line
// QSL-like files with 100 scattered edits (then 5,000 edits, then two
// unrelated files), our diff_files in process with its chunks going to a
// file, against "diff -u" on the same files (the child's processor time).
// Prints the shared ratio table (the best of the alternating rounds each
// side ran); the goal is a ratio of at least 0.5 on the 100-edit case:
// our lines are cleaned token by token before they are compared, which
// diff does not do.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "benchratio.h"
#include "devtools/t4diff.h"
#include "enginebench.h"

namespace {

namespace fs = std::filesystem;

double ProcessSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A QSL-like line: statements, calls with literals, comments.
std::string Line(unsigned n, unsigned salt) {
  const unsigned k = n * 2654435761u + salt;
  switch (k % 6) {
    case 0: return "  v" + std::to_string(k % 997) + " = v" + std::to_string(n % 389) + " + " + std::to_string(n) + ";";
    case 1: return "  s = \"Text number " + std::to_string(n) + "\";";
    case 2: return "  if (x" + std::to_string(k % 101) + " > 0) then begin // step " + std::to_string(n);
    case 3: return "  CalculatedColumn(wn,1," + std::to_string(n % 50) + ",\"col" + std::to_string(k % 77) + "\");";
    case 4: return "  end;";
    default: return "  Proc" + std::to_string(k % 503) + "(rec,\"code\"," + std::to_string(n) + ");";
  }
}

void Write(const std::string& path, unsigned salt, int edits, bool unrelated) {
  std::ofstream out(path, std::ios::binary);
  const int lines = 100000;
  for (int i = 0; i < lines; i++) {
    const bool edited = edits > 0 && (i % (lines / edits)) == (lines / edits) / 2;
    out << Line(unsigned(i), unrelated ? salt : 0) << (edited && salt ? " x" : "") << "\n";
  }
}

double Ours(const std::string& a, const std::string& b) {
  fflush(stdout);
  const int saved = dup(1);
  const int sink = open("ours.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(sink, 1);
  close(sink);
  const double start = ProcessSeconds(RUSAGE_SELF);
  (void)diff_files(a, b, "", "", "", "");
  fflush(stdout);
  const double took = ProcessSeconds(RUSAGE_SELF) - start;
  dup2(saved, 1);
  close(saved);
  return took;
}

double Theirs(const std::string& a, const std::string& b) {
  const double start = ProcessSeconds(RUSAGE_CHILDREN);
  const std::string command = "diff -u " + a + " " + b + " > theirs.out";
  (void)!system(command.c_str());
  return ProcessSeconds(RUSAGE_CHILDREN) - start;
}

}  // namespace

int main() {
  StartEngineBench();
  std::string dir = fs::temp_directory_path() / "tarno-bench-qsldiff-XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;
  benchratio::Table table("Source diff of two 100,000-line files against diff -u (processor time)");
  table.SetGoal("100 edits", 0.5);
  struct Case {
    const char* name;
    int edits;
    bool unrelated;
  } cases[] = {{"100 edits", 100, false}, {"5,000 edits", 5000, false}, {"unrelated files", 0, true}};
  for (const Case& c : cases) {
    Write("a.qsl", 0, c.edits, false);
    Write("b.qsl", 7, c.edits, c.unrelated);
    for (int round = 0; round < benchratio::kRounds; round++) {
      const double ours = Ours("a.qsl", "b.qsl");
      const double theirs = Theirs("a.qsl", "b.qsl");
      table.AddPair(c.name, "diff -u", ours, theirs);
    }
  }
  (void)chdir("/");
  fs::remove_all(dir);
  table.Print();
  return 0;
}
