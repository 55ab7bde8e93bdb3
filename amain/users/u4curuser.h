// The current user's record.
//
// Least form until the login layer keeps the user per session: the sign
// comes from the session (SetUserSign), else from SetCurrentUserSign,
// which the login sets for the calling thread.
#pragma once

#include <string>

class record;

// Reads the current user's record of "UserVc" (main key: the sign) into
// user; false when there is no current user, no such register or record.
bool GetCurUser(record& user);
// The calling thread's user sign (at most 20 characters; null or empty:
// none).
void SetCurrentUserSign(const char* sign);
// The current user's sign as GetCurUser finds it; empty for none.
std::string CurrentUserSign();
