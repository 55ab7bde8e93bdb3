#include "devtools/v4langcodes.h"

#include <cstring>

#include "base/hstring.h"

namespace {

constexpr const char* kLanguageCodes[] = {
    "ENG", "EST", "FIN", "SWE", "DAN", "ARB", "AUS", "BRA", "CAN", "CRO", "CHI", "CHL", "COL", "CZE", "ESP", "FRA",
    "FRC", "FAR", "GER", "HEB", "HUN", "ICE", "ITA", "KEE", "LAT", "MEX", "NIC", "NOR", "PHE", "PHL", "POL", "POR",
    "ROM", "RUS", "SER", "SGP", "SLO", "SVK", "TUR", "UKR", "USA", "USS", "VIE", "NZE", "SAF", "LIT",
};
static_assert(sizeof kLanguageCodes / sizeof kLanguageCodes[0] == 46);

}  // namespace

bool IsQobLanguageCode(const char* code) {
  if (!code) return false;
  for (const char* known : kLanguageCodes) {
    if (std::strcmp(code, known) == 0) return true;
  }
  return false;
}

namespace {

struct LongName {
  const char* code;
  const char* name;
};
constexpr LongName kLongNames[] = {
    {"ENG", "english"},      {"DZA", "algeria"},          {"AGO", "angola"},
    {"ARB", "arabic"},       {"ARG", "argentina"},        {"AUS", "australian"},
    {"BHR", "bahrain"},      {"BOL", "bolivia"},          {"BRA", "brazilian"},
    {"CAN", "canadian"},     {"FRC", "canadianfrench"},   {"CHI", "chinese"},
    {"CHL", "chilean-spanish"}, {"COL", "colombian-spanish"}, {"CRI", "costa-rica"},
    {"CRO", "croatian"},     {"DAN", "danish"},           {"EGY", "egypt"},
    {"EST", "estonian"},     {"FIN", "finnish"},          {"FRA", "french"},
    {"GER", "german"},       {"GTM", "guatemala"},        {"HND", "honduras"},
    {"HUN", "hungarian"},    {"ITA", "italian"},          {"JOR", "jordan"},
    {"KEE", "kenyanenglish"}, {"KWT", "kuwait"},          {"LAT", "latvian"},
    {"LBN", "lebanon"},      {"LIT", "lithuanian"},       {"MEX", "mexico"},
    {"NIC", "nicaragua"},    {"NZE", "newzealandenglish"}, {"NOR", "norwegian"},
    {"OMN", "oman"},         {"PAN", "panama"},           {"PHL", "philippine"},
    {"POL", "polish"},       {"POR", "portuguese"},       {"QAT", "qatar"},
    {"RUS", "russian"},      {"SER", "serbian"},          {"SGP", "singapore"},
    {"SLO", "slovenian"},    {"SLV", "el-salvador"},      {"ESP", "spanish"},
    {"SWE", "swedish"},      {"UKR", "ukrainian"},        {"USA", "us"},
    {"USS", "usspanish"},    {"YEM", "yemen"},            {"ZWE", "zimbabwe"},
    {"CZE", "czech"},        {"SAF", "south-african"},    {"SVK", "slovak"},
};

}  // namespace

const char* language_c_long_name(const hstring& code) {
  const size_t n = size_t(code.length());
  for (const LongName& row : kLongNames)
    if (n == std::strlen(row.code) && std::memcmp(code.data(), row.code, n) == 0) return row.name;
  return "unknown";
}

const char* language_c_long_name(const std::string& code) {
  hstring text;
  text.copy_data(code.data(), int(code.size()));
  return language_c_long_name(text);
}
