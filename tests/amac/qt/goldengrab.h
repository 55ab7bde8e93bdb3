// Grabs of widgets compared with pictures kept in the repository
// (tests/amac/qt/golden/NAME.png), pixel by pixel within a tolerance.
//
// A grab is made at pixel ratio 1 under a fixed look (GoldenLook: the
// Fusion style and its palette, DejaVu Sans at a pixel size, no hinting
// and no subpixel antialiasing), so that it depends on the machine as
// little as Qt allows. On a mismatch or a missing golden the grab and a
// difference image are written into the build folder and the check fails
// naming both: a developer looks at the grab and copies it over the
// golden when it is right.
#pragma once

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QSize>
#include <QString>

#include <string>

class QWidget;

// What may differ between a grab and its golden: a channel within
// `channel` of the golden's counts as equal; at most `share` of the
// pixels may differ. Antialiased glyph edges are what moves between
// machines; a control moved by two pixels differs by far more.
struct GoldenTolerance {
  int channel = 40;
  double share = 0.001;
};

// The share of the pixels of grab that differ from golden by more than
// channel in a colour channel (1 when the sizes differ or one is empty).
// difference, when given, gets the golden faded with the differing
// pixels in red.
double GoldenDifferingShare(const QImage& grab, const QImage& golden, int channel, QImage* difference = nullptr);

// Sets the look a grab depends on beyond the widgets themselves, and puts
// the application's style, palette and font back when it goes. Widgets
// made while it lives take its font.
class GoldenLook {
 public:
  GoldenLook();
  ~GoldenLook();
  GoldenLook(const GoldenLook&) = delete;
  GoldenLook& operator=(const GoldenLook&) = delete;

 private:
  QString style_;
  QPalette palette_;
  QFont font_;
  int flashTime_;
};

// The widget painted with its children into an image of pixel ratio 1
// (resized to size first when size is valid).
QImage GoldenGrab(QWidget* widget, QSize size = QSize());

// Where a failed comparison writes the grab of name and its difference
// image (the build folder's golden-grabs/).
std::string GoldenGrabPath(const std::string& name);
std::string GoldenDifferencePath(const std::string& name);

// The grab against golden/NAME.png of the source tree; what a failure
// writes is named written (name when empty).
testing::AssertionResult MatchesGolden(const QImage& grab, const std::string& name,
                                       GoldenTolerance tolerance = GoldenTolerance(),
                                       const std::string& written = std::string());
testing::AssertionResult MatchesGolden(QWidget* widget, const std::string& name, QSize size = QSize(),
                                       GoldenTolerance tolerance = GoldenTolerance());
