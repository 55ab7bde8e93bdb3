// The script editor: the source file in a plain-text editor, coloured by
// running the compiler over it in colouring mode (the compiler reports
// each token's pattern and the lines of its errors and warnings, recorded
// by platform/oshighlight), and completion of routine names.
#include "amac/qt/qtqsleditor.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/oshighlight.h"
#include "platform/osqsledit.h"
#include "amac/qt/qtwindow.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "compiler/q4comp.h"
#include "vm/q4hash.h"
#include "compiler/q4stmt.h"
#include "compiler/q4unit.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "winmgr/w4defs.h"
#include "vm/m4exec.h"
#include "winmgr/w4window.h"

namespace {

// The compiler's colouring run over the text on this thread's contexts;
// the code it makes is dropped and the emit position given back.
void colouring_compile(const std::string& text) {
  glCompType* comp = GetThreadComp();
  glExecType* exec = GetThreadExec();
  if (!comp || !exec || !HaveIceArea()) return;
  int32_t savedPc = 0;
  StartCompiler(&savedPc, text.data(), int(text.size()), exec, comp);
  m4LangState saved{};
  char savedCode[16];
  SetCompilerLangState(&saved, savedCode);
  comp->colouring = true;
  Co_comp(nullptr, exec, comp);
  comp->colouring = false;
  RestoreCompilerLangState(&saved, savedCode);
  exec->pc = savedPc;
}

// The UTF-16 position of each byte offset of the UTF-8 text.
std::vector<int> utf16_positions(const std::string& text) {
  std::vector<int> at(text.size() + 1, 0);
  int units = 0;
  for (size_t i = 0; i < text.size(); i++) {
    at[i] = units;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  at[text.size()] = units;
  return at;
}

void apply(QTextDocument* document, const std::vector<int>& at, const OSHighlightCall& call) {
  const int size = int(at.size()) - 1;
  const int start = std::clamp(call.start, 0, size), end = std::clamp(call.start + call.length, start, size);
  if (end <= start) return;
  QTextCharFormat format;
  if (call.kind == 1 && (call.pattern == 159 || call.pattern == 203)) {
    format.setUnderlineStyle(QTextCharFormat::DotLine);
    format.setUnderlineColor(call.pattern == 159 ? Qt::red : Qt::yellow);
  } else if (call.pattern != 0) {
    format.setForeground(GUIMakeColor(call.pattern));
  } else {
    return;
  }
  QTextCursor cursor(document);
  cursor.setPosition(at[size_t(start)]);
  cursor.setPosition(at[size_t(end)], QTextCursor::KeepAnchor);
  cursor.mergeCharFormat(format);
}

}  // namespace

void ReloadQSLSource(int wn, QPlainTextEdit* textView) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !textView) return;
  const std::string path(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
  std::string text;
  bool read = false;
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      read = true;
    }
  }
  // The text replaces the old one with every colour gone.
  textView->setPlainText(QString::fromUtf8(text.data(), qsizetype(text.size())));
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  textView->setFont(font);
  if (!read) return;
  const std::string shown = textView->toPlainText().toStdString();
  OSHighlightClear();
  colouring_compile(shown);
  const std::vector<int> at = utf16_positions(shown);
  for (const OSHighlightCall& call : OSHighlightCalls()) apply(textView->document(), at, call);
  OSHighlightClear();
  textView->document()->setModified(false);
}

std::vector<std::string> textViewCompletions(const std::string& partialWord) {
  std::vector<std::string> names;
  if (partialWord.empty()) return names;
  hstring upper;
  upper.copyc(partialWord.c_str());
  UppercaseStr(upper);
  unsigned char prefix[256];
  const int n = upper.length() > 255 ? 255 : upper.length();
  prefix[0] = uint8_t(n);
  std::memcpy(prefix + 1, upper.data(), size_t(n));
  int bucket = -1, entry = -1;
  unsigned char name[256];
  while (QslPrefixInHash(prefix, &bucket, &entry, name)) names.emplace_back(reinterpret_cast<char*>(name + 1), name[0]);
  return names;
}

// ---- The line-number ruler ----

namespace {

// The editor's viewport margins are the scroll area's to set: reached
// through a member pointer named by a class of our own.
struct RulerViewportMargins : QPlainTextEdit {
  static void set(QPlainTextEdit* editor, int left) {
    using Setter = void (QAbstractScrollArea::*)(int, int, int, int);
    (editor->*static_cast<Setter>(&RulerViewportMargins::setViewportMargins))(left, 0, 0, 0);
  }
};

// The place of the line's first character in the editor's viewport
// (empty when the line is not laid out).
QRectF ruler_line_rect(QPlainTextEdit* editor, int offset) {
  QTextCursor cursor(editor->document());
  cursor.setPosition(std::clamp(offset, 0, editor->document()->characterCount() - 1));
  return QRectF(editor->cursorRect(cursor));
}

}  // namespace

