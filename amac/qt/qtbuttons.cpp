#include "amac/qt/qtbuttons.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "amac/qt/qtwindow.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "values/m4datenames.h"

QString ButtonTitle(const char* label) {
  QString title = QString::fromUtf8(label ? label : "");
  title.replace(QStringLiteral("<BR>"), QStringLiteral("\n"));
  return title;
}

namespace {

// Nothing is drawn into a window that is closing.
bool window_closing(const QWidget* w) {
  const auto* window = dynamic_cast<const TarnoWindow*>(w->window());
  return window && window->Closing;
}

QColor light_text() { return QColor(248, 253, 255); }

}  // namespace

// ---- Glossy coloured button ----

TarnoColorButtonCell::TarnoColorButtonCell(int wn, int tag, int styleCode, QWidget* parent)
    : QPushButton(parent), Wn(wn), Tag(tag), StyleCode(styleCode) {
  // A coloured button draws its own face; without a colour the toolkit's
  // button shows, frame and all.
  setFlat(styleCode != -1);
}

QColor TarnoColorButtonCell::fillColour() const {
  if (StyleCode == -1) return QColor();
  const int c = (StyleCode == 1001 || StyleCode == -1001) ? 9 : StyleCode;
  M4Rgb fill{}, second{}, outline{};
  SetTimeColors(c, &fill, &second, &outline);
  auto channel = [](int32_t v) { return std::clamp(v * 256.0 / 65535.0, 0.0, 1.0); };
  QColor base = QColor::fromRgbF(float(channel(fill.red)), float(channel(fill.green)), float(channel(fill.blue)));
  float h, s, v, a;
  base.getHsvF(&h, &s, &v, &a);
  const acdesc* slot = WindowAcd(Wn, Tag);
  const Cdesc* cd = slot ? GetCdescp(short(Wn), short(Tag)) : nullptr;
  const bool radioOn = cd && cd->kind == k4RadioButton && GetRadioButtonState(Wn, Tag);
  s *= 0.8f;
  if (!(isDown() || radioOn)) v *= 0.8f;
  return QColor::fromHsvF(h < 0 ? 0 : h, s, v, a);
}

