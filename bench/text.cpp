// Text routines on the shipped character tables (English), against ICU,
// which folds accented letters as ours do:
//   - case-insensitive equality of register names, customer names and
//     accented customer names given as UTF-8 C strings, per call, against
//     ICU's case-blind comparison (u_strCaseCompare on the strings turned
//     to UTF-16, the turning included since the names are UTF-8); for the
//     ASCII-only names also against glibc's strcasecmp (which folds ASCII
//     only: shown, with no goal);
//   - the same comparison on text of known length (as hash tables and
//     strings hold it: uppercmpbuf), against u_strCaseCompare on the same
//     names held as UTF-16, as ICU's own strings hold text;
//   - collation comparison of the same names as C strings, and as strings
//     of known length (hstring), per call, against an English ICU collator
//     at secondary strength (letter case ignored, accents not): on the
//     UTF-8 C strings with ucol_strcollUTF8, and on the names held as
//     UTF-16 with ucol_strcoll;
//   - UTF-8 to Windows-1252 and back, per 64 KB of UTF-8, against iconv.
// The case-blind results of both sides must agree (equal or not), and the
// round trips must give back the text. Prints the shared ratio table.
//
// The tables are read from the folder given by --tables=DIR, by default the
// resources folder that the build puts beside the program (../resources
// from this program's folder).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <strings.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unistd.h>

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
#include "startup/m4seams.h"
#include "startup/m4startup.h"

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
  std::u16string ua, ub;  // as ICU holds text
};

std::u16string Utf16(const char* text) {
  UChar out[256];
  int32_t n = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(out, 256, &n, text, -1, &err);
  return std::u16string(reinterpret_cast<const char16_t*>(out), size_t(n));
}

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
    p.ua = Utf16(p.a);
    p.ub = Utf16(p.b);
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

// ICU's case-blind comparison of UTF-8 text: both turned to UTF-16, then
// compared with full case folding.
int IcuCaseCompare(const char* a, int lenA, const char* b, int lenB) {
  UChar ua[256], ub[256];
  int32_t na = 0, nb = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(ua, 256, &na, a, lenA, &err);
  u_strFromUTF8(ub, 256, &nb, b, lenB, &err);
  return u_strCaseCompare(ua, na, ub, nb, U_FOLD_CASE_DEFAULT, &err);
}

void CaseEqualIcu(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  ComparePairs(state, pairs,
               [](const char* a, const char* b) { return int(IcuCaseCompare(a, -1, b, -1) == 0); });
}

void CaseSizedIcu(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  CompareSized(state, pairs, [](const SizedPair& p) {
    UErrorCode err = U_ZERO_ERROR;
    return u_strCaseCompare(reinterpret_cast<const UChar*>(p.ua.data()), int32_t(p.ua.size()),
                            reinterpret_cast<const UChar*>(p.ub.data()), int32_t(p.ub.size()), U_FOLD_CASE_DEFAULT,
                            &err);
  });
}

UCollator* g_collator = nullptr;

void CollateIcu(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  ComparePairs(state, pairs, [](const char* a, const char* b) {
    UErrorCode err = U_ZERO_ERROR;
    return int(ucol_strcollUTF8(g_collator, a, -1, b, -1, &err));
  });
}

void CollateSizedIcu(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  CompareSized(state, pairs, [](const SizedPair& p) {
    return int(ucol_strcoll(g_collator, reinterpret_cast<const UChar*>(p.ua.data()), int32_t(p.ua.size()),
                            reinterpret_cast<const UChar*>(p.ub.data()), int32_t(p.ub.size())));
  });
}

void CollateSizedOurs(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  CompareSized(state, pairs, [](const SizedPair& p) { return sortstrcomp(ggp, nullptr, p.ha, p.hb); });
}

