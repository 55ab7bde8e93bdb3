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

class record;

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
// A login at another server over a connection of this program's own (a
// server following registers of another): the challenge login the
// clients speak (2022, 35), only proofs of the password on the wire and
// the server's signature checked; the process's kept credentials are left
// as they are. The caller has set the connection's session id. 2 when
// accepted, else the server's status (0: no usable answer, or a server
// without the salt step) with *errorCode its "errorcode".
int Send_PeerLogin(socket_ref socket, int company, const std::string& user, const std::string& password,
                   int16_t* errorCode);
// Applies a successful login's results to this program, as the login
// driver does after each accepted login: the sample-database flag is
// reloaded and the user's language taken (its texts fetched from the
// server when the login was answered there).
void HandleSuccessfulLoginClient(const dictionary& options, dictionary& results);
// Logs the thread's company in at its server again with the kept keys
// (after a reconnection); true when logged in.
bool ReLogInToServer();
// Whether the company is logged in at its server: a client company's
// flag; a live-sync company logs in with the kept keys; others false.
bool LogInToServer();
// The login of a company: every way that asks nothing first, in order:
// with automatic, the kept credentials; for "LoginClass" in single-user
// mode the only user that is not closed, else the last user (unless in
// live sync, with an empty password and "auto_login"), else that user's
// password in the system keychain; with automatic, the empty login of a
// database without users (not for a client of a server or in live sync);
// then the command line's automatic login. Each success is finished
// (FinishLogin) before the after-login steps run, and answers true. When
// none logs in, the login window of class_name opens (not when empty),
// its record filled with the last user and the focus on the field to
// type next; a window of the class already open only gets the focus.
// The first argument is not used; replaced_wn is not used either (no
// native window is re-used here).
bool M4Login(int, const char* class_name, int replaced_wn, int company, bool automatic, dictionary& results);
// Shows the login window again (after a log-out, from scripts): M4Login
// for the thread's company without the automatic ways; when that logs in,
// the master window opens. The first argument is not used.
bool OpenLoginWindow(short, const char* class_name, int wn);
// The name to pre-fill: "LastEmailUserLoggedIn" (with emailFirst) when
// set, else "LastUserLoggedIn" of "LocalLoginOptBlock".
std::string LastUserLoggedIn(bool emailFirst);
// The code of the only user that is not closed (global users, and
// company users that are not also global users); empty when there are
// none or several.
std::string OnlyOpenUser();
// The login-abandoned flag (a failed fingerprint check, a closed login
// window).
bool LoginAbandoned();
void SetLoginAbandoned(bool on);
// After a login attempt: the localisation answers are dropped; after the
// first success in a company (once per company and run) its login hooks
// run, the saved windows come back and the master window opens (given
// masterWn as its mother) unless the company's start-up opens it itself,
// the run is a script run (--autoqsl) or the result's "override_login" is
// set. A failure with backToCompanies (an abandoned login), unless the
// user is choosing among the users of a login address (selecting) or a
// point-of-sale login is in front, marks the company to be opened afresh
// and opens the company list.
void AfterLoginAttempt(bool success, int masterWn, bool backToCompanies, bool selecting, int company,
                       const dictionary& results);
// The same with no mother, not going back to the company list.
void AfterLoginAttempt(bool success, int company, const dictionary& results);
// Whether the start-up is starting its first company now: it opens the
// master window itself once the company is started.
void SetCompanyStartupRunning(bool on);
bool CompanyStartupRunning();
// Forgets which companies had their after-login steps (a new run), or
// only the company's (a point-of-sale login runs them for each user).
void ForgetAfterLoginSteps();
void ForgetAfterLoginStepsOf(int company);
// A hook with no effect.
void OverrideLogout();
// The override user sign: the sign of the user a manager logged in over
// (script built-ins keep it; empty: no override). Any thread.
std::string OverrideUserSign();
void SetOverrideUserSign(const std::string& sign);
// What follows every successful login: the machine's sync switches, live
// sync or a client's shared registers (LoginRecordsSetUp); unless the user
// is "$MASTER", the login is logged under the result's "signature" and,
// when the server distributes script files ("auto_distribute_qsl") to a
// client of it, the files are brought in line (GetQSLFiles) for a new
// user or a rules register kept on the server: a changed file that asks
// for a reload restarts the program, other changes recompile. The user is
// remembered as the last one logged in. Always true.
bool FinishLogin(const std::string& user, dictionary& results);
// The user of the last finished login; empty before one.
std::string LastLoginUser();
// That text: the error number of the server's answer; waitMs above 0 when
// the name is barred for that long.
std::string LoginRefusalText(int errorCode, int64_t waitMs);
// Forgets the kept credentials and the own session's access view.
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
// The password dialogs' requests (21 and 114) from their "RcVc" record
// ("ArtMode", "ObjStr", "Notation", "AccStr", "FirstAcc", "LastAcc"),
// through SendPasswordChange: true when changed; otherwise false with
// *message the server's message number (1029 when the change could not
// be asked).
bool Send_ChangePassword(const record& rec, int16_t* message);
bool Send_ChangeDiscPassword(const record& rec, int16_t* message);
