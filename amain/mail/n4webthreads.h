// The web-request threads: queued WebRequests run there, and each finished
// one goes back to the main thread as event kind 5, where
// SendWebRequestLower delivers it: an HTTP or binary reply to the script
// routine named by the request, called as
//   PROCEDURE name(AREA reply, AREA headers, BOOLEAN failed)
// (binary replies: (AREA reply, BOOLEAN failed)), a download's outcome as
//   PROCEDURE name(BOOLEAN result, LONGINT status, BOOLEAN timedout,
//                  STRING path)
// Cancelled requests are released without delivery.
//
// Threads: "web request handler", started from the main thread on first
// use up to the configured count (3 when the setting is 0 or less, kept
// within 1..100); they live until the program quits.
#pragma once

#include <string>

#include "base/m4thread.h"

struct WebRequest;
struct glExecType;
struct TimingData;

// Queues the request; the threads own it from here. Starts missing worker
// threads when called on the main thread.
void QueueWebRequest(glExecType* exec, WebRequest* request);
// Main-thread handler of event kind 5; 0 when it must be offered again
// later (it has re-queued itself), else 1. The request is released.
int SendWebRequestLower(WebRequest* request, TimingData* timing);
// Installs SendWebRequestLower as the handler of event kind 5 (once).
void InstallWebRequestHandler();
// The count of started worker threads.
int WebRequestThreadCount();

// Builds and queues a download of the type (kWebRequestType): files (1)
// and ".qa" packages (2) need a callback and pass the gate of asynchronous
// requests; client updates (3, platform naming the installer) and
// localisation packages (6 loading their objects, 7 not; lock_base the
// file asked for) skip both. A host and a port in 1..65535 are needed.
// False when nothing was queued (logged).
bool DoAsyncHttpDownload2(glExecType* exec, const std::string& host, int port, bool tls, const std::string& path,
                          const std::string& callback, int timeout, const std::string& local_path, int type,
                          const std::string& platform, const std::string& text1, const std::string& text2,
                          const std::string& lock_base);

// Starts an asynchronous download of http(s)://host:port path into the
// file local; the routine later gets (result, status, timed out, local).
// Refused (logged) without a routine, a host, a port in 1..65535, or when
// the gate of asynchronous requests refuses the path.
void HttpAsyncDownloadFile(const std::string& host, int port, bool tls, const std::string& path,
                           const std::string& callback, int timeout, const std::string& local);
// Starts an asynchronous download of a ".qa" package, restored into folder
// (made with its parents when missing); the routine gets (result, status,
// timed out, folder), result being the restore's. Refused as above.
void HttpAsyncDownloadQA(const std::string& host, int port, bool tls, const std::string& path,
                         const std::string& callback, int timeout, const std::string& folder);
