#include "amac/qt/qtwebview.h"

#include <QUrl>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <unistd.h>

#include <cstdlib>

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

QWidget* prepared(QWidget* parent) {
  prepare_engine();
  return parent;
}

}  // namespace

TarnoWebView::TarnoWebView(int wn, int tag, QWidget* parent) : QWebEngineView(prepared(parent)), Wn(wn), tag_(tag) {
  setObjectName(QStringLiteral("webview_%1").arg(tag));
}

void TarnoWebView::loadAddress(const std::string& address) {
  const QUrl url = QUrl(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::TolerantMode);
  address_ = url.toEncoded();
  load(url);
}

void TarnoWebView::loadHTMLString(const std::string& html) {
  setHtml(QString::fromUtf8(html.data(), qsizetype(html.size())));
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
