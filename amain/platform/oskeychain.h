// The system keychain: the login password of a database a user let this
// machine remember, one entry per database and user, kept by the desktop's
// Secret Service (libsecret, loaded at its first use) under the service
// "Korvelheim" and the account "<database id><user sign>".
//
// Without a Secret Service nothing is stored: storing answers false and
// one line is logged; passwords are never written to a file or a log.
#pragma once

// Copies the saved password of user for the current database into
// password (at most 255 bytes and a terminating zero); true when one is
// saved. An entry longer than 255 bytes answers false.
bool OSGetPwd(char* password, const char* user);
// Stores or replaces the entry for the current database and user; true
// when the keychain accepted it.
bool OSStorePwd(const char* password, const char* user);
// Deletes the entry for the current database and the current user.
void OSDeletePwd();
// The account name of an entry: the database id (at most 255 bytes) and
// the user sign.
void KeychainAccount(const char* user, char* out, int room);

// Passwords given for this run only, kept in this process's memory and
// looked at before the keychain (tests; nothing else stores here): set,
// or with an empty password remove; and forget them all.
void OSSetPwd(const char* password, const char* user);
void OSClearPwds();
