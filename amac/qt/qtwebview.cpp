#include "amac/qt/qtwebview.h"

#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/osdesktop.h"
#include "platform/osfiles.h"
#include "platform/osfolders.h"
#include "platform/osmodule.h"
#include "platform/osreport.h"
#include "platform/osweb.h"
#include "platform/oswindows.h"
#include "amac/qt/qtwebmodule.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "commands/w4webview.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

// The build's folder of the module, the place a program run from
// elsewhere in the build tree (the test programs) finds it.
#ifndef TARNO_WEB_MODULE_DIR
#define TARNO_WEB_MODULE_DIR ""
#endif

namespace {

void log_line(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

// The engine's browser side runs inside this process and starts its
// renderers with Chromium's sandbox, which refuses to start for the
// superuser: a program run as root (a container, a test machine) runs the
// pages without it. Set before the module (and the engine) loads, unless
// the environment already says.
void prepare_engine() {
  if (geteuid() == 0 && !getenv("QTWEBENGINE_DISABLE_SANDBOX")) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

// ---- Large pages in temporary files ----

// The engine percent-escapes HTML text into a data address, which it
// refuses beyond 2 MB (the page then stays blank): larger text is written
// to a temporary file the view loads.
constexpr size_t kDataAddressLimit = 2 * 1024 * 1024;

void remove_served_files();

// The temporary files of the pages shown now; what is left at exit is
// removed then (registered after the set exists, so it runs while the set
// is still there).
std::set<std::string>& served_files() {
  static std::set<std::string> files;
  static const bool registered = [] { OSAtExit(remove_served_files); return true; }();
  (void)registered;
  return files;
}

void remove_served_files() {
  for (const std::string& path : served_files()) unlink(path.c_str());
  served_files().clear();
}

bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= size_t(n);
  }
  return true;
}

// Writes the page to a new file readable by this user only: its path, or
// empty (logged) when it could not be written.
std::string write_served_file(const std::string& html) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) {
    log_line("Web view: no temporary folder for a large page: " + ec.message());
    return {};
  }
  std::string path = (folder / "tarno-pageXXXXXX.html").string();
  const int fd = mkstemps(path.data(), 5);
  if (fd < 0) {
    log_line("Web view: no temporary file for a large page: " + std::string(strerror(errno)));
    return {};
  }
  // A byte-order mark tells the engine the page's encoding.
  const bool written = fchmod(fd, 0600) == 0 && write_all(fd, "\xEF\xBB\xBF", 3) &&
                       write_all(fd, html.data(), html.size());
  const int err = errno;
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    log_line("Web view: a large page was not written to " + path + ": " + strerror(err));
    return {};
  }
  served_files().insert(path);
  return path;
}

// Whether the page loads a file of this machine by a script or style
// reference, its address quoted either way ("file://..." or 'file://...':
// a chart page writes the one, a report page the other).
bool loads_local_files(const std::string& html) {
  for (const char* attribute : {"src=", "href="})
    for (const char quote : {'"', '\''})
      if (html.find(std::string(attribute) + quote + "file://") != std::string::npos) return true;
  return false;
}

}  // namespace

// ---- The module ----

const TarnoWebModule* QtWebModuleLoad(const std::string& folder, std::string* error) {
  auto entry = reinterpret_cast<TarnoWebModuleEntry>(
      OSModuleEntryIn(folder, kTarnoWebModuleFile, kTarnoWebModuleEntry, error));
  if (!entry) return nullptr;
  const std::string path = folder + "/" + kTarnoWebModuleFile;
  const TarnoWebModule* table = entry();
  if (!table || table->version != kTarnoWebModuleVersion) {
    if (error)
      *error = path + ": version " + std::to_string(table ? table->version : 0) + ", this program needs " +
               std::to_string(kTarnoWebModuleVersion);
    return nullptr;
  }
  return table;
}

namespace {

// The web engine's threads run until the application object goes, which
// it never does here: the static destructors run at a process's end would
// free what they go on using. A process that loaded the engine ends
// without them (its own steps of the end still run).
const TarnoWebModule* loaded(const TarnoWebModule* table) {
  OSEndWithoutStaticTeardown();
  return table;
}

}  // namespace

