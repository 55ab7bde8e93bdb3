#include "client/m4companycode.h"

#include "client/m4companies.h"
#include "client/m4switch.h"

bool SetCompanyCode(const std::string& code, bool /*flag*/) {
  const int company = CompanyCodeToCompnr(code);
  return company > 0 && ChangeCompany(company);
}
