// Outgoing HTTP: a GET whose body goes to a file, with the answer's status
// and the SHA-256 digest of what was written.
//
// Only "http://" and "https://" addresses are fetched, and redirects are
// not followed. HTTPS verifies the server's certificate and host name
// unless the switch "EnNoTlsVerify" is set.
#pragma once

#include <cstdint>

class hstring;

struct HttpGetResult {
  int status = 0;            // the HTTP status; 0 when no answer came
  bool written = false;      // the whole body is in the file
  int64_t bytes = 0;         // bytes written
  unsigned char sha256[32];  // digest of the bytes written
  char error[256];           // why no answer came or the file failed
};

// Fetches the address into the file at path (created or truncated). A
// nonzero *cancel, checked while the transfer runs, stops it. The call
// gives up after timeoutSeconds in all.
HttpGetResult HttpGetToFile(const hstring& url, const hstring& path, int timeoutSeconds,
                            const volatile uint8_t* cancel);

// Fetches the localisation package of a language object from the vendor's
// download service into the QOB folder. Stand-in until that service's
// client is built: logs and fails.
bool DownloadLocalizationPackageForQOB(const hstring& objectName);