TarnoLineNumberView::TarnoLineNumberView(QPlainTextEdit* client) : QWidget(client), client_(client) {
  setObjectName(QStringLiteral("linenumbers"));
  font_ = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  QObject::connect(client->document(), &QTextDocument::contentsChange, this, [this] { textDidChange(); });
  QObject::connect(client->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
  QObject::connect(client, &QPlainTextEdit::updateRequest, this, [this] { update(); });
  setRuleThickness(requiredThickness());
  show();
}

void TarnoLineNumberView::textDidChange() {
  invalidateLineIndices();
  calculateLines();
  update();
}

void TarnoLineNumberView::calculateLines() {
  lines_.clear();
  // One line per block: an empty text has one, a text ending with a line
  // break an empty last one, which gets its number too.
  for (QTextBlock b = client_->document()->begin(); b.isValid(); b = b.next()) lines_.push_back(b.position());
  if (lines_.empty()) lines_.push_back(0);
  const double needed = requiredThickness();
  // A change of a point or less is not worth a new layout; a bigger one
  // is made after the current event.
  if (std::abs(needed - thickness_) > 1 && !thicknessPending_) {
    thicknessPending_ = true;
    QTimer::singleShot(0, this, [this] {
      thicknessPending_ = false;
      setRuleThickness(requiredThickness());
    });
  }
}

const std::vector<int>& TarnoLineNumberView::lineIndices() {
  if (lines_.empty()) calculateLines();
  return lines_;
}

double TarnoLineNumberView::requiredThickness() {
  const size_t count = lines_.empty() ? size_t(client_->document()->blockCount()) : lines_.size();
  int digits = 1;
  for (size_t n = count; n >= 10; n /= 10) digits++;
  const double width = QFontMetricsF(font_).horizontalAdvance(QString(digits, QLatin1Char('8')));
  return std::ceil(std::max(width + 10, 22.0));
}

void TarnoLineNumberView::setRuleThickness(double t) {
  thickness_ = t;
  RulerViewportMargins::set(client_, int(t));
  const QRect area = client_->contentsRect();
  setGeometry(area.left(), area.top(), int(t), area.height());
  update();
}

int64_t TarnoLineNumberView::lineNumberForLocation(double y) {
  const std::vector<int>& lines = lineIndices();
  for (size_t i = 0; i < lines.size(); i++) {
    const QRectF r = ruler_line_rect(client_, lines[i]);
    if (y >= r.top() && y < r.bottom()) return int64_t(i) + 1;
  }
  return kNotFound;
}

int TarnoLineNumberView::lineNumberForCharacterIndex(int index) {
  const std::vector<int>& lines = lineIndices();
  if (lines.size() < 2) return 0;
  const auto it = std::upper_bound(lines.begin(), lines.end(), index);
  return it == lines.begin() ? 0 : int(it - lines.begin()) - 1;
}

const TarnoLineNumberMarker* TarnoLineNumberView::markerAtLine(int line) const {
  const auto it = linesToMarkers.find(line - 1);
  return it == linesToMarkers.end() ? nullptr : &it->second;
}

void TarnoLineNumberView::addMarker(const TarnoLineNumberMarker& marker) {
  linesToMarkers[int(marker.lineNumber) - 1] = marker;
  update();
}

void TarnoLineNumberView::removeMarker(const TarnoLineNumberMarker& marker) {
  linesToMarkers.erase(int(marker.lineNumber) - 1);
  update();
}

void TarnoLineNumberView::setMarkers(const std::vector<TarnoLineNumberMarker>& markers) {
  linesToMarkers.clear();
  for (const TarnoLineNumberMarker& m : markers) addMarker(m);
}

void TarnoLineNumberView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF bounds = rect();
  if (backgroundColor_.isValid()) {
    p.fillRect(bounds, backgroundColor_);
    p.setPen(QPen(QColor::fromRgbF(0.58f, 0.58f, 0.58f), 1));
    p.drawLine(QPointF(bounds.right() + 1 - 0.5, bounds.top()), QPointF(bounds.right() + 1 - 0.5, bounds.bottom() + 1));
  }
  const std::vector<int>& lines = lineIndices();
  // The visible lines only, from the first one the viewport shows.
  const int first = lineNumberForCharacterIndex(client_->cursorForPosition(QPoint(0, 0)).position());
  p.setFont(font_);
  const QFontMetricsF metrics(font_);
  const double width = bounds.width();
  for (size_t i = size_t(first); i < lines.size(); i++) {
    const QRectF r = ruler_line_rect(client_, lines[i]);
    if (r.top() > bounds.height()) break;
    if (r.bottom() < 0) continue;
    const bool marked = linesToMarkers.count(int(i)) != 0;
    if (marked) {
      const TarnoLineNumberMarker& marker = linesToMarkers.at(int(i));
      if (!marker.image.isNull())
        p.drawImage(QPointF(width - marker.image.width() - 1, r.top() + r.height() / 2 - marker.imageOrigin.y()),
                    marker.image);
    }
    const QString number = QString::number(i + 1);
    const double nw = metrics.horizontalAdvance(number);
    p.setPen(marked ? alternateTextColor_ : textColor_);
    p.drawText(QRectF(width - nw - 5, r.top() + (r.height() - metrics.height()) / 2, nw + 1, metrics.height()),
               Qt::AlignRight | Qt::AlignVCenter, number);
  }
}

