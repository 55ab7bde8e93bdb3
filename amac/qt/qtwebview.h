// The web controls of a window on Qt: the web view of controls 56 and 92,
// the HTML report view (85) while HTML reports are on, and the search in
// a report's HTML view. The machines carry no web engine, so the view is a
// rich-text browser: it shows HTML text and local files; a remote address
// is kept as the view's address but not fetched. Scripts in the pages do
// not run. Only amac/qt/ and the desktop tests include this header.
#pragma once

#include <QTextBrowser>

#include <cstdint>
#include <string>

#include "amac/osdraw.h"  // OSRectF

class TarnoWebView : public QTextBrowser {
 public:
  TarnoWebView(int wn, int tag, QWidget* parent = nullptr);
  int Wn;
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // The address asked for (percent-escaped UTF-8), shown when it is a
  // local file or "about:blank".
  void loadAddress(const std::string& address);
  const QByteArray& address() const { return address_; }
  // Shows the HTML text (no base address).
  void loadHTMLString(const std::string& html);
  // Searches forwards from the selection, ignoring case, and from the
  // start again when the end is reached; true when found (selected).
  bool searchFor(const QString& text);

 private:
  int tag_;
  QByteArray address_;
};

// The web view of control cn: its frame (the control rectangle with one
// point more each way; an HTML report view from y 1 over the window's
// height; mirrored within the tile), the control's resize mask, the
// address the control names loaded.
TarnoWebView* OSCreateWebView(int wn, int cn, uint64_t* mask, OSRectF* frame);
// The web view of the window's first control of the kind (null none).
TarnoWebView* WindowWebView(int wn, int kind);
// In a report window with an HTML report view while HTML reports are on:
// the view searches the text (forwards, ignoring case, wrapping).
void OsRepSearch(int wn, const char* text);
