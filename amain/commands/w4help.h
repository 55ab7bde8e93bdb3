// Help and web-page links, the mail client, and the login steps that
// live in the shell: storing a password in the keychain. Main thread only.
//
// Links with a single-sign-on token are handed to the browser only; no
// link is logged. Mail addresses go to the mail client as arguments and
// are refused when they hold control characters or "?" parameters.
#pragma once

#include <string>

class hstring;
struct m4area;

// The system's web pages in the default browser: the user guides (tool
// action 64), the home page (56), the tutorials (185) and the page of
// window wn's class (104, "UniversityURLCacheVc"; the navigation window's
// page when the class has none).
void DoHelp();
void DoHomepage();
void DoTutorials();
void DoUniversity(short wn);
// The address a page opens, without protection (exposed for tests):
// page "support/userguides" ..., the language query appended; with a
// token the website's login link carrying it.
std::string HelpLink(const std::string& page, const std::string& token);
// Whether an address may go to the mail client: not empty, no control
// characters, no "?" (no parameters beyond the ones the call sets).
bool MailAddressUsable(const std::string& address);
// A new message in the system mail client: the address, an attachment (a
// path not beginning with "/" is taken in the current folder), a subject,
// and the body with its line ends removed. False when refused.
bool SendEmailWithAttachment(const hstring& address, const hstring& attachment, const hstring& subject,
                             const m4area* body);
bool SendExtEmail(const hstring& address);
// After a successful login: offers (UI text 20922) to keep the password
// in the keychain unless "DontAskStorePwdOS" of "LocalLoginOptBlock" is
// set or the stored one is the same; no sets "DontAskStorePwdOS", yes
// stores it and sets "AutoConToLastActComp".
void StorePasswordIfNeeded(const hstring& user, const hstring& password);
// Whether a login name may be a login e-mail address: the answer of the
// script routine "HasStrAsSignFType" (false when there is none or it sets
// none).
bool HasStrAsSignFType();
