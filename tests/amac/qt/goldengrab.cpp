// Grabs against the golden pictures of the source tree (goldengrab.h).
#include "goldengrab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

double GoldenDifferingShare(const QImage& grab, const QImage& golden, int channel, QImage* difference) {
  if (grab.isNull() || golden.isNull() || grab.size() != golden.size()) {
    if (difference) *difference = grab.isNull() ? QImage() : grab.convertToFormat(QImage::Format_RGB32);
    return 1;
  }
  const QImage a = grab.convertToFormat(QImage::Format_RGB32), b = golden.convertToFormat(QImage::Format_RGB32);
  QImage diff(a.size(), QImage::Format_RGB32);
  long differing = 0;
  for (int y = 0; y < a.height(); y++) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    auto* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
    for (int x = 0; x < a.width(); x++) {
      const bool differs = std::abs(qRed(p[x]) - qRed(q[x])) > channel ||
                           std::abs(qGreen(p[x]) - qGreen(q[x])) > channel ||
                           std::abs(qBlue(p[x]) - qBlue(q[x])) > channel;
      differing += differs;
      // The golden at a quarter of its contrast, differing pixels red.
      const int grey = 192 + qGray(q[x]) / 4;
      d[x] = differs ? qRgb(255, 0, 0) : qRgb(grey, grey, grey);
    }
  }
  if (difference) *difference = diff;
  return double(differing) / (double(a.width()) * a.height());
}

GoldenLook::GoldenLook()
    : style_(QApplication::style()->name()),
      palette_(QApplication::palette()),
      font_(QApplication::font()),
      flashTime_(QApplication::cursorFlashTime()) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(QApplication::style()->standardPalette());
  // A font of the packages the machine installs (scripts/packages.txt),
  // by pixels so that no screen resolution enters; glyph outlines
  // unhinted and antialiased in grey, as every rasteriser can.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
  QApplication::setFont(font);
  // A caret shown steadily, not blinking with the clock.
  QApplication::setCursorFlashTime(0);
}

GoldenLook::~GoldenLook() {
  QApplication::setStyle(QStyleFactory::create(style_));
  QApplication::setPalette(palette_);
  QApplication::setFont(font_);
  QApplication::setCursorFlashTime(flashTime_);
}

QImage GoldenGrab(QWidget* widget, QSize size) {
  if (!widget) return QImage();
  if (size.isValid() && widget->size() != size) widget->resize(size);
  QApplication::processEvents();
  // Painted into an image of our own rather than QWidget::grab's pixmap,
  // which takes the screen's pixel ratio.
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(1);
  image.fill(Qt::white);
  widget->render(&image);
  return image.convertToFormat(QImage::Format_RGB32);
}

namespace {

std::string GoldenOutFolder() {
  // Beside the program the tests run (the build folder), never the
  // source tree: a developer copies a checked grab over the golden.
  return (std::filesystem::path(TARNO_BINARY).parent_path() / "golden-grabs").string();
}

std::string GoldenSourcePath(const std::string& name) {
  return std::string(TARNO_SOURCE_DIR) + "/tests/amac/qt/golden/" + name + ".png";
}

}  // namespace

std::string GoldenGrabPath(const std::string& name) { return GoldenOutFolder() + "/" + name + ".png"; }

std::string GoldenDifferencePath(const std::string& name) { return GoldenOutFolder() + "/" + name + ".diff.png"; }

testing::AssertionResult MatchesGolden(const QImage& grab, const std::string& name, GoldenTolerance tolerance,
                                       const std::string& written) {
  if (grab.isNull()) return testing::AssertionFailure() << name << ": nothing was grabbed";
  if (grab.devicePixelRatio() != 1)
    return testing::AssertionFailure() << name << ": the grab's pixel ratio is " << grab.devicePixelRatio();
  const std::string source = GoldenSourcePath(name);
  const QImage golden(QString::fromStdString(source));
  QImage difference;
  const double share = GoldenDifferingShare(grab, golden, tolerance.channel, &difference);
  if (!golden.isNull() && share <= tolerance.share) return testing::AssertionSuccess();
  std::error_code ignored;
  std::filesystem::create_directories(GoldenOutFolder(), ignored);
  const std::string out = written.empty() ? name : written;
  const std::string grabPath = GoldenGrabPath(out), diffPath = GoldenDifferencePath(out);
  const bool saved = grab.save(QString::fromStdString(grabPath)) &&
                       (difference.isNull() || difference.save(QString::fromStdString(diffPath)));
  testing::AssertionResult failed = testing::AssertionFailure();
  if (golden.isNull())
    failed << name << ": no golden picture " << source;
  else if (golden.size() != grab.size())
    failed << name << ": the grab is " << grab.width() << "x" << grab.height() << ", the golden " << golden.width()
           << "x" << golden.height();
  else
    failed << name << ": " << share * 100 << " % of the pixels differ (at most " << tolerance.share * 100
           << " %)";
  if (!saved) return failed << "; the grab could not be written to " << grabPath;
  return failed << "; the grab is " << grabPath << ", the difference " << diffPath;
}

testing::AssertionResult MatchesGolden(QWidget* widget, const std::string& name, QSize size,
                                       GoldenTolerance tolerance) {
  return MatchesGolden(GoldenGrab(widget, size), name, tolerance);
}