const TarnoWebModule* QtWebModule() {
  static const TarnoWebModule* const table = [] {
    prepare_engine();
    std::string why;
    const std::string own = OSExecutableFolder();
    if (const TarnoWebModule* t = QtWebModuleLoad(own, &why)) return loaded(t);
    const std::string build = TARNO_WEB_MODULE_DIR;
    if (!build.empty() && build != own) {
      std::string buildWhy;
      if (const TarnoWebModule* t = QtWebModuleLoad(build, &buildWhy)) return loaded(t);
      why += "; " + buildWhy;
    }
    log_line("Web views stay empty: the web engine module did not load (" + why + ")");
    return static_cast<const TarnoWebModule*>(nullptr);
  }();
  return table;
}

// ---- The view ----

struct TarnoWebView::Pending {
  TarnoWebView* view;
  std::function<void(int, int)> found;
  std::function<void(const QString&)> text;
};

TarnoWebView::TarnoWebView(int wn, int tag, QWidget* parent, const TarnoWebModule* engine)
    : QWidget(parent), Wn(wn), tag_(tag), engine_(engine) {
  setObjectName(QStringLiteral("webview_%1").arg(tag));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  static const TarnoWebHost calls = {&TarnoWebView::loadEnded, &TarnoWebView::navigation, &TarnoWebView::newWindow,
                                     &TarnoWebView::console, &TarnoWebView::bridgeCall};
  if (engine_) {
    // The parent crosses as the QWidget it is; the host as this view.
    page_ = engine_->create(static_cast<QWidget*>(this), this, &calls);
    layout->addWidget(static_cast<QWidget*>(page_));
  }
}

TarnoWebView::~TarnoWebView() {
  if (page_) engine_->destroy(page_);
  page_ = nullptr;
  dropServedFile();
}

void TarnoWebView::loadEnded(void* host, int ok) {
  auto* view = static_cast<TarnoWebView*>(host);
  // Once another site's page has come, the bridge stays shut.
  if (view->leaving_) view->bridge_ = view->leaving_ = false;
  // The master window's page that does not load gives way to the banner.
  if (!ok && view->Wn > 0 && view->Wn <= 100)
    if (const WindDesc* d = WindowDesc(view->Wn); d && std::strcmp(d->wclass, "MasterWClass") == 0)
      NoConnectionWebView(view);
  emit view->loadFinished(ok != 0);
}

bool TarnoWebView::ownPage(const std::string& url) const {
  return !servedFile_.empty() &&
         url == QUrl::fromLocalFile(QString::fromStdString(servedFile_)).toEncoded().toStdString();
}

int TarnoWebView::navigation(void* host, const char* url, int link, int main) {
  auto* view = static_cast<TarnoWebView*>(host);
  const std::string address = url ? url : "";
  // Links of mail, letters and the like open in the user's browser.
  if (link && WebLinksOpenOutside(view->Wn)) {
    (void)OpenURL(address.c_str(), 0, nullptr);
    return 0;
  }
  if (main && view->bridge_ && WebAddressWithdrawsBridge(address) && !view->ownPage(address)) {
    // The next page is not the program's: it gets no bridge; a call the
    // page shown still makes is judged by its address.
    view->leaving_ = true;
    view->engine_->setBridge(view->page_, 0);
    log_line("Web view: the bridge is withdrawn for " + address.substr(0, 200));
  }
  return 1;
}

void TarnoWebView::newWindow(void*, const char* url) { (void)OpenURL(url ? url : "", 0, nullptr); }

void TarnoWebView::console(void*, int level, const char* utf8) {
  LogCText((std::string("Web page: ") + (utf8 ? utf8 : "")).c_str(), level >= 2 ? kVerbSilent : kVerbVerbose,
           nullptr);
}

void TarnoWebView::bridgeCall(void* host, const char* page, const char* routine, const char* argument,
                              size_t length) {
  auto* view = static_cast<TarnoWebView*>(host);
  const std::string address = page ? page : "";
  const std::string name = routine ? routine : "";
  if (!view->bridge_ || (WebAddressWithdrawsBridge(address) && !view->ownPage(address))) {
    log_line("Web view: a call of " + name.substr(0, 255) + " from " + address.substr(0, 200) +
             " was refused (not the program's page)");
    return;
  }
  (void)WebBridgeCall(view->Wn, name, std::string(argument ? argument : "", length));
}

TarnoWebView::Pending* TarnoWebView::pending(std::function<void(int, int)> found,
                                             std::function<void(const QString&)> text) {
  pending_.push_back(std::make_unique<Pending>(Pending{this, std::move(found), std::move(text)}));
  return pending_.back().get();
}

