// The flip switch: a segmented control drawn from the program's numbered
// images (a base line, a backing per segment, the selected segment's
// mark), the labels centred by its cell. Only amac/qt/ and the desktop
// tests include this header.
#pragma once

#include <QRectF>
#include <QWidget>

#include <string>
#include <vector>

class QPainter;
class TarnoNewFlipSegmentedControl;

// Draws a segment's label centred, in black, in the label font; the frame
// moves down for the control's size (2 points at the regular size, 1 at
// the small one) and loses 2 points of height.
class TarnoNewFlipSegmentedCell {
 public:
  enum ControlSize { Regular, Small, Mini };
  explicit TarnoNewFlipSegmentedCell(TarnoNewFlipSegmentedControl* control) : control_(control) {}
  static QRectF labelFrame(const QRectF& frame, ControlSize size);
  void drawSegment(QPainter& painter, int segment, const QRectF& frame, QWidget* view);

 private:
  TarnoNewFlipSegmentedControl* control_;
};

class TarnoNewFlipSegmentedControl : public QWidget {
 public:
  explicit TarnoNewFlipSegmentedControl(QWidget* parent);
  ~TarnoNewFlipSegmentedControl() override;
  int segmentCount() const { return int(labels_.size()); }
  void setSegmentCount(int count);
  // Segment 0 is the switch's caption; segments 1 and up are its flips.
  void setLabel(const std::string& label, int segment);
  std::string labelForSegment(int segment) const;
  void setWidth(double width, int segment);
  double widthForSegment(int segment) const;
  int selectedSegment() const { return selected_; }
  void setSelectedSegment(int segment);
  TarnoNewFlipSegmentedCell::ControlSize controlSize() const { return size_; }
  void setControlSize(TarnoNewFlipSegmentedCell::ControlSize size) { size_ = size; }
  TarnoNewFlipSegmentedCell* cell() const { return cell_; }
  // One image drawn into a rectangle (top-down coordinates of the view).
  struct Piece {
    int image;
    QRectF rect;
  };
  // The images in drawing order: the segments' backings, the base line,
  // the selected segment's mark; and where each segment's label goes.
  std::vector<Piece> drawPlan() const;
  QRectF labelRect(int segment) const;
  // The segment under a point (-1 none).
  int segmentAt(const QPointF& point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TarnoNewFlipSegmentedCell* cell_;
  std::vector<std::string> labels_;
  std::vector<double> widths_;
  int selected_ = -1;
  TarnoNewFlipSegmentedCell::ControlSize size_ = TarnoNewFlipSegmentedCell::Regular;
};
