// Switching the calling thread to a company named by its code.
#pragma once

#include <string>

// Makes the first company with that code the thread's company
// (SetCompanyWithoutLogin, client/m4switch.h: a server company is opened
// on its server first); a code that no company has but that is a number
// names the company of that number (CompanyCodeToCompnr). False, the
// thread's company unchanged, when no company has the code or the switch
// fails. The flag asks nothing more here.
bool SetCompanyCode(const std::string& code, bool flag);

// Makes the company with that code (or number, as above) the thread's
// company for the work of a request (SetServCompany, client/m4client.h);
// false, nothing changed, when no company has the code.
bool SetServCompanyCode(const std::string& code);