void TarnoWebView::forget(Pending* p) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it)
    if (it->get() == p) {
      pending_.erase(it);
      return;
    }
}

void TarnoWebView::found(void* ctx, int active, int count) {
  auto* p = static_cast<Pending*>(ctx);
  TarnoWebView* view = p->view;
  const std::function<void(int, int)> done = std::move(p->found);
  view->forget(p);
  emit view->searchFinished(active, count);
  if (done) done(active, count);
}

void TarnoWebView::gotText(void* ctx, const char* utf8, size_t length) {
  auto* p = static_cast<Pending*>(ctx);
  const std::function<void(const QString&)> done = std::move(p->text);
  p->view->forget(p);
  if (done) done(QString::fromUtf8(utf8, qsizetype(length)));
}

void TarnoWebView::dropServedFile() {
  if (servedFile_.empty()) return;
  unlink(servedFile_.c_str());
  served_files().erase(servedFile_);
  servedFile_.clear();
}

void TarnoWebView::loadAddress(const std::string& address) {
  const QUrl url = QUrl(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::TolerantMode);
  address_ = url.toEncoded();
  bridge_ = leaving_ = false;
  if (page_) {
    engine_->setBridge(page_, 0);
    engine_->loadAddress(page_, address_.constData());
  }
}

void TarnoWebView::loadHTMLString(const std::string& text, bool bridge) {
  if (!page_) return;
  // The file of the page shown before goes once the new one is asked for
  // (the engine has read it by then).
  dropServedFile();
  bridge_ = bridge;
  leaving_ = false;
  engine_->setBridge(page_, bridge ? 1 : 0);
  const std::string html = InlineCidPictures(Wn, text);
  // A page that loads the program's resource files (the charting library
  // of a chart page, the scripts and style sheet of a report page) is
  // shown from a file: a page of no address may not load local files.
  if (html.size() * 3 < kDataAddressLimit && !loads_local_files(html)) {
    engine_->loadHtml(page_, html.data(), html.size());
    return;
  }
  servedFile_ = write_served_file(html);
  if (servedFile_.empty()) {
    emit loadFinished(false);
    return;
  }
  engine_->loadAddress(page_, QUrl::fromLocalFile(QString::fromStdString(servedFile_)).toEncoded().constData());
}

void TarnoWebView::runScript(const std::string& script) {
  if (page_) engine_->runScript(page_, script.c_str());
}

void TarnoWebView::evaluate(const std::string& script, std::function<void(const QString& result)> done) {
  if (!page_) {
    if (done) done(QString());
    return;
  }
  engine_->evaluate(page_, script.c_str(), pending(nullptr, std::move(done)), &TarnoWebView::gotText);
}

void TarnoWebView::setZoom(double factor) {
  if (page_) engine_->setZoom(page_, factor);
}

void TarnoWebView::searchFor(const QString& text, std::function<void(int active, int count)> done) {
  if (text.isEmpty() || !page_) {
    if (done) done(0, 0);
    return;
  }
  engine_->find(page_, text.toUtf8().constData(), pending(std::move(done), nullptr), &TarnoWebView::found);
}