void TarnoColorButtonCell::paintEvent(QPaintEvent* event) {
  if (window_closing(this)) return;
  if (StyleCode == -1) {
    QPushButton::paintEvent(event);
    return;
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
  const QColor fill = fillColour();
  // The gloss: light at the top, the colour below.
  QLinearGradient gloss(r.topLeft(), r.bottomLeft());
  gloss.setColorAt(0, fill.lighter(150));
  gloss.setColorAt(0.5, fill.lighter(115));
  gloss.setColorAt(0.51, fill);
  gloss.setColorAt(1, fill.darker(110));
  QPainterPath path;
  path.addRoundedRect(r, 5.5, 5.5);
  p.fillPath(path, gloss);
  float h, s, v, a;
  fill.getHsvF(&h, &s, &v, &a);
  p.setPen(QPen(QColor::fromHsvF(h < 0 ? 0 : h, s, v * 0.8f, a), 1.5));
  p.drawPath(path);
  if (hasFocus()) {
    p.setPen(QPen(palette().highlight().color(), 2.5));
    p.drawRoundedRect(r, 5.5, 5.5);
  }
  p.setPen(StyleCode == 0 ? GUIMakeColor(1) : palette().buttonText().color());
  p.drawText(r, Qt::AlignCenter, text());
}

// ---- Picture button ----

TarnoPictureButtonCell::TarnoPictureButtonCell(int wn, int tag, QWidget* parent)
    : QPushButton(parent), Wn(wn), Tag(tag) {
  setFlat(true);
  setAttribute(Qt::WA_Hover);
}

const QImage* TarnoPictureButtonCell::shownImage() const {
  if (isDown() && iconPressed) return iconPressed;
  if (mouseWithin && iconOver) return iconOver;
  return iconNorm;
}

void TarnoPictureButtonCell::paintEvent(QPaintEvent*) {
  if (window_closing(this)) return;
  QPainter p(this);
  // The border shows only while the pointer is inside.
  if (mouseWithin) {
    p.setPen(palette().mid().color());
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  if (const QImage* image = shownImage(); image && image->width() > 0)
    for (int x = 0; x < width(); x += image->width()) p.drawImage(QPointF(x, 0), *image);
  p.setPen(palette().buttonText().color());
  p.drawText(rect(), Qt::AlignCenter, text());
}

void TarnoPictureButtonCell::enterEvent(QEnterEvent* event) {
  mouseWithin = true;
  update();
  QPushButton::enterEvent(event);
}

void TarnoPictureButtonCell::leaveEvent(QEvent* event) {
  mouseWithin = false;
  update();
  QPushButton::leaveEvent(event);
}

// ---- Berlin style ----

void DrawBerlinButtonBezel(QPainter& p, const QRectF& frame, bool focused) {
  p.save();
  const QRectF r = frame.adjusted(0, -1, 0, 0);
  const QRectF outer = r.adjusted(0.5, 1.5, -0.5, -1.5);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline;
  outline.addRoundedRect(outer, 3.4, 3.4);
  p.fillPath(outline, Qt::black);
  const QRectF inner = outer.adjusted(0.5, 0.5, -0.5, -0.5);
  const double band = r.height() / 3;
  QLinearGradient upper(inner.topLeft(), inner.topLeft() + QPointF(0, band));
  upper.setColorAt(0, QColor(98, 106, 136));
  upper.setColorAt(1, QColor(47, 53, 67));
  QPainterPath top;
  top.addRoundedRect(QRectF(inner.x(), inner.y(), inner.width(), band), 3.4, 3.4);
  p.fillPath(top, upper);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRectF(inner.x(), inner.y() + 1 + band, inner.width(), 5), Qt::black);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF lowerRect(inner.x(), r.y() + r.height() - (1 + band), inner.width(), band - 1);
  QLinearGradient lower(lowerRect.topLeft(), lowerRect.bottomLeft());
  lower.setColorAt(0, QColor(18, 18, 22));
  lower.setColorAt(1, QColor(60, 71, 111));
  QPainterPath bottom;
  bottom.addRoundedRect(lowerRect, 3.4, 3.4);
  p.fillPath(bottom, lower);
  if (focused) {
    QColor ring = QColor(110, 160, 230);
    ring.setAlphaF(0.5f);
    p.fillRect(r.adjusted(1, 1, -1, -1), ring);
  }
  p.restore();
}

void DrawBerlinButtonText(QPainter& p, const QRectF& frame, const QString& text, bool highlighted, double xOffset) {
  p.save();
  p.setPen(light_text());
  const double h = p.fontMetrics().height();
  QRectF r(frame.x() + xOffset, frame.y() + (frame.height() - h) / 2 - 1, frame.width(), h);
  if (highlighted) r.translate(1, 1);
  p.drawText(r, Qt::AlignCenter, text);
  p.restore();
}

TarnoBerlinButton::TarnoBerlinButton(int wn, int tag, QWidget* parent) : QPushButton(parent), Wn(wn), Tag(tag) {}

void TarnoBerlinButton::paintEvent(QPaintEvent*) {
  if (window_closing(this)) return;
  QPainter p(this);
  DrawBerlinButtonBezel(p, rect(), hasFocus());
  if (!icon().isNull()) {
    const QPoint at = isDown() ? QPoint(8, 4) : QPoint(7, 3);
    p.drawPixmap(QRect(at, QSize(16, 16)), icon().pixmap(16, 16));
  }
  DrawBerlinButtonText(p, rect(), text(), isDown(), 0);
}

TarnoBerlinPopUpButton::TarnoBerlinPopUpButton(int wn, int tag, QWidget* parent)
    : QComboBox(parent), Wn(wn), Tag(tag) {}

void TarnoBerlinPopUpButton::paintEvent(QPaintEvent*) {
  if (window_closing(this)) return;
  QPainter p(this);
  const QRectF r = rect();
  DrawBerlinButtonBezel(p, r, hasFocus());
  const double h = p.fontMetrics().height();
  p.setPen(light_text());
  p.drawText(QRectF(r.x() - 4, r.y() + (r.height() - h) / 2 - 1, r.width(), h), Qt::AlignCenter, currentText());
  // The up and down marks at the right end.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(light_text());
  const double x = r.x() + r.width() - 11, y = r.y() + 5;
  p.drawPolygon(QPolygonF({QPointF(x + 2.5, y), QPointF(x, y + 5), QPointF(x + 5, y + 5)}));
  p.drawPolygon(QPolygonF({QPointF(x + 2.5, y + 12), QPointF(x, y + 7), QPointF(x + 5, y + 7)}));
}
