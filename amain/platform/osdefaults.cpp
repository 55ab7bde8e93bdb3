#include "platform/osdefaults.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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

std::mutex g_defaultsMutex;
std::string g_countries;        // GUARDED_BY(g_defaultsMutex)
bool g_countriesSet = false;    // GUARDED_BY(g_defaultsMutex)
std::string (*g_convert)(const std::string&) = nullptr;  // set at start-up

// The territory of a locale name: the letters after "_" up to ".", "@"
// or the end ("sv_SE.UTF-8" gives "SE").
std::string Territory(const char* locale) {
  const char* underscore = locale ? std::strchr(locale, '_') : nullptr;
  if (!underscore) return {};
  std::string territory;
  for (const char* p = underscore + 1; *p && *p != '.' && *p != '@'; p++) {
    if (!std::isalpha(static_cast<unsigned char>(*p))) return {};
    territory += char(std::toupper(static_cast<unsigned char>(*p)));
  }
  return territory;
}

}  // namespace

void OSGetDefaults() {
  std::lock_guard<std::mutex> hold(g_defaultsMutex);
  if (g_countriesSet) return;
  for (const char* name : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    g_countries = Territory(value);
    break;
  }
}

std::string OSDefaultCountries() {
  std::lock_guard<std::mutex> hold(g_defaultsMutex);
  return g_countries;
}

void OSSetDefaultCountries(const std::string& list) {
  std::lock_guard<std::mutex> hold(g_defaultsMutex);
  g_countries = list;
  g_countriesSet = true;
}

std::string OSPreferredLanguageTag() {
  std::string value;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    value = list;
    value = value.substr(0, value.find(':'));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!value.empty()) break;
    if (const char* v = std::getenv(name); v && *v) value = v;
  }
  value = value.substr(0, value.find_first_of(".@"));
  if (value.size() < 2 || value == "C" || value == "POSIX") return {};
  for (char& c : value)
    if (c == '_') c = '-';
  return value;
}

void OSSetLanguageTagConverter(std::string (*convert)(const std::string& tag)) { g_convert = convert; }

std::string OSGetDeviceLanguage() {
  const std::string tag = OSPreferredLanguageTag();
  if (tag.empty()) return {};
  if (g_convert) return g_convert(tag);
  for (const LanguageCode& c : kCodes)
    if (tag.compare(0, 2, c.locale) == 0) return c.code;
  return {};
}
