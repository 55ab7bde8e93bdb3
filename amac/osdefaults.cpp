#include "amac/osdefaults.h"

#include <cstdlib>
#include <cstring>

namespace {

// Two-letter locale languages and the three-letter codes of our language
// objects.
struct LanguageCode {
  const char* locale;
  const char* code;
};
constexpr LanguageCode kCodes[] = {
    {"en", "ENG"}, {"sv", "SWE"}, {"nb", "NOR"}, {"no", "NOR"}, {"da", "DAN"}, {"fi", "FIN"},
    {"de", "GER"}, {"fr", "FRA"}, {"es", "SPA"}, {"et", "EST"}, {"lv", "LAT"}, {"lt", "LIT"},
    {"pl", "POL"}, {"ru", "RUS"}, {"nl", "DUT"}, {"it", "ITA"}, {"pt", "POR"}, {"is", "ICE"},
};

}  // namespace

std::string OSGetDeviceLanguage() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(name);
    if (value && *value) break;
  }
  if (!value || std::strlen(value) < 2) return {};
  for (const LanguageCode& c : kCodes)
    if (std::strncmp(value, c.locale, 2) == 0) return c.code;
  return {};
}
