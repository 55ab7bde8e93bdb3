#include "web/h4weblink.h"

#include <openssl/crypto.h>

#include <cstring>

#include "values/m4sha.h"

namespace {

constexpr char kKeyMark[] = "ZURLKEY=";
constexpr int kMaxProtected = 999;

}  // namespace

void WebLinkDecodeLine(char* line, int length, std::vector<std::string>* protectedTexts) {
  if (!line || length <= 0) return;
  int i = 0, j = 0;
  bool changed = false;
  while (j < length) {
    if (j + 3 < length && line[j + 1] == '/' && line[j + 2] == 'x' && line[j + 3] == 'x') {
      const int markerStart = j;
      int k = j + 4;
      int n = 0;
      bool digits = k + 3 <= length;
      for (int d = 0; digits && d < 3; d++) {
        const char c = line[k + d];
        if (c < '0' || c > '9') digits = false;
        else n = n * 10 + (c - '0');
      }
      k += 3;
      std::string decoded;
      int end = k;
      if (digits && n >= 1) {
        for (int b = 0; b < n && end + 1 < length; b++, end += 2)
          decoded += char((uint8_t(line[end]) * 16 + uint8_t(line[end + 1]) - 81) & 0xFF);
      }
      bool control = false;
      for (char c : decoded)
        if (static_cast<unsigned char>(c) < 32) control = true;
      if (control) {
        // A marker that would put control bytes into the line stays as it
        // came: no CR, LF or NUL is ever made inside a request line.
        while (j < end) line[i++] = line[j++];
        continue;
      }
      changed = true;
      line[i++] = line[markerStart];
      line[i++] = '/';
      j = end;
      if (!digits || n < 1) continue;
      for (char c : decoded) line[i++] = c;  // i never passes j: each byte takes two letters
      if (protectedTexts) protectedTexts->push_back(decoded);
      continue;
    }
    line[i++] = line[j++];
  }
  if (changed)
    for (; i < length; i++) line[i] = ' ';
}

void DecryptWebLink(const hstring& link, hstring& out, std::vector<std::string>* protectedTexts) {
  const int n = link.length() < 255 ? link.length() : 255;
  std::string buffer(link.data(), size_t(n));
  WebLinkDecodeLine(buffer.data(), n, protectedTexts);
  out.copy_data(buffer.data(), int(buffer.size()));
}

bool WebLinkSignatureValid(const hstring& key, const std::string& protectedText) {
  // The last mark: a text that had a parameter added holds an older one.
  const size_t at = protectedText.rfind(kKeyMark);
  if (at == std::string::npos) return false;
  const size_t signedEnd = at + std::strlen(kKeyMark);
  hstring signedText, expected;
  signedText.copy_data(protectedText.data(), int(signedEnd));
  HMACSHA1String(key, signedText, expected);
  expected.urlencode();
  const std::string given = protectedText.substr(signedEnd);
  return given.size() == size_t(expected.length()) &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

bool ProtectWebLink(const hstring& key, const hstring& link, hstring& out) {
  out.copyc("");
  std::string text(link.data(), size_t(link.length()));
  text += std::memchr(link.data(), '?', size_t(link.length())) ? "&" : "?";
  text += kKeyMark;
  hstring signedText, code;
  signedText.copy_data(text.data(), int(text.size()));
  HMACSHA1String(key, signedText, code);
  code.urlencode();
  text.append(code.data(), size_t(code.length()));
  const int n = int(text.size());
  if (n > kMaxProtected) return false;
  std::string encoded = "xx";
  encoded += char('0' + n / 100);
  encoded += char('0' + n / 10 % 10);
  encoded += char('0' + n % 10);
  for (unsigned char b : text) {
    encoded += char('A' + (b >> 4));
    encoded += char('A' + (b & 15));
  }
  out.copy_data(encoded.data(), int(encoded.size()));
  return true;
}

kAddParamResult AddParamToProtectedLink(const hstring& key, const hstring& link, const hstring& param, hstring& out) {
  out.copyc("");
  // A blank in front lets the decoder see a marker at the link's start.
  std::string text(link.data(), size_t(link.length()));
  std::string buffer = (text.compare(0, 2, "xx") == 0 ? " /" : " ") + text;
  std::vector<std::string> texts;
  WebLinkDecodeLine(buffer.data(), int(buffer.size()), &texts);
  while (!buffer.empty() && buffer.back() == ' ') buffer.pop_back();
  if (texts.size() != 1 || buffer != " /" + texts[0] || !WebLinkSignatureValid(key, texts[0])) return kLinkNotSigned;
  // The decoded link is "/" and the text; with the parameter joined, its
  // first character is dropped.
  std::string joined = texts[0];
  joined.append(param.data(), size_t(param.length()));
  hstring plain;
  plain.copy_data(joined.data(), int(joined.size()));
  return ProtectWebLink(key, plain, out) ? kLinkParamAdded : kLinkTooLong;
}

bool HasWebSessionKey(const hstring& key) {
  return key.length() > 0 && !(key.length() == 8 && std::memcmp(key.data(), "00000000", 8) == 0);
}

void WebLinkDecrypt(char* buffer, int lineLength, std::string& linkText, std::string& signature) {
  linkText.clear();
  signature.clear();
  if (!buffer || lineLength <= 0) return;
  WebLinkDecodeLine(buffer, lineLength, nullptr);
  std::string line(buffer, size_t(lineLength));
  const size_t crlf = line.find("\r\n");
  if (crlf != std::string::npos) line.resize(crlf);
  if (line.compare(0, 5, "GET /") != 0) return;
  line.erase(0, 5);
  const size_t at = line.find(kKeyMark);
  if (at == std::string::npos || at < 1) return;
  const size_t markEnd = at + std::strlen(kKeyMark);
  size_t wordEnd = line.find(' ', markEnd);
  if (wordEnd == std::string::npos) wordEnd = line.size();
  hstring text, sig;
  text.copy_data(line.data(), int(markEnd));
  text.urldecode();
  sig.copy_data(line.data() + markEnd, int(wordEnd - markEnd));
  sig.urldecode();
  linkText.assign(text.data() ? text.data() : "", size_t(text.length()));
  signature.assign(sig.data() ? sig.data() : "", size_t(sig.length()));
}
