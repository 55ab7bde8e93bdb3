// Parsing and classifying one screened HTTP request: path, arguments,
// headers that matter, web session and its cookie, the reply's encoding
// and version, and the requests answered at once (redirects).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/m4thread.h"
#include "web/h4served.h"

struct m4session;
struct glExecType;

// Database work of a request, in place: on the main thread, which serves
// its requests under a hold on its view; on an HTTP thread that serves its
// reads itself, with the context a script thread's job has (a database
// view of its own, the committed version copied for the run); inside work
// already running on this thread, in that work's context. Any other
// thread hands it to a script thread and waits.
void RunWebWork(const std::function<void(glExecType*)>& work);
// The calling thread (not the main one) serves web requests: it runs
// their database reads itself. Set once by an HTTP thread.
void ServeWebReadsOnThisThread();
// Whether web work runs on this thread (the main thread, or one set by
// ServeWebReadsOnThisThread).
bool WebReadsOnThisThread();

// Results besides a content kind (0..17).
enum : int { kAnalyseRefused = -1, kAnalyseNoDatabase = -2, kAnalyseAnswered = -3, kAnalyseBad = -4 };

// What the request line and the path gave (AnalyseHttpRequestLine), for
// the analysis of the headers that follows (on this thread or another).
struct AnalysedRequestLine {
  std::string version, host;
  std::string linkText, linkSignature;
  int kind = 0;
};

struct AnalysedRequest {
  AnalysedRequestLine line;
  std::string method;
  std::string path;       // without its leading "/" and the query, normalised
  std::string arguments;  // from the '?' (kept), with the ones the path's forms added
  int result = 0;
  int acLevel = 3;
  bool linkVerified = false;
  // The bodies, shared with the request's copies (ServedRequest); a body
  // in a file (bodyFd, owned by the intake's caller) leaves them empty.
  SharedBody screenedBody, convertedBody, rawBody;
  std::string headerBlock;
  int bodyFd = -1;
  int64_t bodySize = 0;
  std::string serviceRoutine;
  int serviceVersion = 0;
  std::string serviceCookie;
  std::string postContentType;
  ServedRequest served;  // what the thread was given (BeginServedRequest)
};

// The path of a request target normalised in one pass ('\' as '/', "//"
// as "/", "." and ".." segments applied; a segment that merely ends in
// dots is removed the same way).
std::string NormaliseWebPath(const std::string& path);

// Classifies the request (raw: as received; screened: after screening,
// its first line may be decoded in place). Sets up the thread's request
// state (Begin of web/h4served.h), its session (found or created, in use
// until ReleaseWebSession) and the reply state. kAnalyseBad for a request
// line that does not parse.
int AnalyseHttpMessage(socket_ref socket, const std::string& raw, std::string& screened, AnalysedRequest& out);
// The two steps of AnalyseHttpMessage. The first reads the request line
// and the path: out's method, path, arguments, AC level and line; its
// result is a content kind, kAnalyseBad or kAnalyseAnswered (a redirect
// sent). The second, given a first's out (made on any thread), reads the
// headers and sets up the thread's request state, as AnalyseHttpMessage.
int AnalyseHttpRequestLine(socket_ref socket, const std::string& raw, std::string& screened, AnalysedRequest& out);
int AnalyseHttpHeaders(socket_ref socket, const std::string& raw, std::string& screened, AnalysedRequest& out);

// Where a request came from another site: the header that shows it, as
// "name: value" for the log, or empty when it came from this server's own
// pages, was typed or bookmarked, or came from a program. The browser's
// "Sec-Fetch-Site" decides when present ("cross-site" only; "same-site" and
// the rest pass); without it an "Origin" ("null" included), or else a
// "Referer", naming another host and port than the request's Host does.
std::string CrossSiteSource(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& host,
                            bool secure);
// Whether a request changes data and so must come from this server's own
// pages: a method other than GET, HEAD and OPTIONS, and the routes that
// write on GET (mail and customer selection, the web-client actions, an
// updating script page), and the form login by any method, which binds the
// browser's session to the login it names. The identity services' login
// routes (reached from those services' pages) and the read flag of a mail
// (loaded wherever the mail is read) are not.
bool WebRequestChangesData(const std::string& method, const std::string& path, int kind, int acLevel);

// Whether the connection stays open after the reply to a request of that
// version ("HTTP/1.1") and head (raw): HTTP/1.1 keeps it unless the
// request said "Connection: close" or the server was started without
// persistent connections; HTTP/1.0 ends it.
bool HttpKeepsConnection(const std::string& version, const std::string& raw);

// Whether the database cannot serve web requests now (an export on this
// thread, an import the scripts did not open to web requests, a closed
// database); each reason is logged.
bool WebDatabaseUnavailable();
// Whether the scripts allow web requests during imports (set by the
// start-up layer; default no).
extern bool (*gWebRequestsWhileImporting)();
