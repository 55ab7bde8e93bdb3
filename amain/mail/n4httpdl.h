// Blocking HTTP/1.0 requests and file downloads, plain or over verified
// TLS, with progress in the log, a stall time-out, an optional overall
// time-out and cancel flag, and the SHA-256 of the bytes written.
//
// Request text, each line ended by CR LF:
//   method SP path SP "HTTP/1.0"
//   "Content-Length: " n        only with a body of at least one byte
//   "Host: " host
//   empty line, then the body
//
// Addresses: "http://" or "https://" (any case; without a scheme, plain),
// host, optional ":" port (80 or 443 when missing or below 1), then the
// path ("/" when none); at most 255 characters. "https://" goes through the
// program's client TLS context: the peer's certificate and host name are
// verified unless the switch "EnNoTlsVerify" is set.
//
// Replies: the header (at most 19,999 bytes) is read first. The status line
// must be HTTP/1.0 or 1.1; only 200, 301 and 302 go on, and 301 and 302
// fail with their target in location (redirects are not followed). Header
// names are matched without regard to case; a Content-Length that is not a
// plain number, or one over the socket layer's message cap for a reply
// kept in memory, fails before anything is allocated. Without a length the
// body runs to the end of the stream; a chunked body is decoded.
//
// A failed download leaves no file behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/m4slot.h"

struct ssl_st;

// What a caller of a download may add to the plain call.
struct HttpTransferControl {
  const std::atomic<uint8_t>* cancel = nullptr;  // nonzero: stop (failure)
  int overallSeconds = 0;   // the whole request's limit; 0: none
  bool httpsOnly = false;   // refuse anything but "https://"
  // Out: the SHA-256 of the body bytes received and their count.
  unsigned char sha256[32] = {};
  int64_t bytes = 0;
};

// The state of one body transfer.
struct http_transfer {
  int64_t received = 0;        // body bytes received so far
  int64_t total = -1;          // the announced length; -1: to the end of the stream
  std::string* reply = nullptr;  // the memory target, or none
  int file = -1;               // the file target (a descriptor), or -1
  bool to_memory = false;      // no file: the body goes to reply
  uint8_t outcome = 0;         // 0 running, 1 complete, 2 failed
  int fd = -1;                 // the connection
  ssl_st* ssl = nullptr;       // its TLS session, or none
  // Limits and accounting.
  int stallSeconds = 10;       // a read waiting longer than this fails
  int64_t deadlineMs = 0;      // the overall end (steady clock), 0: none
  const std::atomic<uint8_t>* cancel = nullptr;
  bool timedout = false;
  int64_t memoryCap = 0;       // largest body kept in memory
  void* digest = nullptr;      // the running SHA-256 (EVP_MD_CTX)
  std::string pending;         // bytes read past the header, not yet taken
  std::vector<char> buffer;    // the read buffer, kept from step to step
};

// The parsed reply header of a download.
struct HttpReplyHead {
  int major = 0, minor = 0, status = 0;
  int64_t contentLength = -1;  // -1: none
  bool chunked = false;
  std::string location;
};
// Parses a reply header (without the blank line). False when the status
// line is not HTTP/1.0 or 1.1 or a length field is malformed or over cap.
bool ParseHttpReplyHead(const char* head, int64_t length, int64_t cap, HttpReplyHead* out);

// One request. body: bytes to send (none: null or empty); reply: the body
// in memory (emptied first); file: a descriptor the body is written to
// (-1: none); status, timedout, location: outputs (may be null); timeout:
// the longest wait for one read or the connection, seconds; slot: the
// session slot whose progress is logged; log: the failure and timing logs.
// True when the whole body arrived.
bool DoHttpRequest4(const std::string& url, const char* method, const std::string* body, std::string* reply, int file,
                    bool show_progress, int* status, bool* timedout, std::string* location, int timeout,
                    m4_slot_id slot, bool log, HttpTransferControl* control = nullptr);
// The same with a 10 s time-out, no slot and logging on.
bool DoHttpRequest(const std::string& url, const char* method, const std::string* body, std::string* reply, int file,
                   bool show_progress, int* status, bool* timedout, std::string* location);
// One step of a body transfer; true while more is to come.
bool PollHttpTransfer(http_transfer* transfer);

// GET url into a new file at path (a failed download deletes it).
bool DoHttpFileDownload3(const std::string& url, const std::string& path, int* status, bool* timedout,
                         m4_slot_id slot, HttpTransferControl* control = nullptr);
bool DoHttpFileDownload2(const std::string& url, const std::string& path, int* status, bool* timedout);
bool DoHttpFileDownload2(const char* url, const char* path, int* status, bool* timedout);
bool DoHttpFileDownload(const std::string& url, const std::string& path);

// The text up to the last "/" (with it) into folder, the rest into file.
// The "//" of a scheme is never the split; without a "/" after the host the
// whole text is the folder and the file is empty.
void SplitURLPathFile(const std::string& url, std::string* folder, std::string* file);

// Client update installers: appends the platform's installer extension to
// name and returns the platform's fetch state (0 none, 1 downloading,
// 2 installed, 3 failed); an unknown platform empties name and gives null.
int32_t* MakeUpdateClientFileName(std::string& name, const std::string& platform);

// SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const unsigned char digest[32]);
// The digest published beside a package: the first 64 hexadecimal digits
// of its text (lower-cased), empty when there are none.
std::string PublishedDigest(const std::string& text);

// Packages that install or run code (client updates, localisation
// packages) are installed only when the SHA-256 of their bytes equals the
// digest published beside them at url + ".sha256" (fetched like the
// package). True when it does, or when unverified packages are allowed
// (a warning is logged); false otherwise (logged).
bool PackageDigestMatches(const std::string& url, const unsigned char sha256[32], const std::atomic<uint8_t>* cancel);
// The switch that lets packages without a matching digest be installed;
// off unless set here or by the environment (TARNO_ALLOW_UNVERIFIED_PACKAGES=1).
void SetAllowUnverifiedPackages(bool allow);
bool AllowUnverifiedPackages();
