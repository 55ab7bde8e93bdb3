#include "amac/qt/qtviews.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextOption>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "platform/osimages.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellviews.h"
#include "base/m4alloc.h"
#include "base/m4filelock.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4labels.h"
#include "defs/d8controls.h"
#include "defs/d8strings.h"
#include "links/l4panelrows.h"
#include "planner/p4calviews.h"
#include "planner/p4load.h"
#include "planner/p4planner.h"
#include "records/m4record.h"
#include "values/m4date.h"
#include "values/m4datenames.h"
#include "web/h4calendar.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"
#include "winmgr/w4workflow.h"
#include "planner/p4criteria.h"

namespace {

// ---- Calendar helpers ----

// The core window a view belongs to: its native window's number when that
// window is still in the window table with a record; 0 otherwise.
int calview_window(const QWidget* view) {
  const auto* window = dynamic_cast<const TarnoWindow*>(view->window());
  if (!window || window->Wn < 1 || window->Wn > 100 || !WindowDesc(window->Wn) || !GetRa(window->Wn)) return 0;
  return window->Wn;
}

int32_t calview_time(const M4TimeRec& t) { return int32_t(uint8_t(t.hour)) | (int32_t(uint8_t(t.minute)) << 8); }

m4date calview_date(int wn, const char* field) {
  const record rc = PlannerCriteria(wn);
  m4date d{};
  if (rc.get_const_dpr() && rc.field_number(field) >= 0) rc.get_date(field, d);
  return d;
}

m4date calview_day(const m4date& first, int d) {
  m4date out{};
  AddDate(&first, d, &out);
  return out;
}

bool calview_same_day(const m4date& a, const m4date& b) {
  return a.day == b.day && a.month == b.month && a.year == b.year;
}

QString calview_text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QString calview_ptext(const unsigned char* p) {
  return QString::fromUtf8(reinterpret_cast<const char*>(p + 1), p[0]);
}

QColor calview_rgb(const M4Rgb& c) {
  return QColor::fromRgbF(float(std::clamp(c.red * 256.0 / 65535.0, 0.0, 1.0)),
                          float(std::clamp(c.green * 256.0 / 65535.0, 0.0, 1.0)),
                          float(std::clamp(c.blue * 256.0 / 65535.0, 0.0, 1.0)));
}

QFont calview_helvetica(double size) {
  OSFont f;
  f.family = "Helvetica";
  f.size = size;
  return QtFontOf(f);
}

// ---- Row helpers ----

// The width rows are built at: the native window's frame width.
int viewrow_width(int wn) {
  TarnoWindow* w = wn >= 1 && wn <= 100 ? NativeWindowOf(wn) : nullptr;
  return w ? w->frameGeometry().width() : 0;
}

// Places a part of a row view by its core rectangle (negative values
// count from the far edge of a parent of width w and height h) and keeps
// its resize mask for later fits.
void viewrow_place(QWidget* part, int w, int h, int top, int left, int bottom, int right) {
  const M4Rect r{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
  if (left < 0) left += w;
  if (right < 0) right += w;
  if (top < 0) top += h;
  if (bottom < 0) bottom += h;
  part->setGeometry(left, top, right - left, bottom - top);
  part->setProperty("tarnoRowMask", QVariant::fromValue<qulonglong>(GetAutoRzMask(r, false)));
}

QFont viewrow_font(double size, bool bold = false) {
  OSFont f;
  f.size = size;
  f.bold = bold;
  return QtFontOf(f);
}

QLabel* viewrow_label(QWidget* parent, const QString& text, const QFont& font) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAutoFillBackground(false);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QString viewrow_ptext(const unsigned char* p) { return QString::fromUtf8(reinterpret_cast<const char*>(p + 1), p[0]); }

QString viewrow_hs(const hstring& h) { return QString::fromUtf8(h.data() ? h.data() : "", h.length()); }

// "YYYY-MM-DD HH:MM"; nothing for a blank date.
QString viewrow_when(const m4date& d, const M4TimeRec& t) {
  if (d.year == 0 && d.month == 0 && d.day == 0) return QString();
  return QString::asprintf("%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, std::max(0, int(t.hour)),
                           std::max(0, int(t.minute)));
}

int viewrow_kind(TarnoTableView* table) { return table ? table->kind() : 0; }
int viewrow_cn(TarnoTableView* table) { return table ? table->tableModel()->cn() : -1; }

// The height of a workflow row: 22, and 12 more a text line while open.
int viewrow_workflow_height(const rm_row& row) { return row.disclosed ? 22 + 12 * std::max<int>(0, row.subRows) : 22; }

struct ViewRowEntry {
  hstring user, header, text;
  m4date date{};
  M4TimeRec time{};
};

ViewRowEntry viewrow_entry(int wn, int kind, int n) {
  ViewRowEntry e;
  int32_t mailbox = 0, recordId = 0;
  if (kind == 103)
    GetComment(wn, n, e.user, e.header, e.text, &e.date, &e.time, &mailbox, &recordId);
  else
    GetDescription(wn, n, e.user, e.header, e.text, &e.date, &e.time, &mailbox, &recordId);
  return e;
}

int viewrow_text_height(const hstring& text, int w) {
  OSFont f;
  f.size = 11;
  return CocoaTextM4Height(std::string(text.data() ? text.data() : "", size_t(text.length())), f, w);
}

QWidget* viewrow_entry_view(int wn, int kind, int n) {
  const ViewRowEntry e = viewrow_entry(wn, kind, n);
  const int w = viewrow_width(wn);
  const int h = viewrow_text_height(e.text, w) + 40;
  auto* row = new QWidget;
  row->setGeometry(0, 0, w, h);
  const QFont font = viewrow_font(11);
  const bool comments = kind == 103;
  viewrow_place(viewrow_label(row, viewrow_hs(e.user), font), w, h, 4, 8, 16, comments ? 120 : 195);
  viewrow_place(viewrow_label(row, viewrow_when(e.date, e.time), font), w, h, 4, comments ? 110 : 200, 16, -10);
  viewrow_place(viewrow_label(row, viewrow_hs(e.header), font), w, h, 4, 240, 16, -10);
  QLabel* text = viewrow_label(row, viewrow_hs(e.text), font);
  text->setWordWrap(true);
  text->setObjectName(QStringLiteral("text"));
  viewrow_place(text, w, h, 30, 20, -10, -10);
  return row;
}

}  // namespace

// ---- Calendar grid ----

TarnoCalendarContents::TarnoCalendarContents(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("calendar_contents"));
}

