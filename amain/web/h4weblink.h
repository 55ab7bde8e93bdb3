// Protected web links: decoding the encoded form that WebLinkEncrypt
// writes, and checking a decoded link's signature.
#pragma once

#include <string>
#include <vector>

#include "base/hstring.h"

// Decodes in place the encoded links of line[0 .. length): each marker
// "<c>/xx" followed by a three-digit count n and 2n letters becomes "<c>/"
// and the n bytes; a count of 0 or one that is not a number removes the
// marker and the count. The decoded line is padded with blanks to its old
// length. protectedTexts (when given) receives each marker's decoded bytes.
void WebLinkDecodeLine(char* line, int length, std::vector<std::string>* protectedTexts);

// Decodes the encoded links of a request's first line (lineLength bytes:
// up to its CR LF) in place, and gives the signed link text of a
// "GET /" line (up to and including "ZURLKEY=", URL-decoded) and its
// signature (the word after it, URL-decoded); both empty when the line
// carries none. A marker whose bytes would hold a control byte (below 32)
// is left undecoded.
void WebLinkDecrypt(char* buffer, int lineLength, std::string& linkText, std::string& signature);

// out = the link (at most its first 255 bytes) decoded; protectedTexts as
// above.
void DecryptWebLink(const hstring& link, hstring& out, std::vector<std::string>* protectedTexts = nullptr);

// Whether a protected text "<signed text>ZURLKEY=<signature>" (the last
// mark; an older one stays part of the signed text) carries the
// URL-encoded Base64 HMAC-SHA1 of its signed text (up to and including
// "ZURLKEY=") under the key text; compared in constant time.
bool WebLinkSignatureValid(const hstring& key, const std::string& protectedText);

// The protected form of the link under the key text (as WebLinkEncrypt),
// sized to the text: false, out empty, when the protected text would be
// longer than 999 bytes.
bool ProtectWebLink(const hstring& key, const hstring& link, hstring& out);

// The protected link with a parameter added: link is the encoded form
// ("xx…", or "/xx…" as a page shows it) of exactly one protected text that
// carries a valid signature under the key; out = the protected form of
// that text followed by the parameter. kLinkNotSigned for any other link
// (text around the marker included: it would be signed unchecked),
// kLinkTooLong when the result cannot be protected; out is then empty.
enum kAddParamResult { kLinkParamAdded = 0, kLinkNotSigned = 1, kLinkTooLong = 2 };
kAddParamResult AddParamToProtectedLink(const hstring& key, const hstring& link, const hstring& param, hstring& out);

// Whether the calling thread has a web session key (the fallback key text
// "00000000" of a thread without a session is none).
bool HasWebSessionKey(const hstring& key);
