#include "commands/w4languages.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4langstate.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "commands/w4cmdutil.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"
#include "defs/d8menus.h"
#include "defs/d8windef.h"
#include "defs/d8winpredicates.h"
#include "devtools/t4windefs.h"
#include "lists/u4reload.h"
#include "records/m4blocks.h"
#include "records/m4companyfmt.h"
#include "records/m4setvalues.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4window.h"

namespace {

LanguageSeams g_seams;  // main thread only
int g_toggle = 0;       // the toggle position

std::string S(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

int16_t VatLaw() { return g_seams.vatLaw ? g_seams.vatLaw() : -1; }

int16_t LawOf(const hstring& country) { return g_seams.vatLawForCode ? g_seams.vatLawForCode(country) : 0; }

bool SetLanguage(const std::string& code, bool fetch) {
  if (g_seams.setCurrentLanguage) return g_seams.setCurrentLanguage(code.c_str(), fetch);
  m4LangState* state = CurrentOrOwnLangState();
  std::snprintf(state->langCode, sizeof state->langCode, "%s", code.c_str());
  return true;
}

std::string CurrentCode() {
  const m4LangState* state = CurrentLangState();
  return state ? state->langCode : "";
}

// The main language of a VAT law; null when the law has none, "" for the
// laws that clear it.
const char* MainLanguage(int law) {
  struct Entry {
    int law;
    const char* code;
  };
  static const Entry kMain[] = {
      {0, "ENG"},   {223, "ENG"}, {2, "GER"},   {5, "SWE"},   {7, "DAN"},   {8, "POR"},   {9, "NOR"},
      {13, "FIN"},  {15, "ICE"},  {24, "LIT"},  {25, "POL"},  {26, "HUN"},  {27, "EST"},  {32, "RUS"},
      {236, "RUS"}, {37, "ROM"},  {38, "CZE"},  {247, "CZE"}, {45, "UKR"},  {201, "SAF"}, {202, "ARG"},
      {207, "CRO"}, {209, "LAT"}, {212, "PHL"}, {213, "SER"}, {214, "SLO"}, {216, "USA"}, {218, "BRA"},
      {219, "AUS"}, {220, "CAN"}, {221, "ESP"}, {222, "FRA"}, {224, "DZA"}, {225, "BHR"}, {226, "EGY"},
      {227, "JOR"}, {228, "KWT"}, {229, "LBN"}, {230, "OMN"}, {232, "QAT"}, {233, "SAU"}, {235, "YEM"},
      {237, "ITA"}, {238, "CHI"}, {243, "IND"}, {244, "SGP"}, {245, "NZE"}, {246, "AGO"},
  };
  for (const Entry& e : kMain)
    if (e.law == law) return e.code;
  static const int kCleared[] = {31, 46, 203, 204, 205, 206, 208, 210, 211, 215, 217,
                                 239, 240, 241, 242, 248, 249, 250};
  for (int c : kCleared)
    if (c == law) return "";
  return nullptr;
}

bool SupportedForLaw(const std::string& code, int law) {
  const char* main = MainLanguage(law);
  if (main && *main && code == main) return true;
  auto in = [&](std::initializer_list<const char*> list) {
    for (const char* c : list)
      if (code == c) return true;
    return false;
  };
  switch (law) {
    case 5: return in({"FIN", "ENG"});
    case 9:
    case 238: return in({"ENG"});
    case 13: return in({"SWE", "ENG"});
    case 24:
    case 45:
    case 209:
    case 236: return in({"RUS"});
    case 27: return in({"RUS", "ENG"});
    case 216: return in({"USS"});
    case 220: return in({"FRA", "FRC"});
    case 223: return in({"ARB"});
    default: return false;
  }
}

bool ThreeLetters(const std::string& code) { return code.size() == 3; }

bool Choosable(const std::string& code) {
  if (!ThreeLetters(code)) return false;
  std::vector<char> c(code.begin(), code.end());
  c.push_back(0);
  if (!IsSupportedLanguageForCurCountry(c.data())) return false;
  return IsVantorelProduct() || LanguageQobExists(code.c_str());
}

}  // namespace

void SetLanguageSeams(const LanguageSeams& seams) { g_seams = seams; }

LanguageSeams GetLanguageSeams() { return g_seams; }

int LanguageTogglePosition() { return g_toggle; }

void GetMainLanguageForCountry(hstring& code, hstring& country) {
  if (const char* main = MainLanguage(LawOf(country))) code.copyc(main);
}

bool IsSupportedLanguageForCountry(hstring& code, hstring& country) {
  return SupportedForLaw(S(code), LawOf(country));
}

bool IsSupportedLanguageForCurCountry(char* code) {
  if (!IsVantorelProduct()) return true;
  if (!IsLoggedIn() && CompanyProgMode(GetThreadCompno(), 0) == 3) return true;
  const std::string c = code ? code : "";
  const std::string product = gdefsp ? S(gdefsp->productName) : "";
  auto own = [&](std::initializer_list<const char*> list) {
    for (const char* l : list)
      if (c == l) return true;
    return false;
  };
  if (product == "DREX" && own({"ENG", "CRO", "SER", "SLO"})) return true;
  if (product == "KELDARUPS" && own({"ENG", "LAT", "RUS"})) return true;
  if (product == "VantorelQuiloBrisk" && own({"ENG", "EST", "LAT", "LIT", "RUS"})) return true;
  const int law = VatLaw();
  if (law < 0) return true;
  return SupportedForLaw(c, law);
}

bool NextAvailableLanguage(int& cursor, hstring& code, hstring& name) {
  const std::vector<std::string> codes = LanguageTableCodes();
  if (codes.empty()) return false;
  if (cursor < 0) cursor = 0;
  for (; cursor < int(codes.size()); cursor++) {
    const std::string& c = codes[size_t(cursor)];
    if (!Choosable(c)) continue;
    code.copyc(c.c_str());
    int index = 0;
    GetStrSetFromID(344, code, &index, name);
    if (index == 0) name = code;
    cursor++;
    return true;
  }
  cursor = -1;
  return false;
}

void BuildLanguageMenu() {
  int cursor = -1;
  hstring code, name;
  std::vector<std::string> names;
  while (NextAvailableLanguage(cursor, code, name)) names.push_back(S(name));
  if (names.empty()) return;
  StartNrMenu(8, "Language");
  for (size_t i = 0; i < names.size(); i++) MenuItem(names[i].c_str(), 0, 0, int(i));
  M4EndMenu();
}

void DoLanguageMenu(short wn, short item) {
  int cursor = -1;
  hstring code, name;
  for (int i = 0; NextAvailableLanguage(cursor, code, name); i++) {
    if (i != item) continue;
    g_toggle = cursor - 1;
    const std::string c = S(code);
    SetLanguage(c, true);
    SaveClientLangCode(c.c_str());
    DoToggleLanguage(wn);
    return;
  }
}

void ToggleLanguage(int wn) {
  if (GetThreadSendLevel() > 0 || WindowIsNamedClass(short(wn), "INLClass")) return;
  const std::vector<std::string> codes = LanguageTableCodes();
  const bool engObject = LanguageQobExists("ENG");
  const int n = int(codes.size());
  for (int guard = 0; n > 0 && guard <= n; guard++) {
    bool last = false;
    if (++g_toggle >= n) {
      g_toggle = 0;
      last = !(codes[0] == "ENG" && !engObject);
    }
    const std::string& c = codes[size_t(g_toggle)];
    std::vector<char> buf(c.begin(), c.end());
    buf.push_back(0);
    if (ThreeLetters(c) && IsSupportedLanguageForCurCountry(buf.data()) && (c != "ENG" || engObject)) {
      SetLanguage(c, true);
      SaveClientLangCode(c.c_str());
      break;
    }
    if (last) break;
  }
  DoToggleLanguage(short(wn));
}

void DoToggleLanguage(short wn, glExecType*) {
  const std::string code = CurrentCode();
  if (LangStructType* lang = FindLangTable(code.c_str(), true, true, true)) SetThreadLangStruct(lang);
  DisposeAllWindDefs();
  // Every open window is built again from its definition in the new
  // language, the one the change was made from first.
  if (wn > 0 && WindowDesc(wn)) ReRunWindowDef(wn);
  for (int w = 1; w <= 100; w++)
    if (w != wn && WindowDesc(w)) ReRunWindowDef(w);
  DoReloadUserInterfaceFully();
}

void SaveClientLangCode(const char* code) {
  std::string c = code ? code : "";
  if (!UILanguageCodeValid(c)) {
    LogCText(("Language code \"" + c.substr(0, 40) + "\" refused, ENG stored").c_str(), kVerbSilent, nullptr);
    c = "ENG";
  }
  M4BlockSetText(GetThreadCompno(), "UserLanguageBlock", "Language", hstring().copyc(c.c_str()));
}

void SetupCountryAndLangVars(char* query, char* code, short mode) {
  if (!query) return;
  std::string q = query;
  const std::string c = code ? code : "";
  q += q.empty() ? "?" : "&";
  q += "prog_lang=" + c + "&";
  int number = mode;
  if (number == 0) {
    struct Entry {
      const char* code;
      int number;
    };
    static const Entry kFromCode[] = {
        {"USA", 302}, {"NZE", 305}, {"NZL", 305}, {"SGP", 310}, {"AUS", 311}, {"IND", 312}, {"SAF", 313},
        {"ARG", 315}, {"BOL", 316}, {"CRI", 317}, {"GTM", 318}, {"MEX", 319}, {"PAN", 320}, {"SLV", 322},
        {"ZWE", 323}, {"CHL", 325}, {"COL", 326}, {"NIC", 327}, {"BHR", 12},  {"DZA", 12},  {"EGY", 12},
        {"JOR", 12},  {"KWT", 12},  {"LBN", 12},  {"OMN", 12},  {"QAT", 12},  {"SAU", 12},  {"YEM", 12},
    };
    for (const Entry& e : kFromCode)
      if (c == e.code) number = e.number;
  }
  struct Pair {
    int number;
    const char* text;
  };
  static const Pair kPairs[] = {
      {0, "cc=uk&lc=en"},         {1, "cc=france&lc=fr"},       {2, "cc=germany&lc=de"},
      {3, "cc=italy&lc=it"},      {5, "cc=sweden&lc=sv"},       {6, "cc=spain&lc=es"},
      {8, "cc=portugal&lc=pt"},   {9, "cc=norway&lc=no"},       {13, "cc=finland&lc=fi"},
      {18, "cc=croatia&lc=hr"},   {24, "cc=lithuania&lc=lt"},   {25, "cc=poland&lc=pl"},
      {26, "cc=hungary&lc=hu"},   {27, "cc=estonia&lc=et"},     {28, "cc=latvia&lc=lv"},
      {32, "cc=russia&lc=ru"},    {40, "cc=slovenia&lc=sl"},    {301, "cc=brazil&lc=pt-br"},
      {302, "cc=usa&lc=us"},      {303, "cc=canada&lc=us"},     {305, "cc=newzealand&lc=en"},
      {310, "cc=singapore&lc=en"}, {311, "cc=australia&lc=au"}, {312, "cc=india&lc=in"},
      {313, "cc=southafrica&lc=en"},
  };
  const char* pair = nullptr;
  for (const Pair& p : kPairs)
    if (p.number == number) pair = p.text;
  if (pair)
    q += pair;
  else
    q.pop_back();
  std::snprintf(query, 256, "%s", q.c_str());
}
