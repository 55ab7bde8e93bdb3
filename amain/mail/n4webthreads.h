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

// The download service client installers come from: set here or, at
// first use, from the environment variable TARNO_DOWNLOAD_SERVER ("host"
// or "host:port", port 443 by default). Installers are fetched over
// verified HTTPS only and installed only with their published digest.
void SetUpdateClientServer(const std::string& host, int port);
// Starts fetching the installer "/downloads/packages/" + path into local
// for the platform (a client update download) unless one runs already:
// the platform's fetch state becomes 1. False without a server, for an
// unknown platform, or when nothing was queued (logged).
bool StartUpdateClientFetch(const std::string& path, const std::string& platform, const std::string& local);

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
// The same package download as the built-ins call it.
inline void HttpAsyncDownloadHA(const std::string& host, int port, bool tls, const std::string& path,
                                const std::string& callback, int timeout, const std::string& folder) {
  HttpAsyncDownloadQA(host, port, tls, path, callback, timeout, folder);
}

// Web-client processes and their routes.
//
// A server keeps a pool of web-client processes: copies of this program
// started with "--webclient" that connect back to the server and serve one
// browser each on an HTTP port of their own. Each started process is
// handed a one-time registration token and, when the processes serve
// HTTPS, the key password, on its standard input ("--secrets-stdin"),
// never on its command line. It registers with client request 131 (the
// token in the third field; server/s4atreception.h); until it does, or
// for 60 s, it counts as starting, so a burst of browsers does not start
// a process each.
//
// Routes: "startwebclient" starts a process when one is needed and sends
// the browser to "waitforwebclient", a page that reloads itself (every
// 0.5 s, after 16 reloads every 1 s, after 22 every 3 s) until a process
// has registered, then redirects (302) to that process, which is handed
// to that browser alone. "webclientaction", "webclientupdaction" and
// "printdocument" answer with what the request wrote.
//
// Events go to "webclient.log" in the current folder, one line each:
// date, blank, time, blank, event, tab, detail.

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4thread.h"

class hstring;
struct AnalysedRequest;

// "WebClientSetBlock" as the pool uses it.
struct WebClientSettings {
  int useHttps = 0;  // 1 HTTPS, 2 plain HTTP, other: no processes
  std::string certFile, keyFile, keyPassword;
  std::string redirectDomain;
};
// Reads the settings block (company 1); replaced by tests.
WebClientSettings ReadWebClientSettings();
void SetWebClientSettingsReader(WebClientSettings (*reader)());
// The port clients connect to (the "--port" value, else the stored one);
// set by start-up.
void SetWebClientServerPortSource(int (*source)());

void LogWebClientTime(const std::string& event, const std::string& detail = "");

// Tries the slave executable names in folder (with its trailing "/");
// exe is the first that exists, else the last candidate. True when found.
bool FindSlaveExeAtPath(hstring& exe, const hstring& folder);
// Finds the executable a web-client process runs and its folder (this
// program unless a tool or test names another). The web layer sets it at
// start-up; until then no executable is found.
extern bool (*gWebClientExeFinder)(hstring& exe, hstring& folder);

// The arguments of a new process (after the executable), the work folder
// given; empty when the settings start none (logged).
std::vector<std::string> WebClientArguments(const WebClientSettings& settings, const std::string& workFolder,
                                            const std::string& slaveFolder);
// Starts one process when fewer than the pool size (+1) are ready or
// starting. True when one was started.
bool SpawnWebClientIfNeeded();
// "--guiwebclient": starts the local web-client server process only.
bool SpawnGUIWebClient();
// The pids of the processes started (tests and the status log).
std::vector<int> StartedWebClientPids();

// The routes above; false when the path is none of them.
bool ServeWebClientRoute(socket_ref socket, AnalysedRequest& request, uint8_t* keepAlive);
// The waiting page's reload delay for the counter ("0.5", "1", "3").
const char* WebClientReloadDelay(int counter);

// The web-client process side ("--webclient --connecttoserver host port",
// the token on standard input): takes an HTTP port (the first free one of
// "--webclientportrange", else any), registers with the server (request
// 131; TLS when the server's client port speaks it), and holds the port
// until the server's process ends or the program is told to quit (within
// 1 s). Browsers reaching the port are told that windows are not served
// on this system (501). 0 when it registered.
int RunWebClientProcess();
// Set by "--webclient".
void SetWebClientProcessMode(bool on);
bool WebClientProcessMode();
// The registration token handed over standard input.
void SetWebClientToken(const std::string& token);
