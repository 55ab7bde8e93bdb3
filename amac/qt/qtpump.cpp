// The progress window and the reconnecting window of the pumps
// (platform/ospump.h) as Qt widgets: the pump keeps their state, these show it.
#include <QCheckBox>
#include <QPainter>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>

#include "platform/ospump.h"
#include "platform/ostext.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtshell.h"
#include "amac/qt/qtwindow.h"
#include "base/m4thread.h"
#include "winmgr/w4window.h"

#include <algorithm>
#include <string>

// The progress window's content: the current activity above a line 43
// points from the bottom, the sub-activity in a box at the right, both in
// the bold small system font in colour 2 on pen colour 1.
class TarnoPbWindowView : public QWidget {
 public:
  explicit TarnoPbWindowView(QWidget* parent) : QWidget(parent) { setObjectName("progressview"); }
  // Where the two lines go (the first's box ends where its text ends).
  QRectF activityRect() const { return QRectF(0, 0, width(), std::max(0, height() - 43)); }
  QRectF subActivityRect() const { return QRectF(width() - 150, 17, 140, 102 - 17); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(QtFontOf(OSFontOf(kFontSystemSmallBold)));
    const QColor text = pattern2nscolor(2), pen = pattern2nscolor(1);
    const std::string& activity = OSProgressActivity();
    const std::string& sub = OSProgressSubActivity();
    if (!activity.empty()) {
      const QRectF band = activityRect();
      p.fillRect(band, pen);
      p.setPen(text);
      // Drawn from (12, 43) counted from the bottom: the text ends there.
      const QString line = QString::fromStdString(activity);
      const double h = p.fontMetrics().height();
      p.drawText(QRectF(12, band.bottom() - h, width() - 24, h), Qt::AlignHCenter | Qt::AlignBottom, line);
    }
    if (!sub.empty()) {
      const QRectF box = subActivityRect();
      p.fillRect(box, pen);
      p.setPen(text);
      p.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(sub));
    }
  }
};

namespace {

// The progress window's delegate: a window the user closes is forgotten
// in the pump's state (the pump's own closing is not the user's).
struct ProgressWindowDelegate {
  static void windowWillClose(bool byPump) {
    if (!byPump) OSProgressWindowClosed();
  }
};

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
    view = new TarnoPbWindowView(this);
    view->setGeometry(0, 0, w, h);
    bar = new QProgressBar(this);
    bar->setObjectName("progressbar");
    bar->setTextVisible(false);
    // The bar lies near the bottom: 14 (8) points above it.
    bar->setGeometry(10, h - (fastMode ? 8 : 14) - 21, fastMode ? 280 : 300, 21);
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
    view->update();
  }
  TarnoPbWindowView* view = nullptr;
  bool closing = false;  // closed by the pump, not by the user

 protected:
  void closeEvent(QCloseEvent* event) override {
    ProgressWindowDelegate::windowWillClose(closing);
    event->accept();
  }

 private:
  QProgressBar* bar = nullptr;
  QCheckBox* box = nullptr;
};

ProgressWindow* g_progress = nullptr;
int g_progressTag = 0;
QWidget* g_reconnecting = nullptr;

// The front goes back to the top-level window of the current window.
void give_front_back() {
  int wn = GetThreadgWn();
  for (int guard = 0; guard < 100 && wn >= 1 && wn <= 99; guard++) {
    const int mother = MotherWindow(short(wn));
    if (mother < 1 || mother > 99 || mother == wn) break;
    wn = mother;
  }
  if (TarnoWindow* w = wn >= 1 && wn <= 99 ? NativeWindowOf(wn) : nullptr) {
    w->raise();
    w->activateWindow();
  }
}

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
    g_progress->activateWindow();
    if (state->frontBack) give_front_back();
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