int TarnoCalendarContents::wn() const { return calview_window(this); }

double TarnoCalendarContents::hourSize() const { return height() / 24.0; }

double TarnoCalendarContents::TimeYPos(int32_t t) const {
  const int hour = t & 0xFF, minute = (t >> 8) & 0xFF;
  return std::floor(hourSize() * minute / 60.0 + hourSize() * hour) + 0.25;
}

int TarnoCalendarContents::numberOfDays() const {
  const int w = wn();
  if (!w) return 0;
  const m4date start = calview_date(w, "sStartDate"), end = calview_date(w, "sEndDate");
  int32_t diff = 0;
  DateDiff(&end, &start, &diff);
  return std::max(0, int(diff) + 1);
}

double TarnoCalendarContents::dayWidth() const {
  const int n = numberOfDays();
  return n > 0 ? ((width() - 48.0) - 5.0 * (n + 1)) / n : 0;
}

double TarnoCalendarContents::dayPos(int d) const { return (dayWidth() + 5) * d + 45; }

double TarnoCalendarContents::columnWidth() const {
  const int n = numberOfColumns();
  return n > 0 ? (dayWidth() - 5.0 * (2 * n + 1)) / (2.0 * n) : 0;
}

double TarnoCalendarContents::columnPos(int c, bool profile, int d) const {
  return dayPos(d) + (2 * c + (profile ? 1 : 0)) * (columnWidth() + 5);
}

