// The login routes around the ordinary form login: "dologinasp" (the form
// login in the company that knows the user), the single-sign-on logins
// ("dologinkorvelheimid", "dologinpartnerkorvelheimid" with a name and
// password the identity service checks, "dologinkorvelheimidsession" with
// a token of that service) and the three steps of the OAuth authorisation
// server ("oauth-authorize", "oauth-login", "oauth-token").
//
// Single-sign-on logins never log in on the HTTP thread that serves them:
// the thread posts a completion record (msg_finish_vtlid_login_data) to the
// main thread, which logs the identity in, records the single-sign-on
// state through the scripts and answers the waiting browser with a 303.
// Until then the connection stays open and its web session is held.
//
// The OAuth routes run their script routines only over TLS; over plain
// HTTP they answer an empty page. Redirect targets named by a request stay
// on this server.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"
#include "values/m4textsearch.h"  // m4_uuid_t

using socket_ref = int32_t;
struct AnalysedRequest;
struct m4session;

// The completion of a single-sign-on login, posted to the main thread as
// event msg_finish_vtlid_login. The record owns its texts; the session is
// held for it until the completion has run.
struct msg_finish_vtlid_login_data {
  std::string accessList;
  std::string identity;
  m4_uuid_t identitySession{};
  int32_t company = 1;
  std::string redirect;
  std::string authCustCode;
  std::string further;
  std::string partnerCode;
  m4session* session = nullptr;
  m4_slot_id slot = -1;
};

// Answers the request when its path is one of the routes above; false for
// any other path.
bool ServeLoginRoute(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive);

// "dologinasp": the form login in the first company (1..) that knows the
// user code of the "login" argument (upper-cased); no answer when none.
bool WebLoginAsp(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive);

// The identity form login (partner: the partner route). Either posts the
// completion or answers with a 303 to the failed page itself.
bool WebLoginWithKorvelheimID(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive, bool partner);

// "dologinkorvelheimidsession": the token login.
void WebLoginKorvelheimIDSession(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive);

// The completion on the main thread; true when the login succeeded. The
// browser is answered with a 303 to the redirect page in every case.
bool WebLoginWithKorvelheimIDContinue(socket_ref socket, m4_slot_id slot, int32_t company, const std::string& redirect,
                                      const std::string& identity, const m4_uuid_t& identitySession,
                                      const std::string& accessList, const std::string& authCustCode,
                                      const std::string& further, const std::string& partnerCode, m4session* session);

// Hands the completion over: the connection waits (HTTP stage 3) and the
// record goes to the main thread, which owns it from then on.
void PostKorvelheimIDCompletion(socket_ref socket, msg_finish_vtlid_login_data* data);
