// The script-source editor of a QSLEditorWClass window: the file loaded
// into the window's text view and coloured by the QSL compiler run in its
// colouring mode; script routine names offered to complete a word. Only
// amac/qt/ and the desktop tests include this header.
#pragma once

#include <QImage>
#include <QPointF>

#include <QColor>
#include <QFont>
#include <QPlainTextEdit>
#include <QWidget>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Loads the window's source file (the path in its subset) into the editor
// and colours it: keywords and built-ins, strings, comments, unknown
// characters by the compiler's patterns; lines with an error underlined in
// red, with a warning in yellow. A file that cannot be read gives an empty
// editor and no colouring.
void ReloadQSLSource(int wn, QPlainTextEdit* textView);
// The script routine names that begin with the typed word (compared upper
// case), in the routine table's order.
std::vector<std::string> textViewCompletions(const std::string& partialWord);

// One breakpoint marker of the ruler: the 1-based line it stands on.
// Markers are only shown; nothing in the program reads them.
struct TarnoLineNumberMarker {
  uint32_t lineNumber = 0;
  // Its picture (the ruler's shared one) and the point of the picture that
  // lies on the line's middle.
  QImage image;
  QPointF imageOrigin;
  // Called when a click takes the marker away.
  void removeBreakpoint() {}
};

// The line-number ruler left of a plain-text editor: the number of every
// line (the empty last line of a text ending with a line break too),
// right-aligned 5 points from its right edge; as wide as the widest
// number needs, never below 22 points.
class TarnoLineNumberView : public QWidget {
 public:
  explicit TarnoLineNumberView(QPlainTextEdit* client);
  // The not-found answer of lineNumberForLocation.
  static constexpr int64_t kNotFound = INT64_MAX;
  QPlainTextEdit* clientView() const { return client_; }
  // The start offset of each line, ascending (always holds 0); made when
  // asked for after a change of the text.
  const std::vector<int>& lineIndices();
  void invalidateLineIndices() { lines_.clear(); }
  // The 1-based line at the vertical position y of the ruler.
  int64_t lineNumberForLocation(double y);
  // The 0-based line holding the character offset.
  int lineNumberForCharacterIndex(int index);
  // The width the numbers need, and the width the ruler has now.
  double requiredThickness();
  double ruleThickness() const { return thickness_; }
  void setRuleThickness(double t);
  const TarnoLineNumberMarker* markerAtLine(int line) const;
  void addMarker(const TarnoLineNumberMarker& marker);
  void removeMarker(const TarnoLineNumberMarker& marker);
  void setMarkers(const std::vector<TarnoLineNumberMarker>& markers);
  QFont font() const { return font_; }
  void setFont(const QFont& font) { font_ = font; }
  QColor textColor() const { return textColor_; }
  void setTextColor(const QColor& c) { textColor_ = c; }
  QColor alternateTextColor() const { return alternateTextColor_; }
  void setAlternateTextColor(const QColor& c) { alternateTextColor_ = c; }
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& c) { backgroundColor_ = c; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void textDidChange();
  std::map<int, TarnoLineNumberMarker> linesToMarkers;

 private:
  void calculateLines();
  QPlainTextEdit* client_;
  std::vector<int> lines_;
  double thickness_ = 22;
  bool thicknessPending_ = false;
  QFont font_;
  QColor textColor_ = QColor::fromRgbF(0.42f, 0.42f, 0.42f);
  QColor alternateTextColor_ = Qt::white;
  QColor backgroundColor_;  // invalid: no background, no separator
};

// The ruler whose clicks set and take away breakpoint markers (a blue tag
// as wide as the ruler, its number in white).
class TarnoMarkerLineNumberView : public TarnoLineNumberView {
 public:
  using TarnoLineNumberView::TarnoLineNumberView;
  // Adds a marker at the 1-based line.
  void addMarkerAt(int line);
  // The picture all markers share, made at the first call: a blue tag
  // pointing right.
  const QImage& markerImageWithSize(QSizeF size);
  void drawMarkerImageIntoRep(QImage& rep) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QImage markerImage;
};

// The ruler of the script editor, made once per editor.
TarnoMarkerLineNumberView* AttachLineNumberRuler(QPlainTextEdit* editor);
// Fills the script editor's save hooks (platform/osqsledit.h).
void QtQslEditorInstall();
