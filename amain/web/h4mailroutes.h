// The web routes of the mail client: the read-tracking image of sent HTML
// mails ("SetExternalMailReadFlag/<mail number>[/<address>]/img.png"), the
// mail composed in a web page ("mailsend") and the customer a web user
// works for ("selcust").
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

// True when path is the read-tracking route.
bool IsMailReadFlagRoute(const std::string& path);
// Answers 200 with a transparent 1x1 GIF that no cache keeps, and records
// the read flag (gMailReadFlagHook) for a mail number that parses.
void ServeMailReadFlag(socket_ref socket, const std::string& path, uint8_t* keep);

struct AnalysedRequest;
class record;
// Replaces a mail's address rows of one type from a typed list (set by the
// mail client at start-up; the default changes nothing).
extern void (*gReplaceAddrRowHook)(int16_t rowType, record* mail, const std::string& addresses);
// "mailsend": a logged-in web slot whose user has access 1 to 3 to the
// mail register stores the mail (new, or the one of "mailnumber") with
// "SendFlag" 1 and is sent back to its page by a protected link; anyone
// else gets 403 and nothing is written. A mail number naming no mail
// answers 404.
void ServeMailSend(socket_ref socket, AnalysedRequest& request, m4_slot_id slot, uint8_t* keep);
// "selcust": a logged-in web slot records the customer it works for (at
// most 20 characters) and is sent back to the browse page; a customer's
// own login keeps its code (403), as does a request without a login.
void ServeSelectCustomer(socket_ref socket, AnalysedRequest& request, m4_slot_id slot, uint8_t* keep);
// The number argument name of the text ("name=digits", the name anywhere
// in the text, case ignored); fallback when absent.
int32_t MailNumberArgument(const std::string& text, const char* name, int32_t fallback);
