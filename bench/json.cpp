// JSON parse speed on a 1 MB document of the kind web replies carry (an
// array of records with strings, escapes, numbers, nested objects and
// arrays), generated here.
//
// Reference: a plain scan of the same bytes that any reader must at least
// do: one pass that follows strings (with their backslash escapes) and
// counts the structural characters, building nothing. Prints both speeds in
// MB/s and our time divided by the scan's (how many scans one parse costs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "startup/m4global.h"
#include "values/instream.h"
#include "values/m4json.h"

namespace {

std::string Document() {
  std::string doc = "{\"generated\": \"2024-05-01T10:00:00Z\", \"rows\": [\n";
  char line[512];
  for (int i = 0;; i++) {
    snprintf(line, sizeof line,
             "  {\"id\": %d, \"customer\": \"Customer %d \\\"Ltd\\\"\", \"amount\": %d.%02d, \"paid\": %s,"
             " \"tags\": [\"a\", \"b%d\", null], \"address\": {\"street\": \"Main Street %d\","
             " \"city\": \"Caf\\u00e9 Town\", \"zip\": \"%05d\"}}",
             i, i, i * 37 % 100000, i % 100, i % 3 ? "true" : "false", i % 7, i % 200, i % 99999);
    if (doc.size() + strlen(line) + 8 > 1024 * 1024) break;
    if (i) doc += ",\n";
    doc += line;
  }
  doc += "\n]}\n";
  return doc;
}

const std::string& Doc() {
  static const std::string doc = Document();
  return doc;
}

void ParseOurs(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    JsonRef root(new json());
    instream s(doc.data(), int(doc.size()));
    root->parse(s);
    benchmark::DoNotOptimize(root->child_count);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// One pass: strings skipped with their escapes, structural bytes counted.
void ParseScan(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    const char* p = doc.data();
    const char* end = p + doc.size();
    long structural = 0;
    while (p < end) {
      char c = *p++;
      if (c == '"') {
        while (p < end && *p != '"') p += *p == '\\' ? 2 : 1;
        p++;
      } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') {
        structural++;
      }
    }
    benchmark::DoNotOptimize(structural);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  benchmark::RegisterBenchmark("JsonParse/ours", ParseOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("JsonParse/scan", ParseScan)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchratio::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto ours = reporter.times.find("JsonParse/ours");
  auto scan = reporter.times.find("JsonParse/scan");
  if (ours == reporter.times.end() || scan == reporter.times.end() || ours->second <= 0 || scan->second <= 0) return 0;
  double mb = double(Doc().size()) / 1e6;
  std::printf("\nJSON parse of a %.2f MB document\n", mb);
  std::printf("  ours %8.1f MB/s\n  scan %8.1f MB/s (reference: one pass over the bytes, no tree)\n",
              mb / ours->second, mb / scan->second);
  std::printf("  our time / scan time: %.2f\n", ours->second / scan->second);
  return 0;
}
