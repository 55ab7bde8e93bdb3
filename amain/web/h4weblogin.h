// Web logins: the login form ("dologin"), the Authorization header's Basic
// login, the script built-ins about web logins and customers.
//
// Every successful web login gets a session slot of its own (usage http)
// whose magic number and web session identifier lead later requests of the
// browser to it. A failed login frees its slot at once. Web slots take at
// most a share of the slot table (--web-slot-share=, percent, default 75),
// so that browsers and guessers never crowd out desktop clients.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"

using socket_ref = int32_t;
class record;
struct AnalysedRequest;

// Logs a user or customer in on a new web slot; true on success. The page
// arguments may be null (the header login passes none); *page receives the
// page to go to (empty when none applies). The login name is upper-cased
// in place; the password is wiped in every case.
bool DoWebLogin(socket_ref socket, std::string& login, std::string& password, const std::string* custPage,
                const std::string* userPage, const std::string* failedPage, int company, std::string* page);

// Who calls: 0 no login, 1 a user, 2 a customer. A session counts as a
// login only when its slot is a web slot whose login finished (a user is
// recorded on it); the web server's own session is no login.
int WebCallerClass(int32_t session);

// The 16-bit field at byte 416 of "WebControlBlock" (0 without one): when
// it is not 0, the redirect after a form login carries no session or
// company arguments.
int WebControlBareRedirect();

// The text a web session records for an Authorization value: for Basic
// credentials an HMAC-SHA256 (key random per run) of the value, so no
// password is kept; other values as they are; empty for none.
// The company an API path's company part names: the company of that code,
// else of that number (a server without a company list serves company 1
// alone); 0 when it names none. WebApiCompanyOfPath reads it from a path
// "api/<company>/..." (0 for a path of another kind).
int WebApiCompanyOfCode(const std::string& code);
int WebApiCompanyOfPath(const std::string& path);

// Basic credentials are recorded per company they logged in to: the same
// value sent for another company's path is another login.
std::string WebAuthRecordText(const std::string& authorization, int company = 1);

// The header login of a request analysed on the main thread: a Basic value
// logs in (when allowed: "ModuleBlock" "AllowBasicHttpAuth" = 1, and the
// connection is TLS or from loopback, or --web-basic-plain is given). On
// success the session records the value and the thread's slot becomes the
// new web slot.
// False when Basic credentials were given and the login refused them
// (the request is then answered 401); true otherwise.
bool WebHeaderLogin(socket_ref socket, const std::string& authorization, int company = 1);
// Whether a session's remembered Basic value may log the request in: not
// while the guessing limit holds the name at the caller's address (a
// value that worked once is counted like any other login). Other values:
// true.
bool WebRememberedLoginHolds(socket_ref socket, const std::string& authorization);
// The same for a caller at peer (its address as PeerAddress gives it).
bool WebRememberedLoginHoldsAt(const std::string& peer, const std::string& authorization);
// The caller's address at the socket, as logins record it. REQUIRES the
// server mutex.
std::string WebPeerAddressLocked(socket_ref socket);

// Whether a request may carry a body larger than the body limit (the web
// connections' intake asks before it reads such a body, net/s4httpin.h):
// a script page ("*.qsl") asked by a session that is logged in, found by
// its "ZSESSION" cookie or by the Authorization value it logged in with.
bool WebRequestMayCarryLargeBody(socket_ref socket, const std::string& head);

// A location on this server, or "/" (logged) for anything that could lead
// elsewhere: a scheme, "//", a backslash or control bytes.
std::string SafeLocalLocation(const std::string& location);

// Logs the name in on a new web slot without a password, for an identity
// checked in this process (a bearer token, the single sign-on); true on
// success.
bool WebLoginPreAuthenticated(socket_ref socket, std::string login, const std::string& accessList, bool preAuthenticated,
                              bool allowCustomer, bool restrictUser);

// Whether the bearer token is valid, and for which user: the script
// routine "OAuthCheckIfTokenIsValid"(token, VAR user) decides, and a
// confirmation is remembered for an hour. Expired entries are dropped when
// a new one is remembered; at most --web-token-cache-cap= (default 10,000)
// tokens are kept, the soonest to expire giving way.
bool OAuthTokenIsValid(const std::string& token, std::string* user);
// Forgets the remembered tokens, moves the cache's clock and replaces the
// routine's question (null: the routine) (tests).
void ResetOAuthTokenCacheForTests(int64_t clockOffsetMs, bool (*asker)(const std::string&, std::string*) = nullptr);
void MoveOAuthTokenClockForTests(int64_t ms);
size_t OAuthTokenCacheSize();
// The token of a Bearer Authorization value; empty for any other.
std::string BearerToken(const std::string& authorization);

// An integer setting of company 1 (0 when the block or field is missing).
int64_t WebSettingInt(const char* block, const char* field);
// The same read on the calling thread, which must have a database view
// (the main thread or a script thread's job).
int64_t WebSettingIntHere(const char* block, const char* field);

// How many web slots may exist (the share of the slot table).
int WebSlotLimit();

// The script built-ins' side is declared in web/h4served.h.
