#include "mail/n4httpget.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4dynlib.h"
#include "files/f4log.h"
#include "startup/m4global.h"

namespace {

struct Sink {
  int fd = -1;
  bool failed = false;
  int64_t bytes = 0;
  EVP_MD_CTX* digest = nullptr;
  const volatile uint8_t* cancel = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    ssize_t n = write(sink->fd, data + done, total - done);
    if (n <= 0) {
      sink->failed = true;
      return 0;  // curl ends the transfer with a write error
    }
    done += size_t(n);
  }
  EVP_DigestUpdate(sink->digest, data, total);
  sink->bytes += int64_t(total);
  return total;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  return sink->cancel && *sink->cancel ? 1 : 0;
}

// libcurl's functions, loaded at the first download (base/m4dynlib.h).
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

// The loaded and initialised library; null when it is missing (logged).
const CurlApi* Curl() {
  static CurlApi api;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"curl_global_init", M4DynSlot(api.global_init)},   {"curl_easy_init", M4DynSlot(api.easy_init)},
        {"curl_easy_setopt", M4DynSlot(api.easy_setopt)},   {"curl_easy_perform", M4DynSlot(api.easy_perform)},
        {"curl_easy_getinfo", M4DynSlot(api.easy_getinfo)}, {"curl_easy_cleanup", M4DynSlot(api.easy_cleanup)},
        {"curl_easy_strerror", M4DynSlot(api.easy_strerror)},
    };
    if (!M4DynLoad("CURL", "libcurl.so.4", "HTTP download (libcurl)", symbols, int(std::size(symbols))))
      return false;
    return api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return loaded ? &api : nullptr;
}

void SetError(HttpGetResult& result, const char* text) { std::snprintf(result.error, sizeof result.error, "%s", text); }

}  // namespace

HttpGetResult HttpGetToFile(const hstring& url, const hstring& path, int timeoutSeconds,
                            const volatile uint8_t* cancel) {
  HttpGetResult result;
  std::memset(result.sha256, 0, sizeof result.sha256);
  result.error[0] = 0;
  std::string address(url.data() ? url.data() : "", size_t(url.length()));
  std::string file(path.data() ? path.data() : "", size_t(path.length()));
  if (address.compare(0, 7, "http://") != 0 && address.compare(0, 8, "https://") != 0) {
    SetError(result, "only http and https addresses are fetched");
    return result;
  }
  const CurlApi* lib = Curl();
  if (!lib) {
    SetError(result, "HTTP download is not available: libcurl could not be loaded");
    return result;
  }
  Sink sink;
  sink.cancel = cancel;
  sink.fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (sink.fd < 0) {
    SetError(result, "the file cannot be created");
    return result;
  }
  sink.digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sink.digest, EVP_sha256(), nullptr);

  CURL* curl = lib->easy_init();
  char curlError[CURL_ERROR_SIZE] = {0};
  lib->easy_setopt(curl, CURLOPT_URL, address.c_str());
  lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  lib->easy_setopt(curl, CURLOPT_TIMEOUT, long(timeoutSeconds > 0 ? timeoutSeconds : 0));
  lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  lib->easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  lib->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  lib->easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  lib->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  bool verify = !(ggp && ggp->sw.noTlsVerify);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  CURLcode code = lib->easy_perform(curl);
  long status = 0;
  lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  lib->easy_cleanup(curl);

  unsigned int length = 0;
  EVP_DigestFinal_ex(sink.digest, result.sha256, &length);
  EVP_MD_CTX_free(sink.digest);
  bool closed = close(sink.fd) == 0;
  result.status = int(status);
  result.bytes = sink.bytes;
  result.written = code == CURLE_OK && !sink.failed && closed;
  if (code != CURLE_OK) SetError(result, curlError[0] ? curlError : lib->easy_strerror(code));
  else if (!result.written) SetError(result, "the file could not be written");
  return result;
}

bool DownloadLocalizationPackageForQOB(const hstring& objectName) {
  hstring line;
  line.copyc("The download service is not available for ").cat(objectName);
  LogText(line, kVerbSilent, nullptr);
  return false;
}
