// What the web views of windows need of the core, without a toolkit: the
// pictures of cid: addresses (mail and letters refer to their attached
// pictures by them), the script bridge through which a page calls a QSL
// routine, and the link rule of the windows whose links open in the
// user's browser.
#pragma once

#include <cstddef>
#include <string>

// The load failure of a cid: picture that cannot be served (the URL
// loading system's "resource unavailable").
constexpr int kCidUnavailable = -1008;

// Whether the address's scheme is "cid" (any case).
bool CidScheme(const std::string& url);
// The content type of a served picture by its file name's ending (any
// case): ".png" image/png, ".jpg"/".jpeg" image/jpeg, ".gif" image/gif,
// anything else image/png.
std::string CidContentType(const std::string& fileName);
// The picture of a cid: address for window wn: looked up in the window's
// record (its attachment with that identifier, else with that content id).
// 0 with its bytes and content type, or kCidUnavailable (no window, no
// such attachment, the address is not cid:). Main thread.
int CidPicture(int wn, const std::string& url, std::string* bytes, std::string* contentType);
// The page with the pictures of its cid: sources (src="cid:…", either
// quote, any case) written in as data: addresses, so that the web engine
// shows them; a picture that cannot be served keeps its cid: source (the
// engine shows a missing picture). Each failure is logged.
std::string InlineCidPictures(int wn, const std::string& html);

// The longest argument a page may hand to a QSL routine.
constexpr size_t kWebBridgeArgumentMax = 64 * 1024;
// A page's call Korvelheim.callQsl(routine, argument) in window wn's web
// view: runs the routine of the loaded objects with the argument as its
// one string (step limit 1,000,000,000) when the main thread may run
// queued work, no client request is waiting for its reply and the
// argument is at most kWebBridgeArgumentMax bytes. The call is written to
// the user-action log. False when refused (logged) or the routine does
// not exist. The caller has already checked that the page may use the
// bridge at all.
bool WebBridgeCall(int wn, const std::string& routine, const std::string& argument);
// Whether a link clicked in window wn opens in the user's browser instead
// of inside the view: windows of the mail, letter, template, signature,
// auto-reply, welcome, tutorial and master classes, and windows whose
// register has an HTML-flag field.
bool WebLinksOpenOutside(int wn);
// Whether a page at this address loses the bridge: pages from the network
// and from files (http, https, file; any case). Pages the program set
// (about:, data:) keep it.
bool WebAddressWithdrawsBridge(const std::string& url);