void TarnoMarkerLineNumberView::drawMarkerImageIntoRep(QImage& rep) const {
  const double w = rep.width(), h = rep.height();
  rep.fill(Qt::transparent);
  QPainter p(&rep);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn from the bottom up: rounded on the left, pointing right.
  p.translate(0, h);
  p.scale(1, -1);
  QPainterPath tag;
  tag.moveTo(w - 1, (h - 3) / 2 + 2);
  tag.lineTo(w - 6, h - 1);
  // Qt's angles turn the other way in this upward system.
  tag.arcTo(QRectF(1, h - 7, 6, 6), -90, -90);
  tag.arcTo(QRectF(1, 2, 6, 6), -180, -90);
  tag.lineTo(w - 6, 2);
  tag.closeSubpath();
  p.setPen(QPen(QColor::fromRgbF(0, 0.44f, 0.8f), 2));
  p.setBrush(QColor::fromRgbF(0.003f, 0.56f, 0.85f));
  p.drawPath(tag);
}

const QImage& TarnoMarkerLineNumberView::markerImageWithSize(QSizeF size) {
  const QSize pixels(std::max(1, int(std::ceil(size.width()))), std::max(1, int(std::ceil(size.height()))));
  if (markerImage.isNull() || markerImage.size() != pixels) {
    markerImage = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    drawMarkerImageIntoRep(markerImage);
  }
  return markerImage;
}

void TarnoMarkerLineNumberView::addMarkerAt(int line) {
  TarnoLineNumberMarker marker;
  marker.lineNumber = uint32_t(line);
  marker.image = markerImageWithSize(QSizeF(ruleThickness(), 13));
  marker.imageOrigin = QPointF(0, 6.5);
  addMarker(marker);
}

void TarnoMarkerLineNumberView::mousePressEvent(QMouseEvent* event) {
  const int64_t line = lineNumberForLocation(event->position().y());
  if (line == kNotFound) return;
  if (const TarnoLineNumberMarker* marker = markerAtLine(int(line))) {
    TarnoLineNumberMarker gone = *marker;
    gone.removeBreakpoint();
    removeMarker(gone);
  } else {
    addMarkerAt(int(line));
  }
  update();
}

TarnoMarkerLineNumberView* AttachLineNumberRuler(QPlainTextEdit* editor) {
  if (!editor) return nullptr;
  if (auto* ruler = editor->findChild<TarnoMarkerLineNumberView*>(QStringLiteral("linenumbers"))) return ruler;
  return new TarnoMarkerLineNumberView(editor);
}

// ---- Saving ----

namespace {

// The editor of the window: the text view of its first edit field.
QPlainTextEdit* qsl_editor_of(int wn) {
  if (!WindowOpen(wn)) return nullptr;
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    acdesc* a = WindowAcd(wn, cn);
    if (!cd || cd->kind != k4EditField) continue;
    return a && a->native ? dynamic_cast<QPlainTextEdit*>(static_cast<QWidget*>(a->native)) : nullptr;
  }
  return nullptr;
}

bool qsl_editor_text(int wn, std::string* out) {
  QPlainTextEdit* editor = qsl_editor_of(wn);
  if (!editor) return false;
  // Ends any edit in progress.
  if (editor->hasFocus()) editor->clearFocus();
  *out = editor->toPlainText().toStdString();
  return true;
}

void qsl_editor_reload(int wn) {
  if (QPlainTextEdit* editor = qsl_editor_of(wn)) ReloadQSLSource(wn, editor);
}

}  // namespace

void QtQslEditorInstall() {
  gOSQslEditorShell.text = qsl_editor_text;
  gOSQslEditorShell.reload = qsl_editor_reload;
}
