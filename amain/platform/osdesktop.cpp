#include "platform/osdesktop.h"

#include <cstdlib>

#include "platform/osprint.h"

namespace {

// Main thread only.
std::string g_clipboard;
std::vector<std::string> g_calls;

}  // namespace

OSWebShell gOSWebShell;

void OSSetClipboardText(const std::string& bytes) { g_clipboard = bytes; }

std::vector<std::string> OSFontFamilies() { return {"Liberation Sans", "Liberation Serif", "DejaVu Sans Mono"}; }

void OSOpenWithViewer(const char* viewer, const char* path) {
  g_calls.push_back(std::string("viewer ") + (viewer ? viewer : "") + " " + (path ? path : ""));
}

void OSSetWebPageURL(int wn, int control, const std::string& url) {
  // The desktop's views take it; the headless layer keeps it.
  if (gOSWebShell.pageURL) return gOSWebShell.pageURL(wn, control, url);
  g_calls.push_back("url " + std::to_string(wn) + " " + std::to_string(control) + " " + url);
}

void OSSetWebPageData(int wn, int control, const std::string& html) {
  // The desktop's views take it; the headless layer keeps it.
  if (gOSWebShell.pageData) return gOSWebShell.pageData(wn, control, html);
  g_calls.push_back("html " + std::to_string(wn) + " " + std::to_string(control) + " " + html);
}

void OSCallJavascriptOnWebView(int wn, int control, const std::string& script) {
  // The desktop's views take it; the headless layer keeps it.
  if (gOSWebShell.javascript) return gOSWebShell.javascript(wn, control, script);
  g_calls.push_back("js " + std::to_string(wn) + " " + std::to_string(control) + " " + script);
}

bool OSSystemHasExcel() { return false; }

void SendODBCMessage(FileDesc2*, const void*, const char*, int) {}

std::string GetCurDesktopFolder() {
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "") + "/Desktop/";
}

void DoPageSetup(const char* name) {
  // The desktop's print layer runs the panels; the headless layer keeps
  // the call.
  if (gOSPrintShell.pageSetup) return DoPageSetup(0, name);
  g_calls.push_back(std::string("pagesetup ") + (name ? name : ""));
}

std::string HeadlessClipboard() { return g_clipboard; }
const std::vector<std::string>& HeadlessDesktopCalls() { return g_calls; }

void HeadlessDesktopReset() {
  g_clipboard.clear();
  g_calls.clear();
}
