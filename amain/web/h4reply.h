// Writing the answer of an HTTP request: the status line and header
// lines straight to the socket, the body through the slot's reply area,
// sent in chunks while it fills and once more at the end.
//
// The header is written once per reply (the content-already-sent flag):
// by a handler that knows its answer (WebSendContentType), else at the
// first flush of the area (16,384 bytes, or the end of the reply). A body
// that ends before the first flush goes out with its Content-Length; a
// longer one on HTTP/1.1 is chunked. HTTP/1.0 replies are never chunked
// nor compressed: their body collects in the area.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"

struct m4area;

// Content kinds of a reply, 0..17; -2 is written as binary.
enum kHttpType : int {
  kHttpHtml = 0, kHttpGif = 1, kHttpJpeg = 2, kHttpCss = 3, kHttpQsl = 4, kHttpBinary = 5, kHttpWml = 6,
  kHttpWbmp = 7, kHttpExe = 8, kHttpSwf = 9, kHttpPdf = 10, kHttpNoExt = 11, kHttpZip = 12, kHttpJs = 13,
  kHttpTxt = 14, kHttpApk = 15, kHttpJson = 16, kHttpMerrow = 17,
};
const char* HttpTypeContentType(int type);

// The per-request reply state that the thread state of base/m4thread.h
// does not hold.
struct WebReplyState {
  int kind = 0;                 // the kind a header written at a flush uses
  uint8_t keep_alive = 0;       // the connection stays open after the reply
  time_t if_modified_since = 0; // 0 none
  bool wap = false;
  std::string extra_headers;    // whole header lines, each with CR LF
};
WebReplyState& ThreadWebReply();
void ResetThreadWebReply();

// What a script routine may set of the reply (the cookies to set, the
// content type, the redirect and the status), carried from the thread
// serving the request to the script thread that runs the routine, and
// back.
struct ScriptReplyState {
  cookie* cookies = nullptr;
  hstring contentType, redirect;
  kHttpStatus status{};
  // Moves the thread's state into the value (the thread keeps no cookies).
  void Take();
  // Moves the value's state onto the thread.
  void Give() const;
};

// "Sun, 6 Nov 1994 08:49:37 GMT" (cookie form "Sun, 6-Nov-1994 08:49:37 GMT").
std::string HttpDateText(time_t when, bool cookieForm);

// Writes the header unless it was written; flag: the reply may be chunked
// (a gzip reply then is, on HTTP/1.1).
void WebSendContentType(socket_ref socket, int type, int64_t length, uint8_t* keepAlive, int status,
                        time_t lastModified, bool flag);
// While sink is set, WebSendContentType appends the header to it instead of
// sending it, so that a small body goes out in the same send.
void WebCaptureHeader(std::string* sink);
// The next header this thread writes for the socket is held back and
// leaves with the reply area's body at FlushSlotReply, in one send when
// the body goes out as it is; SendHeldHeader sends a held header now (a
// request that ends without the flush).
void HoldNextHeader(socket_ref socket);
void SendHeldHeader();
void WebStartChunkedTransfer();
void UpdateHttpTransferChunk(m4area* area, int length);
// The reply area of the request the calling thread serves on that socket,
// read without the server mutex: only the thread serving a request makes,
// takes or frees its slot's reply area, the slot is not freed while a
// thread serves it, and the slot table never moves. *open (when given):
// whether the connection's descriptor is open as it is read now.
m4area* ServedReplyArea(socket_ref socket, bool* open);
void FlushHttpData(m4area* area, socket_ref socket, bool last);
// Whether the request the calling thread serves is a HEAD request, whose
// reply is its header alone: the body the page writes is dropped.
bool ReplyIsHeaderOnly();
// Takes the slot's reply area and sends it as the end of the answer.
void FlushSlotReply(socket_ref socket);
// text + tail when text has at most 254 characters, text alone when
// longer, nothing when empty; 0.
int SendHttpCReportPayex(const hstring& text, const hstring& tail);

// ---- Cookies and redirects ----
void SetCCookie(const hstring& name, const hstring& value, const hstring& comment, int32_t expiry);
// The queued cookies as "Set-Cookie: " lines (newest first) appended to the
// reply header being written; the list is emptied. The session cookie
// carries HttpOnly, SameSite=Lax and, over HTTPS, Secure.
void SendCookieHeader(std::string* head);
// The first part of a redirect answer (always HTTP/1.1): status line,
// content type, "Connection: Close", length 0, P3P and the queued
// cookies. The connection ends once the answer has been sent.
void SendRedirectStart(std::string* head, int status);
// A complete redirect answer (always HTTP/1.1, with P3P): false, nothing
// sent, for a location holding CR, LF or NUL (logged).
bool SendRedirectPage(socket_ref socket, const std::string& location, const std::string& company, bool withSession,
                      bool withArguments, int status);
