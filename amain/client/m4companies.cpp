#include "client/m4companies.h"

#include <map>
#include <mutex>

#include "client/m4client.h"

namespace {

struct Entry {
  std::string name, shortName;
  CompanyFormat format;
};

std::mutex g_companiesMutex;
std::map<int, Entry> g_companies;  // GUARDED_BY(g_companiesMutex)

bool InRange(int company) { return company >= 1 && company <= NumberOfCompanies(); }

}  // namespace

void GetCompanyName(int company, std::string* name, std::string* shortName) {
  name->clear();
  shortName->clear();
  std::lock_guard<std::mutex> hold(g_companiesMutex);
  auto at = g_companies.find(company);
  if (at == g_companies.end()) return;
  *name = at->second.name;
  *shortName = at->second.shortName;
}

void SetCompanyName(int company, const std::string& name, const std::string& shortName) {
  if (!InRange(company)) return;
  std::lock_guard<std::mutex> hold(g_companiesMutex);
  g_companies[company].name = name;
  g_companies[company].shortName = shortName;
}

CompanyFormat GetCompanyFormat(int company) {
  std::lock_guard<std::mutex> hold(g_companiesMutex);
  auto at = g_companies.find(company);
  return at == g_companies.end() ? CompanyFormat{} : at->second.format;
}

void SetCompanyFormat(int company, const CompanyFormat& format) {
  if (!InRange(company)) return;
  std::lock_guard<std::mutex> hold(g_companiesMutex);
  g_companies[company].format = format;
}
