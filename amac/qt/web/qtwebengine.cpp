// The web engine module (tarno_web.so): web views on Qt WebEngine behind
// the table of amac/qt/qtwebmodule.h. Built apart from the program and
// linked to the engine; it uses nothing of the program but the host's
// calls it is handed.
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QFile>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QWebChannel>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <unistd.h>

#include <cstdlib>

#include "amac/qt/qtwebmodule.h"

namespace {

// The engine's browser side runs inside this process and starts its
// renderers with Chromium's sandbox, which refuses to start for the
// superuser: a program run as root (a container, a test machine) runs the
// pages without it. Set before the engine starts (at its first view),
// unless the environment already says.
void prepare_engine() {
  static bool done = false;
  if (done) return;
  done = true;
  if (geteuid() == 0 && !getenv("QTWEBENGINE_DISABLE_SANDBOX")) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

class ModuleView;

// The page's object "Korvelheim": its one method hands the call to the
// host, with the address of the page shown (the host decides).
class ModuleBridge : public QObject {
  Q_OBJECT

 public:
  ModuleBridge(QWebEnginePage* page, void* host, const TarnoWebHost* calls)
      : QObject(page), page_(page), host_(host), calls_(calls) {}
  bool live = true;
  Q_INVOKABLE void callQsl(const QString& routine, const QString& argument) {
    if (!live) return;
    const QByteArray name = routine.toUtf8(), arg = argument.toUtf8();
    calls_->bridgeCall(host_, page_->url().toEncoded().constData(), name.constData(), arg.constData(),
                       size_t(arg.size()));
  }

 private:
  QWebEnginePage* page_;
  void* host_;
  const TarnoWebHost* calls_;
};

// A page opened for a new window: its first address goes to the host,
// which opens it elsewhere; the page itself loads nothing and goes.
class ModuleWindowProbe : public QWebEnginePage {
 public:
  ModuleWindowProbe(QObject* parent, void* host, const TarnoWebHost* calls)
      : QWebEnginePage(parent), host_(host), calls_(calls) {}
  bool live = true;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (live) calls_->newWindow(host_, url.toEncoded().constData());
    deleteLater();
    return false;
  }

 private:
  void* host_;
  const TarnoWebHost* calls_;
};

class ModulePage : public QWebEnginePage {
 public:
  ModulePage(QObject* parent, void* host, const TarnoWebHost* calls)
      : QWebEnginePage(parent), host_(host), calls_(calls) {}
  bool live = true;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (!live) return false;
    return calls_->navigation(host_, url.toEncoded().constData(), type == NavigationTypeLinkClicked ? 1 : 0,
                              isMainFrame ? 1 : 0) != 0;
  }
  QWebEnginePage* createWindow(WebWindowType) override {
    if (!live) return nullptr;
    return new ModuleWindowProbe(this, host_, calls_);
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    if (!live) return;
    const QByteArray text = (message + QStringLiteral(" (") + source + QStringLiteral(":") + QString::number(line) +
                             QStringLiteral(")"))
                                .toUtf8();
    calls_->console(host_, int(level), text.constData());
  }

 private:
  void* host_;
  const TarnoWebHost* calls_;
};

// The page side of the bridge: QWebChannel's client and a shim that makes
// Korvelheim.callQsl(...) callable at once (calls made before the channel
// is up wait for it).
QString bridge_script() {
  QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString script = client.open(QIODevice::ReadOnly) ? QString::fromUtf8(client.readAll()) : QString();
  script += QStringLiteral(
      "\n(function(){var q=[],real=null;"
      "window.Korvelheim={callQsl:function(n,a){n=String(n);a=a===undefined?'':String(a);"
      "if(real)real.callQsl(n,a);else q.push([n,a]);}};"
      "if(typeof qt!=='undefined'&&qt.webChannelTransport)new QWebChannel(qt.webChannelTransport,function(ch){"
      "real=ch.objects.Korvelheim;for(var i=0;i<q.length;i++)real.callQsl(q[i][0],q[i][1]);q=[];});})();");
  return script;
}

class ModuleView : public QWebEngineView {
 public:
  ModuleView(QWidget* parent, void* host, const TarnoWebHost* calls) : QWebEngineView(parent), host_(host), calls_(calls) {
    page_ = new ModulePage(this, host, calls);
    setPage(page_);
    QObject::connect(this, &QWebEngineView::loadFinished, this,
                     [host, calls](bool ok) { calls->loadFinished(host, ok ? 1 : 0); });
  }
  // False from destroy on: the engine's answers still pending (which it
  // may give while the view is deleted) go unanswered.
  bool live = true;
  ModulePage* page_;
  ModuleBridge* bridge = nullptr;

