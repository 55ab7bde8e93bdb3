#include "amac/qt/qtwebview.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "amac/oswindows.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "base/m4baseenv.h"
#include "commands/w4webview.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// The engine's browser side runs inside this process and starts its
// renderers with Chromium's sandbox, which refuses to start for the
// superuser: a program run as root (a container, a test machine) runs the
// pages without it. Set before the engine starts, unless the environment
// already says.
void prepare_engine() {
  static bool done = false;
  if (done) return;
  done = true;
  if (geteuid() == 0 && !getenv("QTWEBENGINE_DISABLE_SANDBOX")) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

// HTML text too large for a data address is served from memory under
// "tarno-html:<n>"; the page stays until its view shows another or goes.
constexpr char kServedScheme[] = "tarno-html";
constexpr qsizetype kDataAddressLimit = 2 * 1024 * 1024;
std::map<QString, QByteArray> g_servedPages;

class ServedPages : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    auto it = g_servedPages.find(job->requestUrl().path());
    if (it == g_servedPages.end()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The engine's jobs take a bare content type (with a charset parameter
    // the load never ends): a byte-order mark tells the page's encoding.
    auto* body = new QBuffer(job);
    body->setData(QByteArray("\xEF\xBB\xBF") + it->second);
    body->open(QIODevice::ReadOnly);
    job->reply("text/html", body);
  }
};

QWidget* prepared(QWidget* parent) {
  prepare_engine();
  static bool served = false;
  if (!served) {
    served = true;
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->installUrlSchemeHandler(kServedScheme, new ServedPages(profile));
  }
  return parent;
}

}  // namespace

TarnoWebView::TarnoWebView(int wn, int tag, QWidget* parent) : QWebEngineView(prepared(parent)), Wn(wn), tag_(tag) {
  setObjectName(QStringLiteral("webview_%1").arg(tag));
}

TarnoWebView::~TarnoWebView() {
  if (!servedId_.isEmpty()) g_servedPages.erase(servedId_);
}

void QtWebViewRegisterSchemes() {
  QWebEngineUrlScheme scheme(kServedScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void TarnoWebView::loadAddress(const std::string& address) {
  const QUrl url = QUrl(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::TolerantMode);
  address_ = url.toEncoded();
  load(url);
}

void TarnoWebView::loadHTMLString(const std::string& html) {
  if (!servedId_.isEmpty()) g_servedPages.erase(servedId_);
  servedId_.clear();
  // The engine percent-escapes the text into a data address, which it
  // refuses beyond 2 MB: larger pages are served.
  if (qsizetype(html.size()) * 3 < kDataAddressLimit) {
    setHtml(QString::fromUtf8(html.data(), qsizetype(html.size())));
    return;
  }
  static unsigned long next = 0;
  servedId_ = QString::number(++next);
  g_servedPages[servedId_] = QByteArray(html.data(), qsizetype(html.size()));
  load(QUrl(QString::fromLatin1(kServedScheme) + QLatin1Char(':') + servedId_));
}

void TarnoWebView::searchFor(const QString& text, std::function<void(int active, int count)> done) {
  if (text.isEmpty()) {
    if (done) done(0, 0);
    return;
  }
  // The engine searches without regard to case unless told, goes on from
  // the match it shows when the text is the one searched last, and wraps.
  page()->findText(text, {}, [done](const QWebEngineFindTextResult& result) {
    if (done) done(result.activeMatch(), result.numberOfMatches());
  });
}

TarnoWebView* OSCreateWebView(int wn, int cn, uint64_t* mask, OSRectF* frame) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  TarnoWindow* w = NativeWindowOf(wn);
  if (!cd || !w) return nullptr;
  OSRectF f;
  M4WindowRectToNSRect(wn, cd->rect, &f, w->contentView()->isFlipped());
  if (cd->kind == k4ReportView) {
    M4Rect r{};
    OSWindowRect(wn, &r);
    f.y = 1;
    f.height = r.bottom - r.top;
  }
  if (mask) *mask = GetAutoRzMask(cd->rect, false);
  f.height += 1;
  f.y -= 1;
  f.width += 1;
  MirrorViewFrame(wn, &f);
  if (frame) *frame = f;
  auto* view = new TarnoWebView(wn, cn);
  char address[256] = {0};
  GetWebViewURL(short(wn), short(cn), address);
  view->loadAddress(address);
  return view;
}

TarnoWebView* WindowWebView(int wn, int kind) {
  if (!WindowOpen(wn)) return nullptr;
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    acdesc* a = WindowAcd(wn, cn);
    if (!cd || !a || cd->kind != kind || !a->native) continue;
    auto* view = static_cast<QWidget*>(a->native);
    if (auto* web = dynamic_cast<TarnoWebView*>(view)) return web;
    if (auto* tv = dynamic_cast<TarnoView*>(view))
      if (auto* web = dynamic_cast<TarnoWebView*>(tv->inner())) return web;
  }
  return nullptr;
}

void OsRepSearch(int wn, const char* text) {
  if (!text || !gbasep || !gbasep->sw.htmlReports) return;
  if (TarnoWebView* view = WindowWebView(wn, k4ReportView)) view->searchFor(QString::fromUtf8(text));
}
