// Finding a user: first among the global users ("GlobalUserVc", one
// register for every company, with a row per company giving the access
// group and start level there), then in the company's own "UserVc", by
// code or by login e-mail address. An accepted global user is copied into
// the company's user record, so callers only ever read "UserVc".
#pragma once

#include <cstdint>
#include <string>

class record;

struct FindUserResult {
  bool found = false;
  bool global = false;  // found among the global users (stays set when the search went on locally)
  int16_t count = 0;    // by e-mail: the open users with that address
};

// user ("UserVc") holds the search value on entry ("Code", or
// "LoginEmailAddr" with byEmail) and the user found on return (cleared
// or the company's record when not found). A global user is taken when
// one of its rows names the current company, when it has no rows, or
// with acceptWithoutCompanyRow.
FindUserResult Do_FindTheUser(record& user, bool acceptWithoutCompanyRow, bool byEmail);
// The same from any company: a client company of a server asks its
// server (request 149: the user image, the two options as 16-bit numbers
// of which the low byte counts; reply: found, the user image without its
// password fields, found among the global users, the count). A refused or
// unread reply is not found, the record untouched.
FindUserResult FindTheUser2(record& user, bool acceptWithoutCompanyRow, bool byEmail);

// The user of the code (accepted without a company row); false when none.
bool FindUser(const std::string& code, record& user);
// The "MainCRMCompany" of the global user of the code as a number (-1
// first); false when there is no such global user.
bool FindGlobalUserMainCRMCompany(const std::string& code, int16_t* company);
// The user's "LangCode", else the company's ("CYBlock").
std::string GetUserLangCode(const record& user);
// The user behind a mailbox address ("ConfVc" "AddrName" → "AddrCode");
// false when none.
bool FindMailboxUser(const std::string& address, record& user);
// The user's contact card: the customer ("CUVc") of the user's "CustCode"
// (the global user's first), else of the key (by "Code", or by "Name" for
// a mailbox search), read in the CRM company of "GlobalCRMBlock" or the
// global user's main company when one is set. False when not found.
bool GetUsersContactCard(const std::string& key, bool byMailbox, record& customer, int16_t* company);
// The session's last document number of the register, as its login took
// it ("ORVc", "SHVc", "IVVc", "PUVc", "IPVc", "TRVc", "VIVc", "OPVc", ...);
// -1 without a session slot or for another register.
int32_t GetUserSerNr(const char* registerName);
// Copies one text field by name.
void RecordCopyField(const record& from, const char* fromField, record& to, const char* toField);
