// The client side of a login: the salt request, the proofs and the login
// request, the server's signature checked, the legacy-to-strong upgrade,
// and the credentials kept for re-logins.
//
// What a client keeps after a login (never the password nor a proof):
// the signature (user code), and for an algorithm-2 user its ClientKey,
// StoredKey, salt and cost (a re-login proves ClientKey against a fresh
// challenge); for a legacy user the legacy value. The password itself is
// dropped when TryToLogin returns.
#pragma once

#include <cstdint>
#include <string>

class dictionary;
using socket_ref = int32_t;

// Logs the user in at the thread's company: a client company asks its
// server (2022, 35 and, for a legacy user offered the upgrade, 2018); a
// local company checks in this program. An empty password re-logs in
// with the kept credentials of that user. True when logged in; results
// hold the server's result (its "errorcode" on refusal).
bool TryToLogin(const std::string& user, const std::string& password, dictionary& options, dictionary& results);
// The login step of a connection to the server: TryToLogin with the
// process's login (gusersp->currentUser / currentPassword); true on success.
// A refused login is logged and shown as a text its user understands:
// a wrong user name and a wrong password alike (the server answers both
// with 2049), too many failed attempts with the wait; the server's log
// keeps the reason in detail.
bool ClientLoginAtServer();
// The client requests of a login: the salt step (2022; the reply's found
// flag, false when no answer came; *oldServer: the server has no salt
// step) and the login (35; its status, 0 when no answer came).
bool Send_GetSaltForLogin(const std::string& user, const dictionary& options, dictionary& results,
                          bool* oldServer = nullptr);
int Send_TryToLogin(const std::string& user, const dictionary& options, dictionary& results);
// A login at another server over its own connection (request 165, the
// legacy value of the password; a server-to-server request waiting at
// most 5 s): true when accepted. The mailbox code and name, the older
// session and the error code come from the reply; a failed request
// leaves them unchanged.
bool Send_TestVILogin(socket_ref socket, int company, const std::string& user, const std::string& password,
                      std::string* mailboxCode, std::string* mailboxName, int32_t* oldSession, int16_t* errorCode);
// Applies a successful login's results to this program (the user's
// language).
void HandleSuccessfulLoginClient(const dictionary& options, dictionary& results);
// Logs the thread's company in at its server again with the kept keys
// (after a reconnection); true when logged in.
bool ReLogInToServer();
// Whether the company is logged in at its server: a client company's
// flag; a live-sync company logs in with the kept keys; others false.
bool LogInToServer();
// The login of a company without a window: with automatic, the kept
// credentials, then the empty login of a database without users; then
// the command line's automatic login. Each success is finished
// (FinishLogin) before the after-login steps run. False when no way
// logged in (the login window belongs to the window layer).
bool M4Login(int company, bool automatic, dictionary& results);
// After a login attempt: the localisation answers are dropped; after the
// first success in a company its login hooks run (once per company and
// run).
void AfterLoginAttempt(bool success, int company, const dictionary& results);
// Forgets which companies had their after-login steps (a new run).
void ForgetAfterLoginSteps();
// A hook with no effect.
void OverrideLogout();
// What follows every successful login, without windows: the login is
// logged under the result's "signature" (not for "$MASTER") and the user
// is remembered as the last one logged in. Always true.
bool FinishLogin(const std::string& user, dictionary& results);
// The user of the last finished login; empty before one.
std::string LastLoginUser();
// That text: the error number of the server's answer; waitMs above 0 when
// the name is barred for that long.
std::string LoginRefusalText(int errorCode, int64_t waitMs);
// Forgets the kept credentials.
void ForgetLoginCredentials();
// The kept signature (empty: none).
std::string LoggedInSignature();

// Asks the server to change a password: type 21 the login password, 22
// the discount password; mode 0 a user, 1 a customer's web password;
// waived: without the old password (an administrator's change). No
// password goes on the wire: the session's own user proves its key
// against a fresh challenge (2022) and the three passwords travel sealed
// under a key of that proof (users/u4pwchange.h). The proof uses the
// kept keys, else keys derived from oldPassword (the user's own change).
// 0 when changed, the server's error number when refused, -1 when the
// change could not be asked (no challenge login for the session's user,
// no answer). After a change of the session's own login password the
// kept keys are those of the new password.
int16_t SendPasswordChange(int16_t type, const std::string& code, int mode, bool waived, const std::string& oldPassword,
                           const std::string& first, const std::string& second);
