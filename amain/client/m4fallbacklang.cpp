// The fallback language (see m4fallbacklang.h).
#include "client/m4fallbacklang.h"

#include <algorithm>
#include <memory>

#include "base/hstring.h"
#include "files/f4folder.h"

std::string FallbackLanguageOf(const std::vector<std::string>& codes) {
  if (codes.empty()) return "ENG";
  if (codes.size() == 1) return codes.front();
  for (const char* english : {"ENG", "USA", "CAN", "AUS", "NZE", "SAF", "SGP", "IND"})
    if (std::find(codes.begin(), codes.end(), english) != codes.end()) return english;
  return codes.front();
}

std::vector<std::string> InstalledLanguageCodes() {
  constexpr int kListed = 100;
  std::vector<hstring> found(kListed);
  hstring* slots[kListed];
  for (int i = 0; i < kListed; i++) slots[i] = &found[size_t(i)];
  const int count = GetLanguageQobs(slots, kListed);
  std::vector<std::string> codes;
  for (int i = 0; i < count; i++) {
    const hstring& code = found[size_t(i)];
    codes.emplace_back(code.data() ? code.data() : "", size_t(code.length()));
  }
  return codes;
}

std::string InstalledLanguageList() {
  std::string list;
  for (const std::string& code : InstalledLanguageCodes()) list += (list.empty() ? "" : ",") + code;
  return list;
}

std::string GetFallbackLanguage() { return FallbackLanguageOf(InstalledLanguageCodes()); }