void CollateOurs(benchmark::State& state, const std::pair<const char*, const char*>* pairs) {
  ComparePairs(state, pairs, [](const char* a, const char* b) {
    return sortstrcomp(ggp, nullptr, a, int(strlen(a)), b, int(strlen(b)));
  });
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

// Both sides agree on which names are equal but for case, and both round
// trips give back the text.
void CheckSameResults(const std::pair<const char*, const char*>* pairs) {
  for (int i = 0; i < 3; i++) {
    const char* a = pairs[i].first;
    const char* b = pairs[i].second;
    bool icu = IcuCaseCompare(a, -1, b, -1) == 0;
    benchratio::Check(cstrUeq(a, b) == icu, std::string("case-blind equality of ") + a);
    benchratio::Check((uppercmpbuf(ggp, a, b, int(strlen(a)) - 1, int(strlen(b)) - 1) == 0) == icu,
                      std::string("case-blind comparison of ") + a);
  }
}

void CheckRoundTrips() {
  const std::string text = ExportText();
  std::string cp(text.size(), '\0'), back(text.size() * 4, '\0');
  int n = Utf8ToCp(text.data(), int(text.size()), cp.data(), int(cp.size()), FindBestMapFromUtf8("windows-1252"));
  int m = CpToUtf8(cp.data(), n, back.data(), int(back.size()), FindBestMapToUtf8("windows-1252"));
  benchratio::Check(back.substr(0, size_t(m)) == text, "our round trip gives back the text");
  iconv_t toCp = iconv_open("CP1252", "UTF-8");
  iconv_t toUtf8 = iconv_open("UTF-8", "CP1252");
  size_t k = ByIconv(toCp, text, text.size(), cp);
  size_t j = ByIconv(toUtf8, cp, k, back);
  iconv_close(toCp);
  iconv_close(toUtf8);
  benchratio::Check(back.substr(0, j) == text, "iconv's round trip gives back the text");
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
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();

  std::string folder = DefaultTablesFolder();
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--tables=", 9) == 0) {
      folder = argv[i] + 9;
      for (int j = i; j < argc; j++) argv[j] = argv[j + 1];
      argc--;
      break;
    }
  LoadQCT((folder + "/tarno.qct").c_str(), folder.c_str());
  static m4LangState state;
  ClearLangState(&state);
  state.langMode = -1;
  SetCurrentLangState(&state);
  SetQCTs(0);

  UErrorCode err = U_ZERO_ERROR;
  g_collator = ucol_open("en", &err);
  benchratio::Check(U_SUCCESS(err), "an English ICU collator");
  ucol_setStrength(g_collator, UCOL_SECONDARY);

  const struct {
    const char* name;
    const std::pair<const char*, const char*>* pairs;
    bool ascii;
  } names[] = {{"RegisterNames", kRegisterNames, true},
               {"CustomerNames", kCustomerNames, true},
               {"AccentedNames", kAccentedNames, false}};
  for (const auto& n : names) CheckSameResults(n.pairs);
  CheckRoundTrips();

  using Fn = void (*)(benchmark::State&, const std::pair<const char*, const char*>*);
  const struct {
    const char* kind;
    Fn ours, icu, glibc;
  } kinds[] = {
      {"CaseEqual", CaseEqualOurs, CaseEqualIcu, CaseEqualStrcasecmp},
      {"CaseSized", CaseSizedOurs, CaseSizedIcu, CaseSizedStrncasecmp},
      {"Collate", CollateOurs, CollateIcu, nullptr},
      {"CollateSized", CollateSizedOurs, CollateSizedIcu, nullptr},
  };
  benchratio::RegisterRounds([&] {
    for (const auto& k : kinds) {
      for (const auto& n : names) {
        const std::string name = std::string(k.kind) + "/" + n.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), k.ours, n.pairs);
        benchmark::RegisterBenchmark((name + "/icu").c_str(), k.icu, n.pairs);
        if (k.glibc && n.ascii) benchmark::RegisterBenchmark((name + "/glibc").c_str(), k.glibc, n.pairs);
      }
    }
    benchmark::RegisterBenchmark("RoundTripCp1252/ours", RoundTripOurs);
    benchmark::RegisterBenchmark("RoundTripCp1252/iconv", RoundTripIconv);
  });

  benchratio::Table table("Text against ICU, glibc (ASCII names only) and iconv (time per 3 names / 64 KB)");
  table.SetGoal("Case", 1, "icu");
  table.SetGoal("Collate", 1, "icu");
  int rc = benchratio::RunAndPrint(argc, argv, table, {"icu", "glibc", "iconv"});
  ucol_close(g_collator);
  return rc;
}