QRectF TarnoCalendarContents::rectForActivity(const ActDisp2Type& item, int d, int c) const {
  const double y = TimeYPos(calview_time(item.startTime));
  const double h = TimeYPos(calview_time(item.endTime)) - y;
  const int g = std::max<int>(1, item.overlap);
  const double w = columnWidth() / g - (4 * g - 4);
  const double x = columnPos(c, item.profile == 1, d) + (w + 4) * std::max<int>(0, item.column);
  return QRectF(x, y, w, h);
}

void TarnoCalendarContents::recalculateColumns() {
  colarr.clear();
  const int w = wn();
  const std::vector<ActDisp2Type>* items = w ? WindowCalendarItems(w) : nullptr;
  if (!items) return;
  for (const ActDisp2Type& item : *items) {
    const QString key = calview_text(item.text2);
    if (!colarr.contains(key)) colarr.append(key);
  }
}

void TarnoCalendarContents::paintEvent(QPaintEvent*) {
  const int w = wn();
  if (!w) return;
  recalculateColumns();
  QPainter p(this);
  const int days = numberOfDays();
  const double dw = dayWidth();
  // Hour labels 01:00 .. 23:00.
  p.setFont(calview_helvetica(9));
  p.setPen(QColor::fromRgbF(0.3f, 0.3f, 0.3f));
  for (int i = 1; i <= 23; i++)
    p.drawText(QPointF(10, TimeYPos(i) + 4), QString::asprintf("%02d:00", i));
  // The day columns: working hours 7 to 17 white, the others pale grey,
  // hour and half-hour lines.
  for (int d = 0; d < days; d++) {
    const double x = dayPos(d);
    for (int i = 0; i < 24; i++) {
      const double y = TimeYPos(i);
      p.fillRect(QRectF(x, y, dw, TimeYPos(i + 1) - y), i >= 7 && i <= 17 ? QColor(Qt::white)
                                                                          : QColor::fromRgbF(0.96f, 0.96f, 0.96f));
      if (i > 0) {
        p.setPen(QPen(QColor::fromRgbF(0.7f, 0.7f, 0.7f), 0.5));
        p.drawLine(QPointF(x - 1, y), QPointF(x + dw + 1, y));
      }
      const double half = TimeYPos(i | (30 << 8));
      p.setPen(QPen(QColor::fromRgbF(0.87f, 0.87f, 0.87f), 0.5));
      p.drawLine(QPointF(x, half), QPointF(x + dw, half));
    }
  }
  const std::vector<ActDisp2Type>* items = WindowCalendarItems(w);
  if (!items) return;
  const m4date first = calview_date(w, "sStartDate");
  p.setFont(calview_helvetica(10));
  for (int d = 0; d < days; d++) {
    const m4date date = calview_day(first, d);
    for (int c = 0; c < numberOfColumns(); c++) {
      for (const ActDisp2Type& item : *items) {
        if (!calview_same_day(item.startDate, date) || calview_text(item.text2) != colarr[c]) continue;
        M4Rgb fill{}, second{}, frame{};
        SetTimeColors(item.colour, &fill, &second, &frame);
        QColor bar = calview_rgb(fill);
        if (item.profile == 2) {
          float h, s, v, a;
          bar.getHsvF(&h, &s, &v, &a);
          bar = QColor::fromHsvF(h < 0 ? 0 : h, s / 3.5f, (v + 1) / 2, a);
        }
        const QRectF r = rectForActivity(item, d, c);
        p.fillRect(r, Qt::white);
        p.fillRect(QRectF(r.x(), r.y(), 10, r.height()), bar);
        p.setPen(QPen(calview_rgb(frame), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
        p.setPen(Qt::darkGray);
        p.drawText(QRectF(r.x() + 13, r.y() + 2, r.width() - 16, r.height() - 4), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   calview_text(item.text));
      }
    }
  }
}

void TarnoCalendarContents::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TarnoCalendarContents::mouseDoubleClickEvent(QMouseEvent* event) {
  // Only a left double click opens; the event goes no further.
  event->accept();
  if (event->button() == Qt::LeftButton) openActivitiesAt(event->position());
}

std::vector<ActDisp2Type> TarnoCalendarContents::activitiesAt(QPointF at) {
  std::vector<ActDisp2Type> found;
  const int w = wn();
  const std::vector<ActDisp2Type>* items = w ? WindowCalendarItems(w) : nullptr;
  if (!items) return found;
  recalculateColumns();
  const m4date first = calview_date(w, "sStartDate");
  std::set<std::string> opened;
  const int days = numberOfDays();
  for (int d = 0; d < days; d++) {
    const m4date date = calview_day(first, d);
    for (int c = 0; c < numberOfColumns(); c++) {
      for (const ActDisp2Type& item : *items) {
        const std::string key = "ActNr_" + std::to_string(item.recnr);
        if (opened.count(key) || !calview_same_day(item.startDate, date) || calview_text(item.text2) != colarr[c])
          continue;
        if (!rectForActivity(item, d, c).contains(at)) continue;
        found.push_back(item);
        opened.insert(key);
      }
    }
  }
  return found;
}

void TarnoCalendarContents::openActivitiesAt(QPointF at) {
  // Every activity under the point opens once, also one drawn in several
  // places; the items are copies, as opening runs scripts that may refill
  // the list.
  const int w = wn();
  for (const ActDisp2Type& item : activitiesAt(at)) OpenActivity(w, item.recnr, item.company, &item.startDate);
}

// ---- Calendar ----

TarnoCalendar::TarnoCalendar(int tag, QWidget* parent) : QWidget(parent), itag(tag) {
  setObjectName(QStringLiteral("calendar_%1").arg(tag));
  scrollviewp = new QScrollArea(this);
  scrollviewp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollviewp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scrollviewp->setWidgetResizable(false);
  scrollviewp->setFrameShape(QFrame::NoFrame);
  contents_ = new TarnoCalendarContents;
  contents_->resize(width(), 576);
  scrollviewp->setWidget(contents_);
  layoutGrid();
}

void TarnoCalendar::scrollToPoint(int x, int y) {
  wanted_ = QPoint(x, y);
  scrollviewp->horizontalScrollBar()->setValue(x);
  scrollviewp->verticalScrollBar()->setValue(y);
}

void TarnoCalendar::layoutGrid() {
  QScrollBar* bar = scrollviewp->verticalScrollBar();
  const int y0 = bar->value();
  const int h0 = std::max(1, contents_->height());
  scrollviewp->setGeometry(0, 30, width(), std::max(0, height() - 30));
  // The grid: the area's width, twice its height (half a day shows).
  contents_->resize(scrollviewp->viewport()->width(), 2 * scrollviewp->height());
  // The range now: the area sets it again once it sees the new size.
  bar->setRange(0, std::max(0, contents_->height() - scrollviewp->height()));
  if (wanted_.x() >= 0) {
    if (bar->maximum() > 0) {
      scrollviewp->horizontalScrollBar()->setValue(wanted_.x());
      bar->setValue(wanted_.y());
      wanted_ = QPoint(-1, -1);
    }
  } else {
    // The same time of day stays at the top.
    bar->setValue(int(std::lround(double(y0) * contents_->height() / h0)));
  }
}

void TarnoCalendar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutGrid();
}

void TarnoCalendar::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), Qt::red);
  const int w = contents_->wn();
  if (!w) return;
  p.fillRect(QRectF(0, 0, width(), 30), Qt::white);
  p.setPen(QPen(QColor::fromRgbF(0.6f, 0.6f, 0.6f), 0.5));
  p.drawLine(QPointF(0, 29.75), QPointF(width(), 29.75));
  const WindDesc* d = WindowDesc(w);
  const auto* marks = static_cast<const unsigned char*>(d ? d->calendarMarks : nullptr);
  if (!marks) return;
  const int size = m4blocksize(marks);
  p.setFont(calview_helvetica(11));
  for (int day = 0; day < contents_->numberOfDays(); day++) {
    const QString title = dayTitle(day);
    const bool red = 3 * day + 1 < size && marks[3 * day + 1] != 0;
    p.setPen(red ? QColor(Qt::red) : QColor(Qt::darkGray));
    p.drawText(QRectF(contents_->dayPos(day), 14, contents_->dayWidth() - 2, 15), Qt::AlignRight | Qt::AlignVCenter,
               title);
  }
}

