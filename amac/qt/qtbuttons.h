// The program's own button classes on Qt, each drawing itself: the glossy
// coloured push button, the picture button with its normal, pressed and
// hover images, and the flat dark button and pop-up button of the "Berlin"
// window style (8). The creators of qtfields make them. Only amac/qt/ and
// the desktop tests include this header.
#pragma once

#include <QComboBox>
#include <QImage>
#include <QPushButton>

#include <vector>

class QPainter;

// A button's title with every "<BR>" as a line break.
QString ButtonTitle(const char* label);

// A push button in a colour of the time colours (its style code; 1001 and
// -1001 stand for 9): a gloss from the colour, darker unless pressed or a
// radio button that is on; the title centred. Style code -1 draws the
// toolkit's own button.
class TarnoColorButtonCell : public QPushButton {
 public:
  TarnoColorButtonCell(int wn, int tag, int styleCode, QWidget* parent = nullptr);
  int Wn, Tag, StyleCode;
  // The fill colour the button shows now (invalid for the toolkit's own).
  QColor fillColour() const;
  // Where the title goes: centred vertically by its height at the width.
  QRectF titleRectForBounds(const QRectF& bounds) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A text a control label (kind 77) lays over the picture button before it:
// where, aligned how, in which font and colour.
struct PictureOverlay {
  QRectF rect;
  Qt::Alignment alignment;
  QFont font;
  QColor colour;
  QString text;
};

// A picture button: the pressed image while pressed, else the hover image
// while the pointer is inside, else the normal image, repeated across the
// width; the title centred over it, then the texts of the control labels
// that follow it in the window. The images stay the image cache's.
class TarnoPictureButtonCell : public QPushButton {
 public:
  TarnoPictureButtonCell(int wn, int tag, QWidget* parent = nullptr);
  int Wn, Tag;
  const QImage* iconNorm = nullptr;
  const QImage* iconPressed = nullptr;
  const QImage* iconOver = nullptr;
  bool mouseWithin = false;
  bool highlighted = false;
  // The image drawn now (null none).
  const QImage* shownImage() const;
  // The control labels' texts for the button's frame (in its own
  // coordinates): the labels right after the button, up to the first
  // control of another kind.
  std::vector<PictureOverlay> overlays(const QRectF& frame) const;
  // The image repeated from the frame's left edge across its width.
  void drawImageInCell(QPainter& painter, const QRectF& frame, const QImage& image) const;
  void drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const;
  void highlight(bool flag);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The gloss of a coloured button: a white reflection fading down the upper
// half, the colour turning towards its caustic (a yellow or magenta tint)
// down the lower half, clipped to a rounded rectangle of radius 5.5.
struct TarnoGlossParams {
  float color[4];
  float caustic[4];
  float expCoefficient, expScale, expOffset;
  float initialWhite, finalWhite;
};
TarnoGlossParams GlossParamsFor(const QColor& colour);
// The gloss's colour at t (0 the top edge, 1 the bottom edge).
QColor glossInterpolation(const TarnoGlossParams& params, double t);
void DrawGlossGradient(QPainter& painter, const QColor& colour, const QRectF& rect);

// The dark bezel of the Berlin style, with the focus ring when focused;
// its light title, moved by (1, 1) while pressed.
void DrawBerlinButtonBezel(QPainter& painter, const QRectF& frame, bool focused);
void DrawBerlinButtonText(QPainter& painter, const QRectF& frame, const QString& text, bool highlighted,
                          double xOffset);

// The drawing of the Berlin style's button: the bezel, then the button's
// 16-point image (one point further right and down while pressed) and its
// title.
struct TarnoBerlinButtonCell {
  static void drawBezelWithFrame(QPainter& painter, const QRectF& frame, bool focused);
  static void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, const QString& title, const QPixmap& image,
                                    bool highlighted);
};

// The drawing of the Berlin style's pop-up button: the bezel, the title
// moved 4 to the left, and the up and down marks at the right end.
struct TarnoBerlinPopUpButtonCell {
  static void drawBezelWithFrame(QPainter& painter, const QRectF& frame, bool focused);
  static void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, const QString& title);
  static void drawIndicatorWithFrame(QPainter& painter, const QRectF& frame);
};

class TarnoBerlinButton : public QPushButton {
 public:
  TarnoBerlinButton(int wn, int tag, QWidget* parent = nullptr);
  int Wn, Tag;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TarnoBerlinPopUpButton : public QComboBox {
 public:
  TarnoBerlinPopUpButton(int wn, int tag, QWidget* parent = nullptr);
  int Wn, Tag;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