  void setBridge(bool on) {
    if (on == (bridge != nullptr)) return;
    if (on) {
      bridge = new ModuleBridge(page_, host_, calls_);
      auto* channel = new QWebChannel(bridge);
      channel->registerObject(QStringLiteral("Korvelheim"), bridge);
      page_->setWebChannel(channel);
      QWebEngineScript script;
      script.setName(QStringLiteral("korvelheim"));
      script.setInjectionPoint(QWebEngineScript::DocumentCreation);
      script.setWorldId(QWebEngineScript::MainWorld);
      script.setRunsOnSubFrames(false);
      script.setSourceCode(bridge_script());
      page_->scripts().insert(script);
      return;
    }
    // Pages loaded from now on get no shim; a call still on its way is
    // the host's to judge by the page's address.
    for (const QWebEngineScript& s : page_->scripts().find(QStringLiteral("korvelheim"))) page_->scripts().remove(s);
  }

 private:
  void* host_;
  const TarnoWebHost* calls_;
};

// Whether an answer of the engine for the view may still reach the host.
bool answers(const QPointer<ModuleView>& view) { return view && view->live; }

ModuleView* view_of(void* view) { return static_cast<ModuleView*>(static_cast<QWidget*>(view)); }

void* create(void* parent, void* host, const TarnoWebHost* calls) {
  prepare_engine();
  QWidget* view = new ModuleView(static_cast<QWidget*>(parent), host, calls);
  return view;
}

void destroy(void* view) {
  ModuleView* v = view_of(view);
  // Nothing reaches the host once it lets the view go.
  v->live = false;
  v->page_->live = false;
  if (v->bridge) v->bridge->live = false;
  QObject::disconnect(v, &QWebEngineView::loadFinished, nullptr, nullptr);
  delete v;
}

void load_address(void* view, const char* encoded) { view_of(view)->load(QUrl::fromEncoded(QByteArray(encoded))); }

void load_html(void* view, const char* utf8, size_t length) {
  view_of(view)->setHtml(QString::fromUtf8(utf8, qsizetype(length)));
}

void find(void* view, const char* utf8, void* ctx, TarnoWebFound found) {
  // The engine searches without regard to case unless told, goes on from
  // the match it shows when the text is the one searched last, and wraps;
  ModuleView* v = view_of(view);
  v->page()->findText(QString::fromUtf8(utf8), {},
                      [ctx, found, p = QPointer<ModuleView>(v)](const QWebEngineFindTextResult& result) {
                        if (answers(p)) found(ctx, result.activeMatch(), result.numberOfMatches());
                      });
}

void plain_text(void* view, void* ctx, TarnoWebText text) {
  ModuleView* v = view_of(view);
  v->page()->toPlainText([ctx, text, p = QPointer<ModuleView>(v)](const QString& t) {
    if (!answers(p)) return;
    const QByteArray bytes = t.toUtf8();
    text(ctx, bytes.constData(), size_t(bytes.size()));
  });
}

void run_script(void* view, const char* utf8) { view_of(view)->page()->runJavaScript(QString::fromUtf8(utf8)); }

void set_bridge(void* view, int on) { view_of(view)->setBridge(on != 0); }

void print_to_pdf(void* view, const char* path, double width, double height, void* ctx, TarnoWebPrinted done) {
  ModuleView* v = view_of(view);
  const QPageLayout layout(QPageSize(QSizeF(width, height), QPageSize::Point), QPageLayout::Portrait,
                           QMarginsF(0, 0, 0, 0), QPageLayout::Point);
  auto* c = new QMetaObject::Connection;
  *c = QObject::connect(v->page(), &QWebEnginePage::pdfPrintingFinished, v,
                        [ctx, done, c, p = QPointer<ModuleView>(v)](const QString&, bool ok) {
                          QObject::disconnect(*c);
                          delete c;
                          if (answers(p)) done(ctx, ok ? 1 : 0);
                        });
  v->page()->printToPdf(QString::fromUtf8(path), layout);
}

void evaluate(void* view, const char* utf8, void* ctx, TarnoWebText text) {
  ModuleView* v = view_of(view);
  v->page()->runJavaScript(QString::fromUtf8(utf8), [ctx, text, p = QPointer<ModuleView>(v)](const QVariant& result) {
    if (!answers(p)) return;
    const QByteArray bytes = result.toString().toUtf8();
    text(ctx, bytes.constData(), size_t(bytes.size()));
  });
}

void set_zoom(void* view, double factor) { view_of(view)->setZoomFactor(factor); }

constexpr TarnoWebModule kModule = {kTarnoWebModuleVersion, create,     destroy,    load_address, load_html,
                                    find,                   plain_text, run_script, set_bridge,   print_to_pdf,
                                    evaluate,               set_zoom};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TarnoWebModule* tarno_web_module(void) { return &kModule; }

#include "qtwebengine.moc"
