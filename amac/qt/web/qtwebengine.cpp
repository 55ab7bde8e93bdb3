// The web engine module (tarno_web.so): web views on Qt WebEngine behind
// the table of amac/qt/qtwebmodule.h. Built apart from the program and
// linked to the engine; it uses nothing of the program but the host's
// calls it is handed.
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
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

class ModuleView : public QWebEngineView {
 public:
  ModuleView(QWidget* parent, void* host, const TarnoWebHost* calls) : QWebEngineView(parent) {
    QObject::connect(this, &QWebEngineView::loadFinished, this,
                     [host, calls](bool ok) { calls->loadFinished(host, ok ? 1 : 0); });
  }
  // False from destroy on: the engine's answers still pending (which it
  // may give while the view is deleted) go unanswered.
  bool live = true;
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

constexpr TarnoWebModule kModule = {kTarnoWebModuleVersion, create, destroy, load_address, load_html, find, plain_text};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TarnoWebModule* tarno_web_module(void) { return &kModule; }
