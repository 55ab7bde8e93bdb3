// The flip switch drawn from images 5001 to 5009: segment backings 23
// points wide every 22 points after the caption segment, a base line near
// the bottom edge and a mark over the selected segment.
#include "amac/qt/qtflipswitch.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "platform/osimages.h"
#include "amac/qt/qtdraw.h"

namespace {

constexpr double kStep = 22, kBackWidth = 23, kBackHeight = 17, kLabelHeight = 15;

QFont label_font(const QWidget* view) {
  QFont font = view ? view->font() : QFont();
  font.setPointSizeF(std::max(1.0, font.pointSizeF() - 2));
  return font;
}

}  // namespace

QRectF TarnoNewFlipSegmentedCell::labelFrame(const QRectF& frame, ControlSize size) {
  switch (size) {
    case Regular:
      return frame.adjusted(0, 2, 0, 0);
    case Small:
      return frame.adjusted(0, 1, 0, -1);
    default:
      return frame;
  }
}

void TarnoNewFlipSegmentedCell::drawSegment(QPainter& painter, int segment, const QRectF& frame, QWidget* view) {
  painter.save();
  painter.setFont(label_font(view));
  painter.setPen(Qt::black);
  painter.drawText(labelFrame(frame, control_->controlSize()), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromStdString(control_->labelForSegment(segment)));
  painter.restore();
}

TarnoNewFlipSegmentedControl::TarnoNewFlipSegmentedControl(QWidget* parent)
    : QWidget(parent), cell_(new TarnoNewFlipSegmentedCell(this)) {
  setObjectName(QStringLiteral("flipswitch"));
}

TarnoNewFlipSegmentedControl::~TarnoNewFlipSegmentedControl() { delete cell_; }

void TarnoNewFlipSegmentedControl::setSegmentCount(int count) {
  if (count < 0) count = 0;
  labels_.resize(size_t(count));
  widths_.resize(size_t(count), 0);
  if (selected_ >= count) selected_ = -1;
  update();
}

void TarnoNewFlipSegmentedControl::setLabel(const std::string& label, int segment) {
  if (segment < 0 || segment >= segmentCount()) return;
  labels_[size_t(segment)] = label;
  update();
}

std::string TarnoNewFlipSegmentedControl::labelForSegment(int segment) const {
  return segment >= 0 && segment < segmentCount() ? labels_[size_t(segment)] : std::string();
}

void TarnoNewFlipSegmentedControl::setWidth(double width, int segment) {
  if (segment < 0 || segment >= segmentCount()) return;
  widths_[size_t(segment)] = width;
  update();
}

double TarnoNewFlipSegmentedControl::widthForSegment(int segment) const {
  return segment >= 0 && segment < segmentCount() ? widths_[size_t(segment)] : 0;
}

void TarnoNewFlipSegmentedControl::setSelectedSegment(int segment) {
  selected_ = segment >= 0 && segment < segmentCount() ? segment : -1;
  update();
}

std::vector<TarnoNewFlipSegmentedControl::Piece> TarnoNewFlipSegmentedControl::drawPlan() const {
  std::vector<Piece> plan;
  const int n = segmentCount();
  // The backings of segments 1 and up; the selected one's is remembered
  // (none for the caption segment or no selection).
  QRectF mark;
  if (n >= 2) {
    double x = std::trunc(widthForSegment(0) + 1);
    for (int i = 1; i < n; i++, x += kStep) {
      const int image = i == 1 ? 5003 : i == n - 1 ? 5005 : 5004;
      const QRectF back(x, 0, kBackWidth, kBackHeight);
      plan.push_back({image, back});
      if (i == selected_) mark = back;
    }
  }
  // The base line: its two ends and one-point pieces between them.
  const double y = height() - 8;
  plan.push_back({5002, QRectF(0, y, 3, 5)});
  double x = 3;
  for (; x < width() - 3; x++) plan.push_back({5001, QRectF(x, y, 1, 5)});
  plan.push_back({5009, QRectF(x, y, 3, 5)});
  // The selected segment's mark, one point wider on each side and four
  // points higher; nothing is marked while no flip is selected.
  if (!mark.isNull()) {
    mark = QRectF(mark.x() - 1, mark.y(), mark.width() + 2, mark.height() + 4);
    if (selected_ == 1) {
      plan.push_back({5006, mark});
    } else if (selected_ == n - 1) {
      mark.setWidth(mark.width() - 1);
      plan.push_back({5008, mark});
    } else {
      plan.push_back({5007, mark});
    }
  }
  return plan;
}

QRectF TarnoNewFlipSegmentedControl::labelRect(int segment) const {
  if (segment < 1 || segment >= segmentCount()) return QRectF();
  return QRectF(std::trunc(widthForSegment(0) + 1) + kStep * (segment - 1), 0, kBackWidth, kLabelHeight);
}

int TarnoNewFlipSegmentedControl::segmentAt(const QPointF& point) const {
  // The last segment's backing reaches one point past the next step.
  for (int i = segmentCount() - 1; i >= 1; i--)
    if (QRectF(labelRect(i).x(), 0, kBackWidth, kBackHeight).contains(point)) return i;
  return -1;
}

void TarnoNewFlipSegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (const Piece& piece : drawPlan())
    if (const QImage* image = QtImageOf(GetNSImage(int16_t(piece.image), false)))
      painter.drawImage(piece.rect, *image);
  for (int i = 1; i < segmentCount(); i++) cell_->drawSegment(painter, i, labelRect(i), this);
}

void TarnoNewFlipSegmentedControl::mousePressEvent(QMouseEvent* event) {
  const int segment = segmentAt(event->position());
  if (segment >= 1) setSelectedSegment(segment);
}
