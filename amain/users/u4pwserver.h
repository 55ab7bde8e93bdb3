// Outside authorities of a login: a password server that holds the same
// users, and the identity service that keeps the identity register
// "KVIDUserVc" (e-mail address, legacy value, user code, active flag).
// Both are other servers of this program, asked over a socket of the
// program's own (client/m4server2server.h) and answered at reception.
//
// The exchanges never carry a password: the asking server draws a
// challenge from the cryptographic random source, the answering server
// returns its stored 32-bit legacy value XOR the challenge, and the asker
// compares that with the offered legacy value XOR the same challenge.
// Since the answer gives the stored legacy value to whoever asked, a
// server answers only in its configured role and only to the peer
// addresses it lists:
//   "PwdServerBlock" "ServedPeers"  addresses (comma separated) that may
//                                   ask this server; empty: nobody.
//   the password-server role        "ServedPeers" not empty (156).
//   the identity-service role       "IntServerTypeBlock" "Server" 49 as
//                                   well (177, 178, 183).
// Users with the challenge login (algorithm 2) have no legacy value: the
// password server answers "not found" for them.
//
// Bodies (frozen; strings and 32-bit numbers as wire/c4writers writes
// them):
//   156 vi_mpGetSaltedPassword  user code (string), challenge (32-bit).
//       Reply: result (32-bit: 1 found, 0 not), salted value (32-bit).
//   183 vi_mpGetKVIDPassword3   asking server's identifier (20 bytes),
//       e-mail (string), challenge (32-bit). Reply: result (32-bit),
//       user text (string), access text (string).
//   178 vi_mpGetKVIDPassword2   text, 32-bit, text (not used), e-mail
//       (string), challenge (32-bit). Reply: result, user text.
//   177 vi_mpGetKVIDPassword    text, 32-bit, 32-bit (not used),
//       challenge (32-bit); the e-mail is empty. Reply: result, user text.
//   170 vi_mpGetGlobalUser      global user code (string). Reply: found
//       (32-bit), the "GlobalUserVc" record and the "ConfVc" record whose
//       "AddrCode" is that code, each in its text-backup form as a handle
//       (empty when none). Password-server role.
// User text: the user code, ":", the decimal salted value (a minus sign
// when negative).
//
// Main thread: the asking side blocks it for at most the 10 s connect
// time-out and the 5 s reply wait.
#pragma once

#include <cstdint>
#include <string>

#include "values/m4textsearch.h"  // m4_uuid_t

class record;

constexpr int kRemoteConnectSeconds = 10;
constexpr int kRemoteReplyMs = 5000;

// Results of the identity check (WebCheckKorvelheimID).
enum IdentityCheck : int {
  kIdentityNoPassword = 0,  // the service knows no usable legacy value
  kIdentityMatch = 1,
  kIdentityNoAnswer = 2,    // no connection, no reply or an unexpected one
  kIdentityNotConfigured = 3,
  kIdentityMismatch = 4,
};

int32_t SaltPassword(int32_t hash, int32_t challenge);
// A challenge from 0 to 2147483647 drawn from the cryptographic random
// source.
int32_t NewRemoteChallenge();

// ---- The answering side ----
// Whether the peer address may ask in the role (identity: 177, 178, 183;
// otherwise the password server's 156).
bool PeerMayAskPasswords(const std::string& peer, bool identity);
// The password server's answer for the user code: true and the user's
// legacy value XOR the challenge; false and 0 for an unknown user or one
// with the challenge login.
bool GetSaltedPassword(const std::string& code, int32_t challenge, int32_t* salted);
// The identity service's answer for the address (looked up as given):
// 1 with userText "code:salted" when the identity has a legacy value
// other than 0 and -1; else 0 and an empty userText. accessText is what
// the script routine "GetVantorelIDAccessToSystem" returns (empty when
// there is none).
int GetKVIDPassword2(int32_t challenge, const std::string& email, std::string& userText,
                     const m4_uuid_t* systemId, std::string& accessText);
// The older check: the identity must be active ("ActiveFlag" 1), and
// only a legacy value of 0 fails it.
// The password server's hand-over of a global user: true when the code
// names one; userText and confText get the records in their text-backup
// form (the register's tag line, then the record), empty when none. The
// user's password fields are blank in the text: no hash leaves the
// server.
bool GetGlobalUserForPeer(const std::string& code, std::string& userText, std::string& confText);
int GetKVIDPassword(int32_t challenge, const std::string& email, std::string& userText,
                    const m4_uuid_t* systemId, std::string& accessText);

// ---- The asking side ----
// Asks the password server at host and port for the user's salted legacy
// value: its result (1 found), 0 when no connection or reply.
int GetUserSaltedPasswordFromServer(const std::string& host, int port, const std::string& code, int32_t challenge,
                                    int32_t* salted);
// Fetches a global user and its mailbox record ("ConfVc") from the
// password server at host and port by request 170, asked at company 0:
// the server's result (1 found), 0 when the name is empty, no connection
// is made or the reply does not read. Each record is filled only when its
// block is the text-backup form of that record's register; otherwise it
// stays as it was.
int GetUserFromServer(const std::string& host, int port, const std::string& loginName, record& globalUser,
                      record& conf);
// The identification's fetch of an unknown login name ("PwdServerBlock":
// "GetGUFromPwdServer" on, "PwdServerHost", "PwdServerPort"): the global
// user of that code from the password server, its rows deleted, passed to
// the script routine "RemoteFillGlobalUserComp" when defined, given the
// "GetGUDefaultAccess" group and stored in "GlobalUserVc"; its mailbox
// record, when its "AddrCode" is the name, stored too (an existing one
// with the same main key or "UUID" updated). True when the user was
// stored. A fetched record whose code is not the name is dropped (logged):
// it would overwrite another user.
bool FetchGlobalUserFromPasswordServer(const std::string& name);
// A record's text-backup form (the register's tag line, then the record)
// read into out (cleared first) when the tag names out's register; false,
// and out untouched, otherwise.
bool RecordFromBackupText(const std::string& text, record& out);
// The identity check of a login: the offered legacy value against the
// identity of the address (compared in lower case). local: this server
// keeps the identity register itself. accessText receives the service's
// access text.
int WebCheckKorvelheimID(int32_t offered, const std::string& email, std::string& accessText, bool local);
// Where the identity service listens. The service directory answers
// through this seam; without one the service is not found (the check
// answers kIdentityNotConfigured).
using IdentityServiceLookup = bool (*)(std::string& host, int& port);
IdentityServiceLookup SetIdentityServiceLookup(IdentityServiceLookup lookup);
