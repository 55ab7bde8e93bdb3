// The web controls of a window on Qt: the web view of controls 56 and 92,
// the HTML report view (85) while HTML reports are on, and the search in
// a report's HTML view. The view is a Qt WebEngine view: it loads the
// address its control names (local files and remote pages alike; the
// engine verifies the certificates of TLS peers) and shows HTML text
// given to it. Only amac/qt/ and the desktop tests include this header.
#pragma once

#include <QWebEngineView>

#include <cstdint>
#include <functional>
#include <string>

#include "amac/osdraw.h"  // OSRectF

class TarnoWebView : public QWebEngineView {
 public:
  TarnoWebView(int wn, int tag, QWidget* parent = nullptr);
  ~TarnoWebView() override;
  int Wn;
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // Loads the address (kept percent-escaped as UTF-8) into the view.
  void loadAddress(const std::string& address);
  const QByteArray& address() const { return address_; }
  // Shows the HTML text (no base address). Text beyond what the engine
  // takes as one data address (2 MB: large reports) is served to the view
  // from memory under an address of its own.
  void loadHTMLString(const std::string& html);
  // Searches forwards from the current match, ignoring case, and from the
  // start again past the last one. The engine answers later: done (when
  // given) gets the 1-based match now shown and the number of matches
  // (0 and 0 when the text is not in the page).
  void searchFor(const QString& text, std::function<void(int active, int count)> done = nullptr);

 private:
  int tag_;
  QByteArray address_;
  QString servedId_;  // the served page of this view, empty none
};

// Registers the address scheme of served HTML pages: once, before the
// application object is made (the engine's rule).
void QtWebViewRegisterSchemes();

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
