// The progress window and the reconnecting window of the pumps
// (amac/ospump.h) as Qt widgets: the pump keeps their state, these show it.
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>

#include "amac/ospump.h"
#include "amac/qt/qtshell.h"

namespace {

// The progress window: its close box forgets it in the pump's state.
class ProgressWindow : public QWidget {
 public:
  explicit ProgressWindow(bool fastMode) {
    setObjectName("progresswindow");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    const int w = fastMode ? 300 : 320, h = fastMode ? 130 : 90;
    setFixedSize(w, h);
    move(fastMode ? 10 : 600, fastMode ? 10 : 600);
    bar = new QProgressBar(this);
    bar->setObjectName("progressbar");
    bar->setTextVisible(false);
    bar->setGeometry(10, fastMode ? 8 : 14, fastMode ? 280 : 300, 21);
    if (fastMode) {
      box = new QCheckBox("Fast mode (will be very slow for other work)", this);
      box->setObjectName("fastmode");
      QFont f = box->font();
      f.setPointSizeF(f.pointSizeF() * 0.85);
      box->setFont(f);
      box->setGeometry(10, h - 43, w - 20, 20);
      QObject::connect(box, &QCheckBox::toggled, [](bool on) { OSToggleFastMode(on); });
    }
  }
  void set(int value, int max) {
    bar->setRange(0, max > 0 ? max : 1);
    bar->setValue(std::max(0, std::min(value, max > 0 ? max : 1)));
    bar->repaint();
  }
  bool closing = false;  // closed by the pump, not by the user

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (!closing) OSProgressWindowClosed();
    event->accept();
  }

 private:
  QProgressBar* bar = nullptr;
  QCheckBox* box = nullptr;
};

ProgressWindow* g_progress = nullptr;
int g_progressTag = 0;
QWidget* g_reconnecting = nullptr;

void close_progress() {
  if (!g_progress) return;
  ProgressWindow* w = g_progress;
  g_progress = nullptr;
  w->closing = true;
  w->close();
  w->deleteLater();
}

void on_progress(const OSProgressWindow* state) {
  if (!state) {
    close_progress();
    return;
  }
  if (g_progress && g_progressTag != state->tag) close_progress();
  if (!g_progress) {
    g_progress = new ProgressWindow(state->tag == -99);
    g_progressTag = state->tag;
    g_progress->show();
    g_progress->raise();
  }
  g_progress->set(state->value, state->max);
}

void on_reconnecting(bool open) {
  if (!open) {
    if (g_reconnecting) {
      g_reconnecting->close();
      g_reconnecting->deleteLater();
      g_reconnecting = nullptr;
    }
    return;
  }
  if (g_reconnecting) return;
  // A borderless dark panel that floats above the windows without taking
  // the keyboard: "Reconnecting" and a running indicator.
  auto* w = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                     Qt::WindowDoesNotAcceptFocus);
  w->setObjectName("reconnectingwindow");
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setAttribute(Qt::WA_TranslucentBackground);
  w->setFixedSize(240, 140);
  auto* panel = new QWidget(w);
  panel->setGeometry(0, 0, 240, 140);
  panel->setStyleSheet("background-color: rgba(0, 0, 0, 204); border-radius: 8px;");
  auto* label = new QLabel("Reconnecting", panel);
  label->setObjectName("reconnectinglabel");
  label->setGeometry(10, 10, 200, 20);
  label->setStyleSheet("color: white; background: transparent; font-size: 14pt;");
  auto* spinner = new QProgressBar(panel);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setGeometry(114, 140 - 65 - 32, 32, 32);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->geometry();
    // Centred across, a little below the middle (its origin 100 above it
    // counted from the bottom).
    w->move(r.width() / 2 - 120, r.height() - (r.height() / 2 + 100) - 140);
  }
  w->show();
  g_reconnecting = w;
}

}  // namespace

void QtShellInstallPumpWindows() { OSSetPumpWindowObserver({on_progress, on_reconnecting}); }

QWidget* QtShellProgressWidget() { return g_progress; }
QWidget* QtShellReconnectingWidget() { return g_reconnecting; }
