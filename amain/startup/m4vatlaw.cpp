#include "startup/m4vatlaw.h"

#include <bitset>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "impex/i4defaults.h"
#include "records/m4defaults.h"
#include "records/m4blocks.h"
#include "records/m4settext.h"
#include "startup/m4global.h"
#include "users/m4session.h"

namespace {

// Companies whose "CYBlock" this thread has found. Company numbers at or
// past the table's end are simply not remembered.
constexpr int kFlaggedCompanies = 200;
thread_local std::bitset<kFlaggedCompanies> found_company_block;

std::mutex cache_mutex;
std::unordered_map<std::string, bool>* localization_cache = nullptr;  // guarded by cache_mutex

constexpr int kClientMode = 3;

bool ReadCompanyLaw(int company, int16_t* law) {
  int64_t value = -1;
  if (!M4BlockGetInt(company, "CYBlock", "VATLaw", &value)) return false;
  *law = int16_t(value);
  return true;
}

int16_t DefaultVATLaw() {
  if (ggp->defaultVATLaw == -1) ggp->defaultVATLaw = GetDefaultVATLaw();
  return ggp->defaultVATLaw;
}

bool LocalizationTestAllowed(int company) {
  if (ggp->forceLocalizationTest) return true;
  if (!ggp->localDBOpen) return false;
  return CompanyProgMode(company, 0) != kClientMode || CompanyUserLoggedIn(company);
}

}  // namespace

int16_t GetVATLaw() {
  int company = GetThreadCompno();
  if (company >= 0) {
    bool flagged = company < kFlaggedCompanies && found_company_block[size_t(company)];
    int16_t law = -1;
    if ((flagged || CompanyProgMode(company, 0) == kClientMode || M4BlockExists(company, "CYBlock")) &&
        ReadCompanyLaw(company, &law)) {
      if (company < kFlaggedCompanies) found_company_block[size_t(company)] = true;
      if (law != -1) return law;
    }
  }
  return DefaultVATLaw();
}

bool HasLocalization(const hstring& codes) {
  int company = GetThreadCompno();
  if (!LocalizationTestAllowed(company)) return false;
  int16_t law = GetVATLaw();
  std::string list(codes.data() ? codes.data() : "", size_t(codes.length()));
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string code = list.substr(start, comma - start);
    start = comma + 1;
    if (code.empty()) continue;
    std::string key = code + ":" + std::to_string(company);
    {
      std::lock_guard<std::mutex> hold(cache_mutex);
      if (localization_cache) {
        auto at = localization_cache->find(key);
        if (at != localization_cache->end()) {
          if (at->second) return true;
          continue;
        }
      }
    }
    hstring text;
    text.copy_data(code.data(), int(code.size()));
    int16_t number = VATLawForCode(text, -1);
    if (number == -1) continue;
    bool answer = number == law;
    {
      std::lock_guard<std::mutex> hold(cache_mutex);
      if (!localization_cache) localization_cache = new std::unordered_map<std::string, bool>(256);
      (*localization_cache)[key] = answer;
    }
    if (answer) return true;
  }
  return false;
}

bool HasLocalization(const char* codes) {
  hstring text;
  text.copyc(codes ? codes : "");
  return HasLocalization(text);
}

void ClearLocalizationCache() {
  std::lock_guard<std::mutex> hold(cache_mutex);
  if (localization_cache) localization_cache->clear();
}

void ClearThreadCompanyBlockFlags() { found_company_block.reset(); }
