// Reporters shared by the benchmark programs: they keep what each run
// measured so that main() can print our code against its reference at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchratio {

// What one case is measured by.
enum class Measure {
  kTime,                // time per iteration, in the run's own unit
  kMegabytesPerSecond,  // the bytes_per_second counter, in MB/s (runs without it are left out)
};

// How PairReporter::PrintRatios lays out its table.
struct TableFormat {
  const char* heading;      // first column's title, e.g. "case (ns per digest)"
  int width;                // first column's width
  const char* ours;         // column titles
  const char* reference;
  const char* ratio;
  int decimals;             // decimals of the two measured columns
  bool referenceOverOurs;   // ratio = reference / ours instead of ours / reference
  const char* footnote;     // last line, saying what the ratio means
};

// Pairs each run of our code with the run of the reference that has the same
// name but another word in it. A run whose name holds `ours` (or `reference`)
// gives one side of the case named by the run's name with that word replaced
// by `stand_in`; runs with neither word are shown but not paired.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  PairReporter(std::string ours, std::string reference, std::string stand_in, Measure measure = Measure::kTime)
      : ours_(std::move(ours)), reference_(std::move(reference)), stand_in_(std::move(stand_in)), measure_(measure) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      double value = 0;
      if (measure_ == Measure::kTime) {
        value = run.GetAdjustedRealTime();
      } else {
        auto rate = run.counters.find("bytes_per_second");
        if (rate == run.counters.end()) continue;
        value = rate->second.value / 1e6;
      }
      std::string name = run.benchmark_name();
      bool is_ours = Replace(name, ours_);
      if (!is_ours && !Replace(name, reference_)) continue;
      (is_ours ? cases_[name].first : cases_[name].second) = value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // One line per case that has both sides, in the order of the case names,
  // then the footnote.
  void PrintRatios(const TableFormat& f) const {
    std::printf("\n%-*s %12s %12s %8s\n", f.width, f.heading, f.ours, f.reference, f.ratio);
    for (const auto& [name, values] : cases_) {
      if (values.first <= 0 || values.second <= 0) continue;
      double ratio = f.referenceOverOurs ? values.second / values.first : values.first / values.second;
      std::printf("%-*s %12.*f %12.*f %8.2f\n", f.width, name.c_str(), f.decimals, values.first, f.decimals,
                  values.second, ratio);
    }
    std::printf("%s\n", f.footnote);
  }

 private:
  bool Replace(std::string& name, const std::string& word) const {
    size_t at = name.find(word);
    if (at == std::string::npos) return false;
    name.replace(at, word.size(), stand_in_);
    return true;
  }

  std::string ours_, reference_, stand_in_;
  Measure measure_;
  std::map<std::string, std::pair<double, double>> cases_;  // case -> (ours, reference)
};

// Keeps each run's time per iteration, in seconds, by the run's full name.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
  std::map<std::string, double> times;  // seconds per iteration
};

}  // namespace benchratio
