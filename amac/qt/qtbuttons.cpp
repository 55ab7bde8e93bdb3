#include "amac/qt/qtbuttons.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "platform/ostext.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtwindow.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "values/m4datenames.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"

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

QRectF TarnoColorButtonCell::titleRectForBounds(const QRectF& bounds) const {
  const QFontMetricsF metrics(font());
  const double h = metrics.boundingRect(bounds, Qt::AlignHCenter | Qt::TextWordWrap, text()).height();
  return QRectF(bounds.x(), bounds.y() - 0.5 + (bounds.height() - h) / 2, bounds.width(), h);
}

void TarnoColorButtonCell::paintEvent(QPaintEvent* event) {
  if (window_closing(this)) return;
  if (StyleCode == -1) {
    QPushButton::paintEvent(event);
    return;
  }
  if (Wn > 100 || !WindowAcd(Wn, Tag) || !GetCdescp(short(Wn), short(Tag))) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
  if (hasFocus()) {
    p.setPen(QPen(palette().highlight().color(), 2.5));
    p.drawRoundedRect(r, 5.5, 5.5);
  }
  const QColor fill = fillColour();
  DrawGlossGradient(p, fill, r);
  float h, s, v, a;
  fill.getHsvF(&h, &s, &v, &a);
  QPainterPath path;
  path.addRoundedRect(r, 5.5, 5.5);
  p.setPen(QPen(QColor::fromHsvF(h < 0 ? 0 : h, s, v * 0.8f, a), 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.setPen(StyleCode == 0 ? GUIMakeColor(1) : palette().buttonText().color());
  p.drawText(titleRectForBounds(r), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
}

// ---- Gloss ----

TarnoGlossParams GlossParamsFor(const QColor& colour) {
  TarnoGlossParams g{};
  const QColor base = colour.toRgb();
  g.color[0] = float(base.redF());
  g.color[1] = float(base.greenF());
  g.color[2] = float(base.blueF());
  g.color[3] = float(base.alphaF());
  // The caustic: the hue drawn towards yellow (magenta for blues and
  // purples), brighter by the same share.
  float hue, sat, val, alpha;
  base.getHsvF(&hue, &sat, &val, &alpha);
  if (hue < 0) hue = 0;
  float targetHue = float(QColor(Qt::yellow).hueF()), targetBright = float(QColor(Qt::yellow).valueF());
  if (sat < 0.001f) {
    hue = targetHue;
    sat = 0.2f;
  } else if (hue > 0.95f) {
    hue -= 1;
  } else if (hue > 0.7f) {
    targetHue = float(QColor(Qt::magenta).hueF());
    targetBright = float(QColor(Qt::magenta).valueF());
  }
  const float k = float((std::cos((hue - targetHue) * 1.4 * M_PI) + 1) * 0.3);
  float causticHue = targetHue * k + hue * (1 - k);
  if (causticHue < 0) causticHue += 1;
  const QColor caustic =
      QColor::fromHsvF(std::clamp(causticHue, 0.0f, 1.0f), sat, std::clamp((1 - k) * val + k * targetBright, 0.0f, 1.0f), g.color[3]).toRgb();
  g.caustic[0] = float(caustic.redF());
  g.caustic[1] = float(caustic.greenF());
  g.caustic[2] = float(caustic.blueF());
  g.caustic[3] = float(caustic.alphaF());
  const float luminance = 0.299f * g.color[0] + 0.587f * g.color[1] + 0.114f * g.color[2];
  g.initialWhite = std::pow(luminance, 0.2f) * 0.6f;
  g.finalWhite = std::pow(luminance, 0.2f) * 0.2f;
  g.expCoefficient = 1.2f;
  g.expOffset = std::exp(-g.expCoefficient);
  g.expScale = float(1.0 / (1.0 - std::exp(-1.2)));
  return g;
}

QColor glossInterpolation(const TarnoGlossParams& g, double t) {
  float out[4];
  if (t < 0.5) {
    const float f = std::exp(float(-2 * t) * g.expCoefficient);
    const float white = (g.finalWhite - g.initialWhite) * (1 - (f - g.expOffset) * g.expScale) + g.initialWhite;
    for (int i = 0; i < 4; i++) out[i] = g.color[i] * (1 - white) + white;
  } else {
    const float f = std::exp(-(1 - float(t - 0.5) * 2) * g.expCoefficient);
    const float k = (f - g.expOffset) * g.expScale;
    for (int i = 0; i < 4; i++) out[i] = g.caustic[i] * k + g.color[i] * (1 - k);
  }
  for (float& c : out) c = std::clamp(c, 0.0f, 1.0f);
  return QColor::fromRgbF(out[0], out[1], out[2], out[3]);
}

void DrawGlossGradient(QPainter& p, const QColor& colour, const QRectF& r) {
  const TarnoGlossParams g = GlossParamsFor(colour);
  QLinearGradient shading(r.topLeft(), r.bottomLeft());
  // The shading sampled; the two halves meet without a blend.
  constexpr int kSteps = 16;
  for (int i = 0; i <= kSteps; i++) {
    const double t = 0.5 * i / kSteps;
    shading.setColorAt(std::min(t, 0.4999), glossInterpolation(g, std::min(t, 0.4999)));
    shading.setColorAt(0.5 + t, glossInterpolation(g, 0.5 + t));
  }
  p.save();
  QPainterPath clip;
  clip.addRoundedRect(r, 5.5, 5.5);
  p.setClipPath(clip, Qt::IntersectClip);
  p.fillRect(r, shading);
  p.restore();
}

// ---- Picture button ----

TarnoPictureButtonCell::TarnoPictureButtonCell(int wn, int tag, QWidget* parent)
    : QPushButton(parent), Wn(wn), Tag(tag) {
  setFlat(true);
  setAttribute(Qt::WA_Hover);
}

const QImage* TarnoPictureButtonCell::shownImage() const {
  if ((highlighted || isDown()) && iconPressed) return iconPressed;
  if (mouseWithin && iconOver) return iconOver;
  return iconNorm;
}

std::vector<PictureOverlay> TarnoPictureButtonCell::overlays(const QRectF& frame) const {
  std::vector<PictureOverlay> out;
  const bool mirrored = WindowIsMirrored(short(Wn));
  // A value outside 0..2 keeps the alignment of the label before it.
  Qt::Alignment align = mirrored ? Qt::AlignRight : Qt::AlignLeft;
  const int count = WdCntControls(short(Wn));
  for (int cn = Tag + 1; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(Wn), short(cn));
    if (!cd || cd->kind != 77) break;
    PictureOverlay o;
    OSFont f;
    const unsigned char* name = fontName(cd);
    const std::string family(reinterpret_cast<const char*>(name + 1), name[0]);
    if (family != "SystemFont") f.family = family;
    f.size = fontSize(cd) > 0 ? fontSize(cd) : OSFontOf(kFontLabel).size;
    f.bold = fontStyle(cd) == 1 || fontStyle(cd) == 3;
    f.italic = fontStyle(cd) == 2 || fontStyle(cd) == 3;
    o.font = QtFontOf(f);
    switch (cd->alignment) {
      case 0: align = mirrored ? Qt::AlignRight : Qt::AlignLeft; break;
      case 1: align = Qt::AlignHCenter; break;
      case 2: align = mirrored ? Qt::AlignLeft : Qt::AlignRight; break;
      default: break;
    }
    o.alignment = align;
    o.colour = GUIMakeColor(textColour(cd));
    const M4Rect& r = cd->rect;
    o.rect = QRectF(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1);
    if (mirrored) {
      // Cut at the frame's right edge; the box starts at the left.
      if (o.rect.x() + o.rect.width() > frame.x() + frame.width())
        o.rect.setWidth(std::max(0.0, frame.x() + frame.width() - o.rect.x()));
      o.rect.moveLeft(0);
    }
    o.text = ButtonTitle(cd->label);
    out.push_back(o);
  }
  return out;
}

void TarnoPictureButtonCell::drawImageInCell(QPainter& p, const QRectF& frame, const QImage& image) const {
  if (image.width() <= 0) return;
  for (double x = frame.x(); x < frame.width(); x += image.width()) p.drawImage(QPointF(x, frame.y()), image);
}

void TarnoPictureButtonCell::drawInteriorWithFrame(QPainter& p, const QRectF& frame) const {
  if (const QImage* image = shownImage()) drawImageInCell(p, frame, *image);
  p.setPen(palette().buttonText().color());
  p.setFont(font());
  p.drawText(frame, Qt::AlignCenter, text());
  for (const PictureOverlay& o : overlays(frame)) {
    p.setFont(o.font);
    p.setPen(o.colour);
    p.drawText(o.rect, int(o.alignment | Qt::AlignTop) | Qt::TextWordWrap, o.text);
  }
}

void TarnoPictureButtonCell::highlight(bool flag) {
  if (highlighted == flag) return;
  highlighted = flag;
  update();
}

void TarnoPictureButtonCell::paintEvent(QPaintEvent*) {
  if (window_closing(this)) return;
  QPainter p(this);
  // The border shows only while the pointer is inside.
  if (mouseWithin) {
    p.setPen(palette().mid().color());
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  drawInteriorWithFrame(p, QRectF(rect()));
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

void TarnoPictureButtonCell::mousePressEvent(QMouseEvent* event) {
  QPushButton::mousePressEvent(event);
  highlight(isDown());
}

void TarnoPictureButtonCell::mouseReleaseEvent(QMouseEvent* event) {
  highlight(false);
  QPushButton::mouseReleaseEvent(event);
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

void TarnoBerlinButtonCell::drawBezelWithFrame(QPainter& p, const QRectF& frame, bool focused) {
  DrawBerlinButtonBezel(p, frame, focused);
}

void TarnoBerlinButtonCell::drawInteriorWithFrame(QPainter& p, const QRectF& frame, const QString& title,
                                                  const QPixmap& image, bool highlighted) {
  if (!image.isNull()) {
    const QPointF at = highlighted ? QPointF(8, 4) : QPointF(7, 3);
    p.drawPixmap(QRectF(at, QSizeF(16, 16)), image, QRectF(image.rect()));
  }
  DrawBerlinButtonText(p, frame, title, highlighted, 0);
}

void TarnoBerlinPopUpButtonCell::drawBezelWithFrame(QPainter& p, const QRectF& frame, bool focused) {
  DrawBerlinButtonBezel(p, frame, focused);
}

void TarnoBerlinPopUpButtonCell::drawInteriorWithFrame(QPainter& p, const QRectF& r, const QString& title) {
  p.save();
  const double h = p.fontMetrics().height();
  p.setPen(light_text());
  p.drawText(QRectF(r.x() - 4, r.y() + (r.height() - h) / 2 - 1, r.width(), h), Qt::AlignCenter, title);
  p.restore();
}

void TarnoBerlinPopUpButtonCell::drawIndicatorWithFrame(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(light_text());
  const double x = r.x() + r.width() - 11, y = r.y() + 5;
  p.drawPolygon(QPolygonF({QPointF(x + 2.5, y), QPointF(x, y + 5), QPointF(x + 5, y + 5)}));
  p.drawPolygon(QPolygonF({QPointF(x + 2.5, y + 12), QPointF(x, y + 7), QPointF(x + 5, y + 7)}));
  p.restore();
}

TarnoBerlinButton::TarnoBerlinButton(int wn, int tag, QWidget* parent) : QPushButton(parent), Wn(wn), Tag(tag) {}

void TarnoBerlinButton::paintEvent(QPaintEvent*) {
  if (window_closing(this)) return;
  QPainter p(this);
  TarnoBerlinButtonCell::drawBezelWithFrame(p, rect(), hasFocus());
  TarnoBerlinButtonCell::drawInteriorWithFrame(p, rect(), text(), icon().isNull() ? QPixmap() : icon().pixmap(16, 16),
                                               isDown());
}

TarnoBerlinPopUpButton::TarnoBerlinPopUpButton(int wn, int tag, QWidget* parent)
    : QComboBox(parent), Wn(wn), Tag(tag) {}

void TarnoBerlinPopUpButton::paintEvent(QPaintEvent*) {
  if (window_closing(this)) return;
  QPainter p(this);
  TarnoBerlinPopUpButtonCell::drawBezelWithFrame(p, rect(), hasFocus());
  TarnoBerlinPopUpButtonCell::drawInteriorWithFrame(p, rect(), currentText());
  TarnoBerlinPopUpButtonCell::drawIndicatorWithFrame(p, rect());
}
