// Text routines on the shipped character tables (English):
//   - case-insensitive equality of register names, customer names and
//     accented customer names given as C strings, per call, against
//     glibc's strcasecmp (ASCII folding only);
//   - the same comparison on text of known length (as hash tables and
//     strings hold it: uppercmpbuf), against strncasecmp over the shorter
//     length;
//   - collation comparison of the same names as C strings, and as strings
//     of known length (hstring), per call, against glibc's strcoll (the
//     C.UTF-8 locale: code point order);
//   - UTF-8 to Windows-1252 and back, in MB/s of UTF-8, against iconv.
// Prints, at the end, each case's time divided by its reference's time
// (below 1: ours faster).
//
// The tables are read from the folder given by --tables=DIR, by default the
// resources folder that the build puts beside the program (../resources
// from this program's folder).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <strings.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4codepage.h"
#include "base/m4collate.h"
#include "base/m4lang.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "client/m4langstate.h"
#include "defs/d8lang.h"
#include "files/f4chartables.h"
#include "startup/m4global.h"

namespace {

// Pairs as they meet in look-ups: equal but for case, and different late.
const std::pair<const char*, const char*> kRegisterNames[] = {
    {"InvoiceCustomerCode", "INVOICECUSTOMERCODE"},
    {"PurchaseOrderRow", "PurchaseOrderRox"},
    {"ItemGroupVc", "itemgroupvc"},
};
const std::pair<const char*, const char*> kCustomerNames[] = {
    {"Anderson Consulting Ltd", "ANDERSON CONSULTING LTD"},
    {"Bakery Hansen & Sons", "Bakery Hansen & Sonz"},
    {"Mueller Maschinenbau GmbH", "mueller maschinenbau gmbh"},
};
// Letters beyond ASCII take the character-by-character path from the
// first of them on.
const std::pair<const char*, const char*> kAccentedNames[] = {
    {"Müller & Söhne GmbH", "MÜLLER & SÖHNE GMBH"},
    {"Société Générale SA", "Société Générale SB"},
    {"Ærøskøbing Købmand", "ærøskøbing købmand"},
};

// A pair with its lengths and as strings, made once.
struct SizedPair {
  const char* a;
  const char* b;
  int lenA, lenB;
  hstring ha, hb;
};

std::vector<SizedPair> Sized(const std::pair<const char*, const char*>* pairs) {
  std::vector<SizedPair> out(3);
  for (int i = 0; i < 3; i++) {
    SizedPair& p = out[size_t(i)];
    p.a = pairs[i].first;
    p.b = pairs[i].second;
    p.lenA = int(strlen(p.a));
    p.lenB = int(strlen(p.b));
    p.ha.copyc(p.a);
    p.hb.copyc(p.b);
  }
  return out;
}

// A text of the kind exported to older programs: names, addresses and
// amounts with Latin letters, some accented, and the euro sign.
std::string ExportText() {
  const std::string line = "Société Générale;Rue de Lyon 12;Müller & Söhne;Ærøskøbing;1 234,50 €;Ñandú\r\n";
  std::string s;
  while (s.size() < 64 * 1024) s += line;
  return s;
}

template <typename F>
void ComparePairs(benchmark::State& state, const std::pair<const char*, const char*>* pairs, F compare) {
  for (auto _ : state) {
    for (int i = 0; i < 3; i++) {
      int r = compare(pairs[i].first, pairs[i].second);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * 3);
}

void CaseEqualOurs(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  ComparePairs(state, pairs, [](const char* a, const char* b) { return int(cstrUeq(a, b)); });
}

void CaseEqualStrcasecmp(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  ComparePairs(state, pairs, [](const char* a, const char* b) { return int(strcasecmp(a, b) == 0); });
}

template <typename F>
void CompareSized(benchmark::State& state, const std::pair<const char*, const char*>* pairs, F compare) {
  const std::vector<SizedPair> sized = Sized(pairs);
  for (auto _ : state) {
    for (const SizedPair& p : sized) {
      int r = compare(p);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * 3);
}

void CaseSizedOurs(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  CompareSized(state, pairs,
               [](const SizedPair& p) { return uppercmpbuf(ggp, p.a, p.b, p.lenA - 1, p.lenB - 1); });
}

void CaseSizedStrncasecmp(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  CompareSized(state, pairs, [](const SizedPair& p) {
    int r = strncasecmp(p.a, p.b, size_t(p.lenA < p.lenB ? p.lenA : p.lenB));
    return r != 0 ? r : p.lenA - p.lenB;
  });
}

void CollateSizedOurs(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  CompareSized(state, pairs, [](const SizedPair& p) { return sortstrcomp(ggp, nullptr, p.ha, p.hb); });
}

void CollateSizedStrcoll(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  CompareSized(state, pairs, [](const SizedPair& p) { return strcoll(p.a, p.b); });
}

void CollateOurs(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  ComparePairs(state, pairs, [](const char* a, const char* b) {
    return sortstrcomp(ggp, nullptr, a, int(strlen(a)), b, int(strlen(b)));
  });
}

void CollateStrcoll(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  ComparePairs(state, pairs, [](const char* a, const char* b) { return strcoll(a, b); });
}

void RoundTripOurs(benchmark::State& state) {
  const std::string text = ExportText();
  const uint8_t* from = FindBestMapFromUtf8("windows-1252");
  const uint8_t* to = FindBestMapToUtf8("windows-1252");
  std::string cp(text.size(), '\0'), back(text.size() * 4, '\0');
  for (auto _ : state) {
    int n = Utf8ToCp(text.data(), int(text.size()), cp.data(), int(cp.size()), from);
    int m = CpToUtf8(cp.data(), n, back.data(), int(back.size()), to);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

size_t ByIconv(iconv_t cd, const std::string& in, size_t n, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in.data());
  char* op = out.data();
  size_t inLeft = n, outLeft = out.size();
  iconv(cd, &ip, &inLeft, &op, &outLeft);
  return out.size() - outLeft;
}

void RoundTripIconv(benchmark::State& state) {
  const std::string text = ExportText();
  iconv_t toCp = iconv_open("CP1252", "UTF-8");
  iconv_t toUtf8 = iconv_open("UTF-8", "CP1252");
  std::string cp(text.size(), '\0'), back(text.size() * 4, '\0');
  for (auto _ : state) {
    size_t n = ByIconv(toCp, text, text.size(), cp);
    size_t m = ByIconv(toUtf8, cp, n, back);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  iconv_close(toCp);
  iconv_close(toUtf8);
}

std::string DefaultTablesFolder() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "resources";
  std::string path(exe, size_t(n));
  return path.substr(0, path.rfind('/')) + "/../resources";
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  setlocale(LC_COLLATE, "C.UTF-8");

  std::string folder = DefaultTablesFolder();
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--tables=", 9) == 0) folder = argv[i] + 9;
  LoadQCT((folder + "/tarno.qct").c_str(), folder.c_str());
  static m4LangState state;
  ClearLangState(&state);
  state.langMode = -1;
  SetCurrentLangState(&state);
  SetQCTs(0);

  struct Case {
    std::string name;
    const char* reference;
  };
  std::vector<Case> cases;
  const struct {
    const char* name;
    const std::pair<const char*, const char*>* pairs;
  } names[] = {
      {"RegisterNames", kRegisterNames}, {"CustomerNames", kCustomerNames}, {"AccentedNames", kAccentedNames}};
  const struct {
    const char* kind;
    void (*ours)(benchmark::State&, const std::pair<const char*, const char*>*);
    const char* reference;
    void (*theirs)(benchmark::State&, const std::pair<const char*, const char*>*);
  } kinds[] = {
      {"CaseEqual", CaseEqualOurs, "strcasecmp", CaseEqualStrcasecmp},
      {"CaseSized", CaseSizedOurs, "strncasecmp", CaseSizedStrncasecmp},
      {"Collate", CollateOurs, "strcoll", CollateStrcoll},
      {"CollateSized", CollateSizedOurs, "strcoll", CollateSizedStrcoll},
  };
  for (const auto& k : kinds) {
    for (const auto& n : names) {
      const std::string name = std::string(k.kind) + "/" + n.name;
      benchmark::RegisterBenchmark((name + "/ours").c_str(), k.ours, n.pairs);
      benchmark::RegisterBenchmark((name + "/" + k.reference).c_str(), k.theirs, n.pairs);
      cases.push_back({name, k.reference});
    }
  }
  cases.push_back({"RoundTripCp1252", "iconv"});
  benchmark::RegisterBenchmark("RoundTripCp1252/ours", RoundTripOurs);
  benchmark::RegisterBenchmark("RoundTripCp1252/iconv", RoundTripIconv);

  benchmark::Initialize(&argc, argv);
  benchratio::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nour time / reference time (below 1: ours faster)\n");
  for (const Case& c : cases) {
    auto ours = reporter.times.find(c.name + "/ours");
    auto theirs = reporter.times.find(c.name + "/" + c.reference);
    if (ours == reporter.times.end() || theirs == reporter.times.end() || theirs->second <= 0) continue;
    std::printf("  %-26s vs %-11s %6.2f\n", c.name.c_str(), c.reference, ours->second / theirs->second);
  }
  return 0;
}
