#include "mail/n4httpget.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "mail/n4webreq.h"
#include "files/f4log.h"

namespace {

void SetError(HttpGetResult& result, const char* text) { std::snprintf(result.error, sizeof result.error, "%s", text); }

// "http://" or "https://", then host[:port], then the path ("/" when none).
bool SplitUrl(const std::string& url, bool* tls, std::string* host, int* port, std::string* path) {
  size_t at;
  if (url.compare(0, 7, "http://") == 0) {
    *tls = false;
    at = 7;
  } else if (url.compare(0, 8, "https://") == 0) {
    *tls = true;
    at = 8;
  } else {
    return false;
  }
  size_t slash = url.find('/', at);
  std::string authority = url.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  *path = slash == std::string::npos ? "/" : url.substr(slash);
  *port = *tls ? 443 : 80;
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    char* end = nullptr;
    long value = std::strtol(authority.c_str() + colon + 1, &end, 10);
    if (!end || *end || value < 1 || value > 65535) return false;
    *port = int(value);
    authority.resize(colon);
  }
  *host = authority;
  return !host->empty();
}

bool WriteAll(int fd, const unsigned char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

HttpGetResult HttpGetToFile(const hstring& url, const hstring& path, int timeoutSeconds,
                            const volatile uint8_t* cancel) {
  HttpGetResult result;
  std::memset(result.sha256, 0, sizeof result.sha256);
  result.error[0] = 0;
  std::string address(url.data() ? url.data() : "", size_t(url.length()));
  std::string file(path.data() ? path.data() : "", size_t(path.length()));
  WebRequest* request = NewWebRequest();
  request->method = "GET";
  request->timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 20;
  request->cancel = cancel;
  if (!SplitUrl(address, &request->tls, &request->host, &request->port, &request->path)) {
    FreeWebRequest(request);
    SetError(result, "only http and https addresses are fetched");
    return result;
  }
  if (!InitWebRequest(request)) {
    FreeWebRequest(request);
    SetError(result, "the address holds a line break");
    return result;
  }
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    FreeWebRequest(request);
    SetError(result, "the file cannot be created");
    return result;
  }
  bool got = DoWebRequest(request);
  handle_dummy_struct* piece = got ? TakeWebReply(request) : nullptr;
  bool wrote = true;
  if (piece) {
    int major = 0, minor = 0;
    GetHttpResponseHeader(reinterpret_cast<const char*>(piece), m4blocksize(piece), &major, &minor, &result.status);
    m4area* body = NewM4Area();
    AddReplyToArea(*request, piece, body, nullptr, false);
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    const m4area* chunk = body;
    do {
      wrote = wrote && WriteAll(fd, chunk->data, chunk->used);
      EVP_DigestUpdate(digest, chunk->data, chunk->used);
      result.bytes += chunk->used;
      chunk = chunk->next;
    } while (chunk != body);
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest, result.sha256, &length);
    EVP_MD_CTX_free(digest);
    FreeM4Area(body);
    m4free(piece);
  }
  request->success = got;
  const bool timedOut = request->timedOut;
  FreeWebRequest(request);
  const bool closed = close(fd) == 0;
  result.written = got && wrote && closed;
  if (!got) SetError(result, timedOut ? "the request timed out" : "no answer came");
  else if (!result.written) SetError(result, "the file could not be written");
  return result;
}

bool DownloadLocalizationPackageForQOB(const hstring& objectName) {
  hstring line;
  line.copyc("The download service is not available for ").cat(objectName);
  LogText(line, kVerbSilent, nullptr);
  return false;
}
