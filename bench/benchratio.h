// The one way every benchmark program reports: per case our time, the
// peer's time and ratio = peer time / our time (above 1: ours is faster),
// with the goal beside it and whether it is met; sizes and counts in a
// table of their own, lower is better. Each side's time is the best of the
// rounds it ran: the programs register (or run) the sides alternately,
// round after round, so that a busy machine does not favour either side.
// Google Benchmark cases count the processor time of their thread, unless
// they time by the clock (UseRealTime: threaded cases).
//
// Google Benchmark programs name each run "<case>/<side>" where side is
// "ours" or the peer's name; arguments Google Benchmark appends after the
// side stay part of the case ("pack/ours/400" is side "ours" of the case
// "pack/400"). Programs that time by hand call Table::AddTime directly.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchratio {

// Rounds of our side and the peer's, alternating, that each case runs.
constexpr int kRounds = 3;

// Registers the benchmarks `rounds` times over: register() must register
// each case's sides one after the other, so that the runs alternate.
template <typename F>
void RegisterRounds(F&& register_all, int rounds = kRounds) {
  for (int r = 0; r < rounds; r++) register_all();
}

// The median of the rounds' times (the middle one of an odd count).
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Stops the program when a check of the two sides' results fails: a side
// that skips work must not produce a ratio.
inline void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  std::exit(1);
}

// "1.23 ms" from seconds.
// The clock of programs that time by hand, in seconds.
inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A file's size in bytes; 0 when it does not exist.
// The value below which the fraction p of v lies.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

inline int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

inline std::string FormatTime(double seconds) {
  const char* unit = "s";
  double v = seconds;
  if (seconds < 1e-6) unit = "ns", v = seconds * 1e9;
  else if (seconds < 1e-3) unit = "us", v = seconds * 1e6;
  else if (seconds < 1) unit = "ms", v = seconds * 1e3;
  char text[32];
  std::snprintf(text, sizeof text, "%.*f %s", v < 10 ? 2 : v < 100 ? 1 : 0, v, unit);
  return text;
}

class Table {
 public:
  // rounds: how many times each side runs (for the legend).
  explicit Table(std::string title, int rounds = kRounds) : title_(std::move(title)), rounds_(rounds) {}

  // The goal of the cases whose name begins with prefix: a ratio of at
  // least `least`, against every peer or only the one named. The longest
  // matching prefix holds, a goal for the peer before one for every peer;
  // no goal by default.
  void SetGoal(const std::string& prefix, double least, const std::string& peer = "") {
    goals_[{prefix, peer}] = least;
  }

  // One round's time of a side, in seconds; the best of the rounds counts.
  void AddTime(const std::string& name, const std::string& side, double seconds) {
    if (seconds <= 0) return;
    auto& sides = cases_[name];
    auto at = sides.find(side);
    if (at == sides.end() || seconds < at->second) sides[side] = seconds;
    if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
  }

  // Our time and the peer's of one round of a case timed by hand.
  void AddPair(const std::string& name, const std::string& peer, double ours, double theirs) {
    AddTime(name, "ours", ours);
    AddTime(name, peer, theirs);
  }

  // A size or a count of both sides (lower is better), shown in its own table.
  void AddAmount(const std::string& name, const std::string& what, const std::string& peer, double ours,
                 double theirs) {
    amounts_.push_back({name, what, peer, ours, theirs});
  }

  // The times, then the amounts.
  void Print() const {
    PrintTimes();
    PrintAmounts();
  }

  void PrintTimes() const {
    std::printf("\n== %s ==\n", title_.c_str());
    std::printf("%-40s %11s %11s  %-14s %7s %6s %4s\n", "case", "ours", "peer", "peer is", "ratio", "goal", "met");
    for (const std::string& name : order_) {
      const auto& sides = cases_.at(name);
      auto ours = sides.find("ours");
      if (ours == sides.end()) continue;
      for (const auto& [peer, seconds] : sides) {
        if (peer == "ours") continue;
        double ratio = seconds / ours->second;
        double goal = GoalOf(name, peer);
        char goalText[16] = "-", met[8] = "";
        if (goal > 0) {
          std::snprintf(goalText, sizeof goalText, "%.2f", goal);
          std::snprintf(met, sizeof met, "%s", ratio >= goal ? "yes" : "NO");
        }
        std::printf("%-40s %11s %11s  %-14s %7.2f %6s %4s\n", name.c_str(), FormatTime(ours->second).c_str(),
                    FormatTime(seconds).c_str(), peer.c_str(), ratio, goalText, met);
      }
    }
    std::printf("ratio = peer time / our time (above 1: ours is faster); goal: the least ratio we aim for; "
                "times: the best of %d alternating rounds per side\n",
                rounds_);
  }

  void PrintAmounts() const {
    if (amounts_.empty()) return;
    std::printf("\n%-40s %-26s %12s %12s  %s\n", "case", "amount (lower is better)", "ours", "peer", "peer is");
    for (const Amount& a : amounts_)
      std::printf("%-40s %-26s %12.1f %12.1f  %s\n", a.name.c_str(), a.what.c_str(), a.ours, a.theirs,
                  a.peer.c_str());
  }

 private:
  struct Amount {
    std::string name, what, peer;
    double ours, theirs;
  };

  double GoalOf(const std::string& name, const std::string& peer) const {
    double goal = 0;
    size_t best = 0;
    for (const auto& [key, least] : goals_) {
      const auto& [prefix, forPeer] = key;
      if (!forPeer.empty() && forPeer != peer) continue;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      size_t rank = prefix.size() * 2 + (forPeer.empty() ? 1 : 2);
      if (rank > best) {
        best = rank;
        goal = least;
      }
    }
    return goal;
  }

  std::string title_;
  int rounds_;
  std::map<std::pair<std::string, std::string>, double> goals_;  // (prefix, peer) -> least ratio
  std::map<std::string, std::map<std::string, double>> cases_;  // case -> side -> best seconds
  std::vector<std::string> order_;                              // cases as first seen
  std::vector<Amount> amounts_;
};

// Google Benchmark's console output (without colour codes when the output
// is not a terminal), and every run's time into a Table. `peers` are the
// side names besides "ours".
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter(Table& table, std::vector<std::string> peers)
      : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        table_(table),
        peers_(std::move(peers)) {
    peers_.push_back("ours");
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name(), side;
      if (!TakeSide(name, side)) continue;
      // The thread's processor time, which a busy machine disturbs far less
      // than the clock; cases timed by the clock say so in their name.
      bool clock = run.benchmark_name().find("/real_time") != std::string::npos;
      double time = clock ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      table_.AddTime(name, side, time / benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
  }

 private:
  // Removes the first path component that names a side from name.
  bool TakeSide(std::string& name, std::string& side) const {
    size_t start = 0;
    while (start <= name.size()) {
      size_t end = name.find('/', start);
      if (end == std::string::npos) end = name.size();
      std::string part = name.substr(start, end - start);
      for (const std::string& p : peers_)
        if (part == p) {
          side = p;
          size_t from = start > 0 ? start - 1 : start;
          name.erase(from, end - from + (start == 0 && end < name.size() ? 1 : 0));
          return true;
        }
      start = end + 1;
    }
    return false;
  }

  Table& table_;
  std::vector<std::string> peers_;
};

// Runs the registered benchmarks through a Reporter into table and prints
// the table. Returns main's exit code.
inline int RunAndPrint(int argc, char** argv, Table& table, std::vector<std::string> peers) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter(table, std::move(peers));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  table.Print();
  return 0;
}

}  // namespace benchratio
