#include "client/m4seams.h"

#include "client/m4companies.h"
#include "client/m4treatin.h"
#include "engine/d4hooks.h"

void InitClientSeams() {
  InstallClientReception();
  gEngineHooks.companyProgMode = [](int company) { return CompanyProgMode(company, 1); };
}
