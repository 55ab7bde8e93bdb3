// The web request that the calling thread serves, as scripts see it: the
// request's arguments, headers, cookies and bodies, and the writers of the
// reply onto the reply area of the thread's HTTP slot.
//
// States of a thread:
//   idle (no request: the HTTP socket is -1, every read gives "" or false,
//   the writers cancel the thread's report and write nothing)
//   -> serving (BeginServedRequest, called by the web server for each
//   request) -> idle (EndServedRequest, when the reply has gone).
// The simple per-request items (method, host, agent, referer, secure mode,
// arguments, redirect, reply status, content type and disposition, output
// formatting) live in the thread's state (base/m4thread.h); the headers,
// cookies and bodies live here, one record per thread.
//
// Reply areas: the slot's reply_area is made by the web server when it
// analyses the request and freed when the request ends. The writers take
// the server mutex to find it; the area itself is only ever written by the
// thread that serves the slot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"

struct m4area;
struct m4session;

// A request's body, shared by the copies of the request that the threads
// serving it are given (the body is read only once it is made).
class SharedBody {
 public:
  SharedBody() = default;
  SharedBody(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedBody(const char* text) : SharedBody(std::string(text)) {}
  const std::string& str() const {
    static const std::string kEmpty;
    return text_ ? *text_ : kEmpty;
  }
  operator const std::string&() const { return str(); }
  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }
  const char* data() const { return str().data(); }

 private:
  std::shared_ptr<const std::string> text_;
};

// What the web server hands over when a thread starts on a request.
struct ServedRequest {
  socket_ref socket = -1;
  std::string method, host, agent, referer;
  std::string args;  // the query or form text, "name=value&..." URL-encoded
  bool secure = false;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  SharedBody post_data;      // the decoded form body
  SharedBody raw_post_data;  // the body as received
  // A body too large to be held in memory is in a file instead (the bodies
  // above are then empty): its descriptor, owned by the web server for the
  // request, and its size.
  int body_fd = -1;
  int64_t body_size = 0;
  std::string languages[3];   // accepted languages, best first
  m4session* session = nullptr;
};

void BeginServedRequest(const ServedRequest& request);
// The whole text of a body kept in a file (a script that asks for the body
// as one value takes it into memory).
std::string WebBodyFileText(int fd, int64_t size);
// Back to idle: the thread's request state and queued cookies are cleared.
void EndServedRequest();

// Reads of the request. Empty when the thread serves none.
// The first non-empty value of the argument of that name (exact),
// URL-decoded, from the arguments, the web parameter text, or a form body;
// "&apos;" and "&quot;" in it read as ' and ".
void WebGetArg(const hstring& name, hstring& out);
// The same read as a decimal integer (0 when none).
int32_t WebGetLongIntArg(const hstring& name);
// The request's arguments (undecoded), then those of a form body, else of
// the web parameter text.
std::vector<std::pair<std::string, std::string>> WebGetArguments();
// The first header of that name (without regard to case), trimmed.
void WebGetHeader(const hstring& name, hstring& out);
// The value of a cookie received with the request (name without regard
// to case); outside a request empty, logged.
void GetCookie(const hstring& name, hstring& out);
// Adds one "name=value" piece of a Cookie header to the request's received
// cookies (both trimmed; a piece without both is ignored).
void ParseOneCookie(const std::string& text);
struct cookie;
// Destroys a cookie record (null allowed).
void DisposeCookie(cookie* c);
void WebGetPostData(m4area* area);
void WebGetRawPostData(m4area* area);
// The request body as received ("" when the thread serves none).
const std::string& ThreadRawPostData();
bool UserAgentIsMac();
// The thread's web language n (1..3; any other gives the first).
void WebLanguage(int n, hstring& out);

