// The web controls of a window on Qt: the web view of controls 56 and 92,
// the HTML report view (85) while HTML reports are on, and the search in
// a report's HTML view. The page itself is drawn by the web engine module
// (amac/qt/qtwebmodule.h), loaded at the first web view: the view loads
// the address its control names (local files and remote pages alike; the
// engine verifies the certificates of TLS peers) and shows HTML text
// given to it. Without the module (missing, or failing to load) a web
// view stays empty. Only amac/qt/ and the desktop tests include this
// header; it needs nothing of the engine.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/osdraw.h"  // OSRectF

struct TarnoWebModule;

// The module's table: loaded once, at the first call, from the folder of
// the program's own executable, else from the build's folder compiled in
// (never from the environment or a search path). Null when it is missing
// or fails; that is logged once a run.
const TarnoWebModule* QtWebModule();
// Loads the module from the folder: its table, or null with *error saying
// why (no file, not a module, no entry point, another version).
const TarnoWebModule* QtWebModuleLoad(const std::string& folder, std::string* error);

class TarnoWebView : public QWidget {
  Q_OBJECT

 public:
  // engine: the module's table (null: an empty view that loads nothing).
  TarnoWebView(int wn, int tag, QWidget* parent = nullptr, const TarnoWebModule* engine = QtWebModule());
  ~TarnoWebView() override;
  int Wn;
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // Whether the engine draws this view (false: the module is missing).
  bool hasEngine() const { return page_ != nullptr; }
  // Loads the address (kept percent-escaped as UTF-8) into the view.
  void loadAddress(const std::string& address);
  const QByteArray& address() const { return address_; }
  // Shows the HTML text (no base address): text the program made, so
  // its pages may call QSL routines (Korvelheim.callQsl) until the view
  // navigates to a page from the network or a file; its cid: pictures are
  // served from the window's record. Text beyond what the engine
  // takes as one data address (2 MB: large reports), and a page whose
  // scripts come from local files (a chart page loads the charting
  // library from the resource folder), is written to a
  // private temporary file (mode 0600, the program's temporary folder)
  // that the view shows and removes when it shows another page or goes;
  // files left at exit are removed then.
  // With bridge false the page gets no bridge (a page of outside text,
  // such as a mail body in a report).
  void loadHTMLString(const std::string& html, bool bridge = true);
  // Runs the script in the page (its result is dropped).
  void runScript(const std::string& script);
  // Runs the script in the page; done gets its result as text, later
  // (empty: no engine or no result).
  void evaluate(const std::string& script, std::function<void(const QString& result)> done);
  // Shows the page enlarged or shrunk by the factor (1: its own size).
  void setZoom(double factor);
  // Whether pages of the view may call QSL routines now.
  bool bridgeOpen() const { return bridge_; }
  // The temporary file of the page shown (empty: none).
  const std::string& servedFile() const { return servedFile_; }
  // Searches forwards from the current match, ignoring case, and from the
  // start again past the last one. The engine answers later: done (when
  // given) gets the 1-based match now shown and the number of matches
  // (0 and 0 when the text is not in the page or there is no engine);
  // searchFinished follows each answer.
  void searchFor(const QString& text, std::function<void(int active, int count)> done = nullptr);
  // The page's text without markup, answered later (empty: no engine).
  void plainText(std::function<void(const QString& text)> done);

 signals:
  // A load of an address or of HTML text ended (ok false: it failed).
  void loadFinished(bool ok);
  void searchFinished(int active, int count);

 private:
  struct Pending;
  static void loadEnded(void* host, int ok);
  static int navigation(void* host, const char* url, int link, int main);
  static void newWindow(void* host, const char* url);
  static void console(void* host, int level, const char* utf8);
  static void bridgeCall(void* host, const char* page, const char* routine, const char* argument, size_t length);
  bool ownPage(const std::string& url) const;
  static void found(void* ctx, int active, int count);
  static void gotText(void* ctx, const char* utf8, size_t length);
  Pending* pending(std::function<void(int, int)> found, std::function<void(const QString&)> text);
  void forget(Pending* p);
  void dropServedFile();

  int tag_;
  const TarnoWebModule* engine_;
  void* page_ = nullptr;  // the module's view (a QWidget), null none
  QByteArray address_;
  std::string servedFile_;
  bool bridge_ = false;     // the page shown is the program's
  bool leaving_ = false;    // navigating away to another site's page
  std::vector<std::unique_ptr<Pending>> pending_;  // answers not given yet
};

// The web view of control cn: its frame (the control rectangle with one
// point more each way; an HTML report view from y 1 over the window's
// height; mirrored within the tile), the control's resize mask, the
// address the control names loaded.
TarnoWebView* OSCreateWebView(int wn, int cn, uint64_t* mask, OSRectF* frame);
// The web view of the window's first control of the kind (null none).
TarnoWebView* WindowWebView(int wn, int kind);
// A page of the master window that did not load: the data folder's
// banner.png when there is one; else the view keeps what it shows.
void NoConnectionWebView(TarnoWebView* view);
// Sets the web calls of platform/osdesktop.h and the HTML views over report
// rectangles of platform/osreport.h to the desktop's views.
void QtWebInstall();