QString TarnoCalendar::dayTitle(int day) const {
  const int w = contents_->wn();
  if (!w || day < 0) return QString();
  const m4date first = calview_date(w, "sStartDate");
  const m4date date = calview_day(first, day);
  QString title;
  // The month's name on the first day and where the month changes.
  if (day == 0 || calview_day(first, day - 1).month != date.month) {
    unsigned char name[256] = {};
    CalGetMonthName(date, name);
    title = calview_ptext(name) + QLatin1Char(' ');
  }
  title += QString::number(date.day);
  if (WindowIsNamedClass(short(w), "DayWClass")) {
    unsigned char name[256] = {};
    USetStr(name, kDayNameString + GetDateNameId(DateOrder(), &date));
    title += QStringLiteral(", ") + calview_ptext(name);
  }
  return title;
}

TarnoPrintView::TarnoPrintView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("printview"));
}

// ---- Boxes and dots ----

void TarnoBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (fill.isValid()) p.fillRect(rect(), fill);
  if (border.isValid()) {
    p.setPen(QPen(border, 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

void TarnoDot::paintEvent(QPaintEvent*) {
  if (!fill.isValid()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The frame: the fill blended 19% towards black.
  const QColor stroke = QColor::fromRgbF(fill.redF() * 0.81f, fill.greenF() * 0.81f, fill.blueF() * 0.81f, fill.alphaF());
  p.setPen(QPen(stroke, 1));
  p.setBrush(fill);
  p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

// ---- Workflow rows ----

void TarnoManagedRecordView::rowDisclosed() {
  rm_row row{};
  if (!GetRMRow(wn, cn, rwn, &row)) return;
  SetRMRowDisclosed(wn, cn, rwn, !row.disclosed);
  row.disclosed = !row.disclosed;
  TarnoTableView* t = WindowWorkflowManager(wn);
  if (!t || rwn >= t->model()->rowCount()) return;
  t->verticalHeader()->resizeSection(rwn, viewrow_workflow_height(row));
  t->viewport()->update();
}

TarnoManagedRecordView* workdoraDozoForTableColumn(int wn, TarnoTableView* table, int n) {
  const int cn = viewrow_cn(table);
  rm_row row{};
  if (!GetRMRow(wn, cn, n, &row)) return nullptr;
  const int h = viewrow_workflow_height(row);
  const int w = viewrow_width(wn);
  auto* view = new TarnoManagedRecordView;
  view->setGeometry(0, 0, w, h);
  view->wn = wn;
  view->cn = cn;
  view->rwn = n;
  const QFont plain = viewrow_font(9);
  QLabel* title = viewrow_label(view, viewrow_ptext(row.comment), row.heading ? viewrow_font(9, true) : plain);
  title->setObjectName(QStringLiteral("title"));
  viewrow_place(title, w, h, 10, 32, 22, -10);
  if (row.heading) {
    // A heading shows its title only, bold and white.
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(pal);
    return view;
  }
  if (row.done) {
    auto* done = new QLabel(view);
    done->setObjectName(QStringLiteral("done"));
    if (const QImage* image = QtImageOf(GetNSImage(391, false))) done->setPixmap(QPixmap::fromImage(*image));
    viewrow_place(done, w, h, 5, 0, 20, 15);
  }
  m4date date = row.date;
  QLabel* when = viewrow_label(view, viewrow_when(date, row.time), plain);
  when->setObjectName(QStringLiteral("when"));
  viewrow_place(when, w, h, 0, -100, 9, -2);
  QLabel* detail = viewrow_label(view, viewrow_ptext(row.persons), plain);
  detail->setObjectName(QStringLiteral("detail"));
  viewrow_place(detail, w, h, 0, 32, 11, -120);
  if (row.subRows > 0) {
    auto* button = new QToolButton(view);
    button->setObjectName(QStringLiteral("disclosure"));
    button->setCheckable(true);
    button->setChecked(row.disclosed != 0);
    button->setAutoRaise(true);
    button->setArrowType(row.disclosed ? Qt::DownArrow : Qt::RightArrow);
    QObject::connect(button, &QToolButton::clicked, view, [view] { view->rowDisclosed(); });
    viewrow_place(button, w, h, 5, 15, 16, 31);
  }
  if (row.disclosed) {
    for (int k = 0; k < row.subRows; k++) {
      rm_subrow line{};
      if (!GetRMSubRow(wn, cn, n, k, &line)) break;
      const int t = 23 + 12 * k;
      viewrow_place(viewrow_label(view, viewrow_ptext(line.code), plain), w, h, t, 32, t + 9, 60);
      viewrow_place(viewrow_label(view, viewrow_ptext(line.text), plain), w, h, t, 60, t + 9, -20);
    }
  }
  return view;
}

void boundsChangeNotification(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  if (w && !w->Closing) CreateLabels(wn);
}

TarnoTableView* WindowWorkflowManager(int wn) { return WindowTableViewOfType(wn, 98); }

void TarnoWorkflowRowDoubleClicked(int wn) {
  if (GetThreadSendLevel() != 0) return;
  TarnoTableView* t = WindowWorkflowManager(wn);
  if (!t) return;
  const QModelIndex current = t->currentIndex();
  WorkflowWOK(wn, current.isValid() ? current.row() : -1);
}

bool GUIGetArchiveRect(int16_t wn, M4Rect* rect) {
  if (!rect || !(WindowIsNamedClass(wn, "ArchiveWClass") || WindowIsNamedClass(wn, "MasterWClass") ||
                 WindowIsNamedClass(wn, "LinkCentralWClass")))
    return false;
  QWidget* scroll = WindowArchiveScrollView(wn);
  QRect f;
  if (scroll) {
    // The frame as the window content sees it, y counted upwards.
    const QWidget* content = scroll->window();
    const QPoint at = scroll->mapTo(content, QPoint(0, 0));
    f = QRect(at.x(), content->height() - at.y() - scroll->height(), scroll->width(), scroll->height());
  }
  M4Rect window{};
  OSWindowRect(wn, &window);
  const int wh = window.bottom - window.top + 1;
  rect->top = int16_t(wh - (f.y() + f.height()));
  rect->left = int16_t(f.x());
  rect->bottom = int16_t(rect->top + f.height() - 1);
  rect->right = int16_t(rect->left + f.width() - 1);
  return true;
}

// ---- The data source ----

int TarnoViewBasedDataSource::numberOfRowsInTableView(TarnoTableView* table) const {
  if (!table || wn_ > 100 || !NativeWindowOf(wn_) || !WindowDesc(wn_)) return 0;
  return ListKindRows(wn_, viewrow_cn(table), viewrow_kind(table));
}

bool TarnoViewBasedDataSource::selectionShouldChangeInTableView(TarnoTableView* table) const {
  TarnoWindow* w = NativeWindowOf(wn_);
  if (!w || w->Closing || !WindowDesc(wn_) || !table || !table->parentWidget() || !table->window()) return true;
  return viewrow_kind(table) != 97;
}

int TarnoViewBasedDataSource::heightOfRow(TarnoTableView* table, int row) const {
  const int kind = viewrow_kind(table);
  const int fixed = table ? table->verticalHeader()->defaultSectionSize() : 0;
  if (!WindowDesc(wn_)) return fixed;
  if (kind == 103 || kind == 104)
    return viewrow_text_height(viewrow_entry(wn_, kind, row).text, viewrow_width(wn_)) + 40;
  if (kind == 98 && WindowType(wn_) != 1) {
    // The workflow list's rows are as high as their row views.
    rm_row r{};
    return GetRMRow(wn_, viewrow_cn(table), row, &r) ? viewrow_workflow_height(r) : 22;
  }
  return fixed;
}

QWidget* TarnoViewBasedDataSource::rowViewForRow(TarnoTableView* table, int row) const {
  const int kind = viewrow_kind(table);
  const int w = viewrow_width(wn_);
  if (kind == 103 || kind == 104) {
    auto* view = new QWidget;
    view->setGeometry(0, 0, w, 100);
    return view;
  }
  if (kind != 98) return nullptr;
  rm_row r{};
  auto* view = new QWidget;
  view->setGeometry(0, 0, w, GetRMRow(wn_, viewrow_cn(table), row, &r) ? viewrow_workflow_height(r) : 22);
  return view;
}

void TarnoViewBasedDataSource::didAddRowView(TarnoTableView* table, QWidget* rowView, int row) const {
  if (viewrow_kind(table) != 98 || !rowView) return;
  rm_row r{};
  if (!GetRMRow(wn_, viewrow_cn(table), row, &r) || r.colour == 0) return;
  auto* dot = new TarnoDot(rowView);
  dot->setObjectName(QStringLiteral("dot"));
  dot->fill = pattern2nscolor(r.colour);
  viewrow_place(dot, rowView->width(), rowView->height(), 7, 5, 16, 14);
}

QWidget* TarnoViewBasedDataSource::viewForTableColumn(TarnoTableView* table, int row) const {
  switch (viewrow_kind(table)) {
    case 103:
      return commentsViewForTableColumn(table, row);
    case 104:
      return descriptionsViewForTableColumn(table, row);
    case 98:
      return workdoraDozoForTableColumn(wn_, table, row);
    default:
      return nullptr;
  }
}

QWidget* TarnoViewBasedDataSource::commentsViewForTableColumn(TarnoTableView*, int row) const {
  return viewrow_entry_view(wn_, 103, row);
}

QWidget* TarnoViewBasedDataSource::descriptionsViewForTableColumn(TarnoTableView*, int row) const {
  return viewrow_entry_view(wn_, 104, row);
}

// ---- Rows in the table ----

QWidget* TarnoViewRowOf(TarnoTableView* table, int row) {
  TarnoWindow* w = table ? NativeWindowOf(table->wn()) : nullptr;
  TarnoViewBasedDataSource* source = w ? w->viewBasedDataSource() : nullptr;
  if (!source || row < 0 || row >= source->numberOfRowsInTableView(table)) return nullptr;
  std::unique_ptr<QWidget> rowView(source->rowViewForRow(table, row));
  if (!rowView) return nullptr;
  QWidget* content = source->viewForTableColumn(table, row);
  if (!content) return nullptr;
  rowView->resize(rowView->width(), source->heightOfRow(table, row));
  content->setParent(rowView.get());
  content->move(0, 0);
  content->setProperty("tarnoRowMask", QVariant::fromValue<qulonglong>(18));
  source->didAddRowView(table, rowView.get(), row);
  // The parts count as shown, so that the row renders and answers hits
  // without ever being put on the screen.
  rowView->setAttribute(Qt::WA_DontShowOnScreen);
  for (QWidget* part : rowView->findChildren<QWidget*>()) part->setVisible(true);
  return rowView.release();
}

void TarnoFitRowView(QWidget* row, int width) {
  if (!row || row->width() == width) return;
  const int oldWidth = row->width();
  row->resize(width, row->height());
  for (QObject* o : row->children()) {
    auto* part = qobject_cast<QWidget*>(o);
    if (!part) continue;
    const QVariant mask = part->property("tarnoRowMask");
    if (!mask.isValid()) continue;
    const QRect g = part->geometry();
    const OSRectF f = AutoresizeFrame(OSRectF{double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                                      mask.toULongLong(), oldWidth, row->height(), width, row->height());
    const int newWidth = int(std::lround(f.width));
    if (part->children().isEmpty()) {
      part->setGeometry(int(std::lround(f.x)), g.y(), newWidth, g.height());
    } else {
      part->move(int(std::lround(f.x)), g.y());
      TarnoFitRowView(part, newWidth);
    }
  }
}

TarnoViewRowDelegate::TarnoViewRowDelegate(TarnoTableView* table) : QStyledItemDelegate(table), table_(table) {
  QAbstractItemModel* model = table->model();
  auto refit = [this] { updateRowHeights(); };
  connect(model, &QAbstractItemModel::modelReset, this, refit);
  connect(model, &QAbstractItemModel::layoutChanged, this, refit);
  connect(model, &QAbstractItemModel::rowsInserted, this, refit);
  connect(model, &QAbstractItemModel::dataChanged, this, refit);
  updateRowHeights();
}

void TarnoViewRowDelegate::updateRowHeights() {
  TarnoWindow* w = NativeWindowOf(table_->wn());
  TarnoViewBasedDataSource* source = w ? w->viewBasedDataSource() : nullptr;
  if (!source) return;
  QHeaderView* rows = table_->verticalHeader();
  const int count = table_->model()->rowCount();
  const int standard = rows->defaultSectionSize();
  for (int r = 0; r < count; r++) {
    const int h = source->heightOfRow(table_, r);
    if (h != rows->sectionSize(r) && (h != standard || rows->sectionSize(r) != standard)) rows->resizeSection(r, h);
  }
}

void TarnoViewRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem plain = option;
  plain.text.clear();
  QStyledItemDelegate::paint(painter, plain, index);
  std::unique_ptr<QWidget> row(TarnoViewRowOf(table_, index.row()));
  if (!row) return;
  TarnoFitRowView(row.get(), option.rect.width());
  row->resize(row->width(), option.rect.height());
  painter->save();
  painter->setClipRect(option.rect);
  row->render(painter, option.rect.topLeft(), QRegion(), QWidget::DrawChildren);
  painter->restore();
}

QSize TarnoViewRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  TarnoWindow* w = NativeWindowOf(table_->wn());
  TarnoViewBasedDataSource* source = w ? w->viewBasedDataSource() : nullptr;
  const QSize base = QStyledItemDelegate::sizeHint(option, index);
  return source ? QSize(base.width(), source->heightOfRow(table_, index.row())) : base;
}

bool TarnoViewRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
  if (event->type() == QEvent::MouseButtonPress && table_->kind() == 98) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    std::unique_ptr<QWidget> row(TarnoViewRowOf(table_, index.row()));
    if (row && mouse->button() == Qt::LeftButton) {
      TarnoFitRowView(row.get(), option.rect.width());
      const QPoint at = mouse->position().toPoint() - option.rect.topLeft();
      auto* button = qobject_cast<QAbstractButton*>(row->childAt(at));
      auto* view = row->findChild<TarnoManagedRecordView*>();
      if (button && view && button->objectName() == QLatin1String("disclosure")) {
        view->rowDisclosed();
        // This table takes the row's new height too (also when it is not
        // the window's workflow list).
        if (TarnoWindow* w = NativeWindowOf(table_->wn()); w && w->viewBasedDataSource())
          table_->verticalHeader()->resizeSection(index.row(), w->viewBasedDataSource()->heightOfRow(table_, index.row()));
        table_->viewport()->update();
        return true;
      }
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}