// Reply headers. A value holding CR, LF or NUL would split the reply's
// header block: it is refused, logged with the member's name, and the
// previous value stays.
bool WebHeaderValueAccepted(const hstring& value, const char* member);
// Queues a cookie for the reply, replacing one of the same name; false
// (logged, nothing queued) for a name or value that cannot be a header.
bool SetCookie(const hstring& name, const hstring& value, const hstring& comment, const hstring& domain,
               const hstring& path, int32_t expiry);
// The queued cookies as "Set-Cookie: ..." lines, each ending in CR LF.
void WebCookieHeaders(hstring& out);
int WebCookieCount();
void SetHttpRedirectFromArea(const m4area* area);

// The reply area of the thread's HTTP slot, or null when the thread's
// socket names no open slot; with cancel set a missing area also cancels
// the thread's current report (with an empty reason), so that a script's
// output loop ends.
m4area* ThreadReplyArea(bool cancel);
// Writers onto the reply (a null area writes nothing).
void SendHttpHstr(const hstring& text);
void SendHttpCReport(const char* text);
void SendHttpCR();
// A length-byte string (report output to a browser).
void SendHttpPReport(const unsigned char* text);
// A C string onto the reply area of the given socket.
void SendCData(socket_ref socket, const char* text);
void WebOutArea(const m4area* content);   // "AREAPLACEMENTSIZE=" n CR LF, then the bytes
void WebOutArea2(const m4area* content);  // the bytes
// Tags and encoded text; with output formatting on (the default for a
// request, WebDisableOutputFormatting turns it off) each tag begins a new
// line indented by two spaces per open tag.
void WebOutTagOpen(m4area* area, const hstring& name);
void WebOutTagClose(m4area* area, const hstring& name);
void WebOutStringFormat(m4area* area, const hstring& text);
void WebOutStringFormatNL(m4area* area, const hstring& text);
void WebDisableOutputFormatting();
// Whether the thread serves a request whose slot is open and not dead.
bool WebConnectionOpen();

// Web logins seen from a script (web/h4weblogin.cpp): 3 when the script
// runs for a logged-in web slot, else 0; the customer code of the
// request's web login (its slot becomes the thread's); a customer's web
// password stored in its "CUVc" record (true when stored).
int WebLoginStatus();
std::string WebGetCust();
class record;
struct handle_dummy_struct;
bool WebStoreCust(record& customer, const std::string& password);
// Page output (web/h4pageout.cpp): the file's bytes become the reply body
// (false, and a message in the reply, when it cannot be read); the request
// argument read into every text field of the record.
bool WebOutputFile(const std::string& path, bool flag);
void WebGetText(record& r, const std::string& name);
// The first "name=" value of the parameter text (name without regard to
// case), decoded; false when absent.
bool GetCodeHandle(const std::string& parameters, const std::string& name, std::string* out);
// A page record's text, whole (WebOutRecordText2 without a template).
void WebOutRecordText(const record& page, bool lineBreaks, const std::string& link);
// Position of a marker in an HTML text (without regard to case; -1 none):
// kind 0 the marker, 1 "<BODY" (after: past its ">"), 2 the last
// "</BODY>"; after gives the position past it.
int FindHtmlPos2(const std::string& text, int kind, const std::string& marker, bool after);
int FindHtmlPos(handle_dummy_struct* handle, int kind, const std::string& marker, bool after);
// Appends prefix, "file://", the resource folder, first and second.
void CatHtmlResource(std::string& text, const std::string& prefix, const std::string& first, const std::string& second);
// The stored file of attachment number (from its 17th byte) as the reply
// body, typed by its file name unless the script set a type; false when
// there is no such attachment or file.
bool WebOutAttachment(int32_t number);
// The text fields of a page record with their macros ("$MAILLINK(code,text)",
// "$IMAGE(name)", "$ELEMENT(name)" with a "WebNGPageVc" template) written
// to the reply; mode 0 stops at "$APPCONTENT", 1 drops it, 2 starts after
// it. With lineBreaks, CR and TAB become HTML breaks and blanks.
void WebOutRecordText2(const record& page, bool lineBreaks, const std::string& link, const record* templ, int mode);
