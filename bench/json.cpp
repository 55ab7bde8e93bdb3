// JSON parse speed on a 1 MB document of the kind web replies carry (an
// array of records with strings, escapes, numbers, nested objects and
// arrays), generated here.
//
// Peers: RapidJSON and nlohmann/json, each parsing the same bytes into a
// document of its own (RapidJSON's Document with its default flags,
// nlohmann::json::parse), as ours builds its tree. Before timing, each
// side's document is read back: the number of rows, the sum of the ids and
// the bytes of the customer names (with their escapes undone) must agree.
// Ours keeps a string's escapes as written in the tree (they are undone
// when the value is read); the peers undo them while parsing.
// Prints the shared ratio table.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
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

void ParseRapidjson(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    rapidjson::Document root;
    root.Parse(doc.data(), doc.size());
    benchmark::DoNotOptimize(root["rows"].Size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void ParseNlohmann(benchmark::State& state) {
  const std::string& doc = Doc();
  for (auto _ : state) {
    nlohmann::json root = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(root["rows"].size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// What a document holds, read back from it.
struct Summary {
  size_t rows = 0;
  long long idSum = 0;
  size_t nameBytes = 0;
  bool operator==(const Summary&) const = default;
};

// The bytes of a string value with its escapes undone: our tree keeps a
// string's text as written and undoes the escapes when the value is read.
size_t UnescapedBytes(const json_text& value) {
  size_t bytes = 0;
  for (int i = 0; i < value.length(); i++, bytes++) {
    if (value.data()[i] != '\\' || i + 1 >= value.length()) continue;
    if (value.data()[i + 1] != 'u' || i + 5 >= value.length()) {
      i++;
      continue;
    }
    unsigned code = unsigned(std::strtoul(std::string(value.data() + i + 2, 4).c_str(), nullptr, 16));
    bytes += code < 0x80 ? 0 : code < 0x800 ? 1 : 2;
    i += 5;
  }
  return bytes;
}

Summary OursSummary() {
  JsonRef root(new json());
  instream s(Doc().data(), int(Doc().size()));
  root->parse(s);
  Summary sum;
  json* rows = root->find_node("rows");
  if (!rows) return sum;
  sum.rows = size_t(rows->child_count);
  for (int i = 0; i < rows->child_count; i++) {
    json* row = rows->children[i];
    if (json* id = row->find_node("id")) sum.idSum += std::atoll(std::string(id->value.data(), size_t(id->value.length())).c_str());
    if (json* name = row->find_node("customer")) sum.nameBytes += UnescapedBytes(name->value);
  }
  return sum;
}

Summary RapidjsonSummary() {
  rapidjson::Document root;
  root.Parse(Doc().data(), Doc().size());
  Summary sum;
  const auto& rows = root["rows"];
  sum.rows = rows.Size();
  for (const auto& row : rows.GetArray()) {
    sum.idSum += row["id"].GetInt64();
    sum.nameBytes += row["customer"].GetStringLength();
  }
  return sum;
}

Summary NlohmannSummary() {
  nlohmann::json root = nlohmann::json::parse(Doc());
  Summary sum;
  const auto& rows = root["rows"];
  sum.rows = rows.size();
  for (const auto& row : rows) {
    sum.idSum += row["id"].get<long long>();
    sum.nameBytes += row["customer"].get_ref<const std::string&>().size();
  }
  return sum;
}

void Register() {
  benchmark::RegisterBenchmark("JsonParse/ours", ParseOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("JsonParse/rapidjson", ParseRapidjson)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("JsonParse/nlohmann", ParseNlohmann)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  Summary ours = OursSummary();
  benchratio::Check(ours.rows > 0 && ours == RapidjsonSummary(), "our document holds what RapidJSON's does");
  benchratio::Check(ours == NlohmannSummary(), "our document holds what nlohmann/json's does");
  benchratio::RegisterRounds(Register);
  char title[96];
  std::snprintf(title, sizeof title, "JSON parse into a document, %.2f MB (time per parse)", double(Doc().size()) / 1e6);
  benchratio::Table table(title);
  table.SetGoal("JsonParse", 1);
  return benchratio::RunAndPrint(argc, argv, table, {"rapidjson", "nlohmann"});
}
