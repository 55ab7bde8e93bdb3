// The drawing back end on Qt: the primitives of osdraw, ostext, osimages
// and osg1 paint with the QPainter of the drawing context open for a view.
// A view's paintEvent opens one around its painting; an offscreen QImage
// opens one the same way (one set of primitives, no second back end).
// Drawing into a view with no open context paints nothing and marks the
// view for update. Only amac/qt/ and the desktop tests include this
// header.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>

#include <string>

#include "platform/osdraw.h"
#include "platform/ostext.h"

class QPainter;
class QPainterPath;
class QPointF;
class QRectF;
class QSize;
class QWidget;

// Opens the drawing context of a view with the painter (which paints the
// view itself, or an image of the view's size) for its lifetime. Contexts
// nest; the innermost one is drawn into. A child of the view draws into it
// at its place within the view.
class QtDrawContext {
 public:
  QtDrawContext(QWidget* view, QPainter* painter);
  ~QtDrawContext();
  QtDrawContext(const QtDrawContext&) = delete;
  QtDrawContext& operator=(const QtDrawContext&) = delete;
};

// The Qt colour of an OSColor; the pattern colours without the clear
// case (110 is opaque black here; GUIMakeColor of qtwindow.h makes it
// clear); an M4Rgb's colour (components / 256).
QColor QtColor(const OSColor& c);
QColor pattern2nscolor(int pattern);
QColor m4rgb2nscolor(const M4Rgb& rgb);
// The same in single precision (the device colour the caller keeps).
QColor m4rgb2cgcolor(const M4Rgb& rgb);

// The installed font for the program's font: "Times", "Times-Roman" and
// "Times-Bold" are Liberation Serif, "Helvetica" Liberation Sans,
// "Monaco" DejaVu Sans Mono; the system font is the application's font;
// other names are asked of fontconfig as they are. One point is one pixel.
QFont QtFontOf(const OSFont& font);

// The image behind an OSImage of osimages.h (null none).
const QImage* QtImageOf(void* image);

// The image the last offscreen G1 bracket made (tests).
QImage QtLastG1Offscreen();

// A new image of the size with the text drawn at the point (its
// baseline's left end, y down) in the bold small system font.
QImage ImageWithText(const std::string& text, QSize size, QPointF point, const QColor& colour);
// A copy of the image; with a colour, every visible pixel takes it and
// transparent pixels stay transparent.
QImage ImageTintedWithColor(const QImage& image, const QColor* colour);
// A path with two rounded corners of radius r: at y when originSide is
// set, at y + h otherwise (the path is not closed).
QPainterPath CocoaHalfRoundRect(const QRectF& r, double radius, bool originSide);

// Registers the back ends (the window shell's start-up calls it).
void QtDrawInstall();
// Whether a paint of the core's views is under way (a draw context open).
bool QtDrawing();
