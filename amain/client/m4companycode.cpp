#include "client/m4companycode.h"

#include "client/m4client.h"
#include "records/m4companies.h"
#include "client/m4switch.h"

bool SetCompanyCode(const std::string& code, bool /*flag*/) {
  const int company = CompanyCodeToCompnr(code);
  return company > 0 && SetCompanyWithoutLogin(int16_t(company));
}

bool SetServCompanyCode(const std::string& code) {
  const int company = CompanyCodeToCompnr(code);
  if (company <= 0) return false;
  SetServCompany(company);
  return true;
}
