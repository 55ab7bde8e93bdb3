// The server side of a login: identifying the login name, the salt
// answer with its challenge, the login check with the guessing limit,
// and what an accepted login sets up in the session slot.
//
// Exchange (requests 2022 and 35; dictionaries of base/m4dictionary):
//   2022 options: "pwhash_cnonce" (the client's nonce, Base64 of 18
//        random bytes). Answer: "pwhash_salt", "pwhash_algorithm",
//        "pwhash_cost", "pwhash_old_seed", "pwhash_sid_seed" and
//        "pwhash_snonce" (cnonce followed by 18 random bytes as Base64),
//        kept in the slot for 60 s and one login. Every user and every
//        name no user has answers alike, as algorithm 2 with neutral
//        identification keys (a user still on algorithm 0 or 1 is moved
//        to 3 or 4 first): the answer tells no user from an unknown name
//        nor one form from another. The special identities, customers and
//        a database without users answer as their records are.
//   35   options: for the challenge "pwhash_snonce" and one proof per
//        challenge form ("pwhash_proof", "pwhash_proof_legacy",
//        "pwhash_proof_pbkdf2": Base64 of ClientKey XOR ClientSignature);
//        a login made in this program (web, line commands) adds the
//        legacy values for the outside authorities; old clients send
//        legacy proofs ("pwhash_old_cpw", "pwhash_pwhash"), taken from a
//        client only with --allow-legacy-login. Result: "errorcode",
//        "signature", ..., "pwhash_server_sig" (Base64 of the
//        ServerSignature of the record's form) that the client checks,
//        and for a user on an older form "pwhash_upgrade_salt" and
//        "pwhash_upgrade_cost" while upgrades are offered.
// A refused login logs the name and the peer address only.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"

class dictionary;
class record;

constexpr int kLoginAccepted = 2;
constexpr int kLoginRefused = 0;
constexpr int kErrUnknownUser = 2049;
constexpr int kErrSeveralUsers = 2099;
constexpr int kErrClientTypeNotAllowed = 1486;
// A login refused because its user, or its address, holds as many
// logged-in sessions as it may (clients and web logins together).
constexpr int kErrSessionsOfUser = 2096;
constexpr int kErrSessionsOfAddress = 2097;
constexpr int kDefaultSessionsPerUser = 20;
constexpr int kDefaultSessionsPerAddress = 100;
constexpr int64_t kChallengeLifeMs = 60 * 1000;

// Identifies the login name: user (by code, or by login e-mail address
// with "email_login_flag"), customer ("allow_customer_login"), or one of
// the special identities: "** admin **" (the administrator code, local
// console only), "$MASTER" (empty name with a proof), "*GATE*" (with a
// proof). True and the records filled when identified.
bool IdentifyUser(const std::string& name, record& user, record& customer, const dictionary& options,
                  dictionary& results);
// The salt answer (2022); true when the name was identified (every name
// answered as a challenge user counts as identified).
bool GetSaltForLogin(m4_slot_id slot, const std::string& name, const dictionary& options, dictionary& results);
// The login check (35): kLoginAccepted or kLoginRefused; results filled.
// The slot (may be -1 for a local login) gets the user, access record
// and usage normal on acceptance.
int Do_TryToLogin(m4_slot_id slot, const std::string& name, const dictionary& options, dictionary& results);
// The login of an identity this process checked itself (the web server's
// bearer token or single sign-on): Do_TryToLogin on the slot with
// "vantorelid_web_preauthenticated", no password looked at. Only callers
// inside the process reach it; the option alone, from a request, means
// nothing.
int Do_TryToLoginPreAuthenticated(m4_slot_id slot, const std::string& name, const dictionary& options,
                                  dictionary& results);
// Request 2018: the algorithm-2 keys of the slot's own user, right after
// a legacy login of that user on this slot offered the salt. False (and
// nothing stored) for anything else.
bool Do_UpgradeUserPassword(m4_slot_id slot, const std::string& code, bool global, const std::string& pwhash,
                            const std::string& salt, int32_t algorithm, int32_t cost);
// Moves every user of "UserVc" and "GlobalUserVc" still on algorithm 0
// or 1 to its challenge form over the older hash (a server at its start),
// and drops the older-form value a user of a challenge form still keeps;
// the number moved.
int MoveOlderPasswordsToChallengeForms();
// Whether legacy users are offered the upgrade (on by default; off keeps
// legacy hashes for old clients).
void SetOfferPasswordUpgrade(bool on);
// Whether the slot's login still holds against its user's record as the
// record is now: the user is there, not closed, and his password is the
// one the login was checked against. When it holds, the slot's access view
// (and sales group and limited access) become what the record and its
// access groups give now, so that a change the administrator made after
// the login counts at once. A database without users, the special
// identities and a customer's login hold as they logged in.
bool RecheckSlotLogin(m4_slot_id slot);
// Reads a user by code from "UserVc" (or "GlobalUserVc"); false when
// none.
bool FindUserByCode(const std::string& code, record& user, bool global);
// Stores the hash in the user's record; false when no such user.
bool Do_UpdateUserPassword(const std::string& code, bool global, const struct hashed_password& hp);
// One record of the login history "UserLoginVc" (when declared):
// outcome 0 refused, 2 accepted, 1 log-off; event 0 login, 1 log-off.
void StoreUserLogin(int outcome, const std::string& user, m4_slot_id slot, int company, int event, int exception);
// The "ModuleBlock" switch for the automatic distribution of the
// company's scripts to its clients.
constexpr const char* kAutoDistributeQslField = "AutoDistributeQSL";
// The writer StoreUserLogin calls with the slot's address, client type and
// operating system; also for events that have no slot.
void DoStoreUserLogin(int outcome, const std::string& user, int company, int event, const std::string& machineIP,
                      int32_t clientType, int32_t clientOS, int exception);
// The number of different days with exception logins (let in while the
// user's address was not validated) since the user's last ordinary successful login; log-offs are skipped.
int CountExceptionLoginDays(const std::string& user);
// The current user's recent logins on screen: a criteria record ("RcVc")
// with its defaults, "Media" 6 (screen), "repname" "UserHistRn", "f1" the
// current user's sign, "sStartDate" two days before today and "sEndDate"
// today, handed to the report run. False without "RcVc" or a report run.
bool DoLoginHist();
// The idle step: the login history once when it was asked for
// (loginHistoryRequested of the global record), then the request cleared.
void IdleLoginHistory();
// Logs "company N has no users: logins are not checked" for each local
// company without users (a server says so when it starts).
void WarnOfCompaniesWithoutUsers();
// A password change of the slot's user refused for a wrong old password
// (or a proof that does not hold) counts as a failed login of that user
// at the slot's address, so that the change request cannot be used to
// guess passwords. Barred: the login guessing limit holds the user now.
void NotePasswordChangeFailure(m4_slot_id slot);
bool PasswordChangeBarred(m4_slot_id slot);
// Whether the guessing limit holds a login of the name from the address
// now, as it would hold a login that gave a password (the web server asks
// before it lets a remembered Basic value in again).
bool LoginAttemptBarred(const std::string& name, const std::string& peer);
// The login clock (MillisecondsSinceStart plus an offset tests move; a
// test that counts per minute holds it still, so a slow run cannot cross
// a minute between its steps).
int64_t LoginNow();
void AdvanceLoginClockForTests(int64_t ms);
void HoldLoginClockForTests(bool hold);
