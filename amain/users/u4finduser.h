// Finding a user: first among the global users ("GlobalUserVc", one
// register for every company, with a row per company giving the access
// group and start level there), then in the company's own "UserVc", by
// code or by login e-mail address. An accepted global user is copied into
// the company's user record, so callers only ever read "UserVc".
#pragma once

#include <cstdint>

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