void TarnoWebView::plainText(std::function<void(const QString& text)> done) {
  if (!page_) {
    if (done) done(QString());
    return;
  }
  engine_->plainText(page_, pending(nullptr, std::move(done)), &TarnoWebView::gotText);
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

namespace {

// The search of a report shown as HTML: its report view's page.
void report_view_search(int wn, const char* text) {
  if (TarnoWebView* view = WindowWebView(wn, k4ReportView)) view->searchFor(QString::fromUtf8(text));
}

}  // namespace

void NoConnectionWebView(TarnoWebView* view) {
  if (!view) return;
  char folder[256] = {0};
  DefaultDatabaseFolder(folder, false);
  const QString banner = QString::fromUtf8(folder) + QStringLiteral("banner.png");
  const QByteArray address = QUrl::fromLocalFile(banner).toEncoded();
  // A banner that does not load either is not asked for again.
  if (QFile::exists(banner) && view->address() != address) view->loadAddress(address.toStdString());
}

namespace {

// The web view of control index n of window wn (null: none there).
TarnoWebView* web_view_at(int wn, int control) {
  if (!WindowOpen(wn) || control < 0) return nullptr;
  acdesc* a = WindowAcd(wn, control);
  if (!a || !a->native) return nullptr;
  auto* view = static_cast<QWidget*>(a->native);
  if (auto* web = dynamic_cast<TarnoWebView*>(view)) return web;
  if (auto* tv = dynamic_cast<TarnoView*>(view)) return dynamic_cast<TarnoWebView*>(tv->inner());
  return nullptr;
}

void web_page_url(int wn, int control, const std::string& url) {
  if (TarnoWebView* view = web_view_at(wn, control)) view->loadAddress(url);
}

void web_page_data(int wn, int control, const std::string& html) {
  TarnoWebView* view = web_view_at(wn, control);
  if (!view) return;
  // The page loads after the current event, as the caller expects.
  QTimer::singleShot(0, view, [p = QPointer<TarnoWebView>(view), html] {
    if (p) p->loadHTMLString(html);
  });
}

void web_javascript(int wn, int control, const std::string& script) {
  if (TarnoWebView* view = web_view_at(wn, control)) view->runScript(script);
}

// ---- HTML views over report rectangles ----

// The handle the core keeps: the view, which its window may delete first.
struct HtmlView {
  QPointer<TarnoWebView> view;
};

QRect html_rect(const OSRectF& frame) {
  return QRect(int(std::floor(frame.x)), int(std::floor(frame.y)), int(std::ceil(frame.width)),
               int(std::ceil(frame.height)));
}

void* html_view_create(int wn, void* parent, const OSRectF& frame, const std::string& html,
                       void (*laidOut)(void* view, double docWidth, double docHeight)) {
  auto* handle = new HtmlView{new TarnoWebView(wn, -1, static_cast<QWidget*>(parent))};
  TarnoWebView* web = handle->view;
  web->setGeometry(html_rect(frame));
  web->show();
  web->raise();
  // Laid out once loaded: the document's size at its own scale (the
  // engine's CSS pixels are points here). Answers for a released view
  // (its deletion waits for the event loop) are dropped: the handle is
  // gone then.
  const QPointer<TarnoWebView> p(web);
  const auto live = [p] { return p && !p->property("tarnoReleased").toBool(); };
  QObject::connect(web, &TarnoWebView::loadFinished, web, [handle, laidOut, p, live](bool ok) {
    if (!live()) return;
    if (!ok) {
      log_line("Report HTML view: the page did not load; it shows what it has");
      laidOut(handle, 0, 0);
      return;
    }
    p->evaluate("document.documentElement.scrollWidth + ' ' + document.documentElement.scrollHeight",
                [handle, laidOut, live](const QString& size) {
                  if (!live()) return;
                  const QStringList parts = size.split(QLatin1Char(' '));
                  const double w = parts.size() == 2 ? parts[0].toDouble() : 0;
                  const double h = parts.size() == 2 ? parts[1].toDouble() : 0;
                  laidOut(handle, w, h);
                });
  });
  web->loadHTMLString(html, false);
  return handle;
}

void* html_view_parent(void* view) {
  const auto* handle = static_cast<HtmlView*>(view);
  return handle->view ? handle->view->parentWidget() : nullptr;
}

void html_view_place(void* view, const OSRectF& frame, double scale) {
  TarnoWebView* web = static_cast<HtmlView*>(view)->view;
  if (!web) return;
  web->setGeometry(html_rect(frame));
  web->setZoom(scale);
  web->show();
  web->raise();
}

void html_view_scroll(void* view, double y) {
  if (TarnoWebView* web = static_cast<HtmlView*>(view)->view)
    web->runScript("window.scrollTo(0, " + std::to_string(y) + ");");
}

void html_view_release(void* view) {
  auto* handle = static_cast<HtmlView*>(view);
  // Deleted once the event loop has it (the release may come while its
  // window paints); hidden at once.
  if (TarnoWebView* web = handle->view) {
    web->setProperty("tarnoReleased", true);
    web->hide();
    web->deleteLater();
  }
  delete handle;
}

}  // namespace

void QtWebInstall() {
  gOSWebShell.pageURL = web_page_url;
  gOSWebShell.pageData = web_page_data;
  gOSWebShell.javascript = web_javascript;
  gOSHtmlViewShell.create = html_view_create;
  gOSHtmlViewShell.parent = html_view_parent;
  gOSHtmlViewShell.place = html_view_place;
  gOSHtmlViewShell.scroll = html_view_scroll;
  gOSHtmlViewShell.release = html_view_release;
  gOSHtmlViewShell.search = report_view_search;
}
