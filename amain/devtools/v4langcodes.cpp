#include "devtools/v4langcodes.h"

#include <cstring>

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
