// Script pages: a request for "/<Routine>.qsl" runs the routine when the
// caller may, and answers with what it wrote.
//
// Who may run a routine is an 8-bit set of access flags: from the row of
// the settings block "FunctionsOnWebBlock" naming it, else the routine's
// own web-access byte (WEBPUBLIC gives 1):
//   1 any caller, 2 a customer login, 4 a user login, 8 TLS only,
//   16 a signed link only, 32 the caller's address listed in the row's
//   "AllowedIPs", 64 callers with the service mark (nothing sets it).
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"

using socket_ref = int32_t;
struct AnalysedRequest;

constexpr uint32_t kWebAnyCaller = 1, kWebCustomer = 2, kWebUser = 4, kWebTls = 8, kWebSigned = 16,
                   kWebAddress = 32, kWebServiceMark = 64;

// The flag word of one "FunctionsOnWebBlock" row.
uint32_t WebFunctionRowFlags(int userType, int sslRequired, int hmacRequired, const std::string& allowedIPs);

// Whether the address is one of the list's entries (split at commas,
// semicolons and blanks): an exact address, or a prefix a/n (IPv4 or IPv6).
bool AddressInAllowedList(const std::string& address, const std::string& list);

// Answers the request for a script page (path without its leading "/").
// slot: the request's session slot (-1 none); signed: the link's signature
// was verified.
void RunQSLWebPage(socket_ref socket, m4_slot_id slot, uint8_t* keepAlive, bool signedLink, std::string path,
                   AnalysedRequest& request);

// The form login of the routes "dologin" and "dologinasp": answers the
// request with a redirect; the result of DoWebLogin (web/h4weblogin.h).
// After a login, with the command line's switch, the menu page runs in
// place of the redirect.
bool WebLogin(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive);

// Forgets the table of "FunctionsOnWebBlock" rows (tests).
void ResetWebFunctionsForTests();
