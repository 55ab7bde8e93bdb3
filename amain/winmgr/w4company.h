// The company chooser ("CompaniesSClass"), the user's start module and the
// CRM limit of the session. Main thread only.
#pragma once

#include "records/m4companies.h"

#include <string>

// Switches to the company of the chooser's selected row (company -1) or
// to the company given: closes the chooser, logs in, remembers the choice
// in "LocalLoginOptBlock" and points the master windows at the company.
void SelectCompany(int wn, int company);
// Selects the user's start module after a login.
void UsersDefModule();
// Whether the module exists and may be selected (its state is not 5).
bool TestModAccess(const std::string& name);
// Sets the CRM limit when "CRMLimitsBlock" names the session's mailbox.
void SetCRMLimits();


// The user's current module: CurrentModule and SetCurrentModule of
// records/m4companies.h.
