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

// out = the link (at most its first 255 bytes) decoded; protectedTexts as
// above.
void DecryptWebLink(const hstring& link, hstring& out, std::vector<std::string>* protectedTexts = nullptr);

// Whether a protected text "<signed text>ZURLKEY=<signature>" carries the
// URL-encoded Base64 HMAC-SHA1 of its signed text (up to and including
// "ZURLKEY=") under the key text; compared in constant time.
bool WebLinkSignatureValid(const hstring& key, const std::string& protectedText);

// The protected form of the link under the key text (as WebLinkEncrypt),
// sized to the text: false, out empty, when the protected text would be
// longer than 999 bytes.
bool ProtectWebLink(const hstring& key, const hstring& link, hstring& out);

// Whether the calling thread has a web session key (the fallback key text
// "00000000" of a thread without a session is none).
bool HasWebSessionKey(const hstring& key);
