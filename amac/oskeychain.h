// The system keychain: passwords a user let this machine remember, one per
// user name. On Linux no system keychain is reached yet: the entries live
// in this process's memory for the run, never in a file or a log, so that
// the login's keychain step works the same way with or without one.
#pragma once

// Copies the saved password of user into password (at most 255 bytes and
// a terminating zero); true when one is saved.
bool OSGetPwd(char* password, const char* user);
// Saves (or, with an empty password, removes) the password of user.
void OSSetPwd(const char* password, const char* user);
// Forgets every saved password.
void OSClearPwds();
