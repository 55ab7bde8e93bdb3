// A workflow panel on the desktop shell against a plain Qt table of the
// same widgets: 5,000 panel rows (each with 3 text lines, every tenth one
// open) in the view-based workflow list of a native window on the
// offscreen platform, scrolled from the top to the bottom a page at a time
// with each page painted (each row built from the core's panel row as it
// shows), against a plain Qt program showing 5,000 rows of the same
// widgets (title, date, persons, done icon, disclosure button) placed in a
// QTableView with setIndexWidget, scrolled and painted the same way. Each
// side's time is the median of 5 rounds; each round starts afresh. Goal
// ratio (Qt time / ours) 0.8. Both sides are checked: the last row shows
// the last title.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/osgui.h"
#include "platform/oswindows.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtviews.h"
#include "amac/qt/qtwindow.h"
#include "base/m4alloc.h"
#include "benchratio.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "links/l4panelrows.h"
#include "recordsbench.h"
#include "uibench.h"
#include "startup/m4global.h"
#include "vm/m4execarea.h"
#include "winmgr/w4close.h"
#include "winmgr/w4window.h"

using benchratio::Now;

namespace {

constexpr int kRows = 5000;
constexpr int kVisible = 20;
constexpr int kRounds = 5;

handle_dummy_struct* g_panel = nullptr;

void PStr(unsigned char* out, const std::string& text) {
  out[0] = uint8_t(std::min<size_t>(text.size(), 255));
  std::memcpy(out + 1, text.data(), out[0]);
}

std::string Title(int i) { return "Call back customer " + std::to_string(i + 1); }

void FillPanel() {
  for (int i = 0; i < kRows; i++) {
    rm_row row{};
    PStr(row.comment, Title(i));
    PStr(row.persons, "JD, AB");
    row.done = i % 3 == 0;
    row.colour = i % 2 ? 19 : 7;
    row.date = m4date{int16_t(1 + i % 28), 5, 2024, 0};
    row.time = M4TimeRec{int8_t(8 + i % 9), 30, 0, 0};
    row.subRows = 3;
    row.disclosed = i % 10 == 0;
    AddRMRow(&g_panel, row);
    for (int k = 0; k < 3; k++) {
      rm_subrow line{};
      PStr(line.code, "T" + std::to_string(k));
      PStr(line.text, "Line " + std::to_string(k) + " of row " + std::to_string(i + 1));
      AddRMSubRow(&g_panel, line);
    }
  }
}

void Define() {
  SetWindowDefsFromObjectsOff(true);
  WindowBeginDef("UvwWClass", 0, "Bench panel", "");
  EndWindowDef();
}

// Scrolls the table from the top to the bottom a page at a time and paints
// each page.
void ScrollAndPaint(QTableView* t) {
  const int rows = t->model()->rowCount();
  for (int top = 0; top < rows; top += kVisible) {
    t->scrollTo(t->model()->index(top, 0), QAbstractItemView::PositionAtTop);
    t->viewport()->grab();
  }
}

// The peer's row: the same parts as a workflow row, as plain widgets.
QWidget* PeerRow(int i, int width) {
  auto* row = new QWidget;
  auto label = [&](const QString& text, QRect at) {
    auto* l = new QLabel(text, row);
    l->setGeometry(at);
    return l;
  };
  label(QString::fromStdString(Title(i)), QRect(32, 10, width - 42, 12));
  label(QStringLiteral("2024-05-01 08:30"), QRect(width - 100, 0, 98, 9));
  label(QStringLiteral("JD, AB"), QRect(32, 0, width - 152, 11));
  if (i % 3 == 0) label(QString(), QRect(0, 5, 15, 15));
  auto* button = new QToolButton(row);
  button->setArrowType(Qt::RightArrow);
  button->setGeometry(15, 5, 16, 11);
  if (i % 10 == 0)
    for (int k = 0; k < 3; k++) {
      label(QStringLiteral("T%1").arg(k), QRect(32, 23 + 12 * k, 28, 9));
      label(QStringLiteral("Line %1 of row %2").arg(k).arg(i + 1), QRect(60, 23 + 12 * k, width - 80, 9));
    }
  return row;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_ui_views", 0);
  StartRecordWindowBench();
  Define();
  recordsbench::CreateOursDb(start.folder, 16000000);
  FillPanel();
  gPanelHooks.controlBuffer = [](int, int) { return &g_panel; };
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }

  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; round++) {
    double t0 = Now();
    const int w = OSOpenM4Window(-1, 0, "UvwWClass", nullptr, 0, nullptr, nullptr, 0);
    benchratio::Check(w > 0, "the panel window opens");
    TarnoWindow* window = NativeWindowOf(w);
    window->resize(520, kVisible * 22 + 40);
    Cdesc c{};
    c.kind = 98;
    c.rect = M4Rect{10, 10, int16_t(10 + kVisible * 22), 510};
    uint64_t mask = 0;
    acdesc slot{};
    OSCreateListControl(w, 0, &c, &slot, window->contentView(), &mask);
    auto* table = static_cast<TarnoTableView*>(static_cast<QWidget*>(slot.secondary));
    benchratio::Check(table != nullptr, "the workflow list is made");
    window->show();
    QApplication::processEvents();
    const QSize size = table->viewport()->size();
    ScrollAndPaint(table);
    ours.push_back(Now() - t0);
    benchratio::Check(table->model()->rowCount() == kRows, "ours lists every row");
    {
      std::unique_ptr<QWidget> last(TarnoViewRowOf(table, kRows - 1));
      auto* title = last ? last->findChild<QLabel*>(QStringLiteral("title")) : nullptr;
      benchratio::Check(title && title->text().toStdString() == Title(kRows - 1), "ours shows the last row");
    }
    WClose(short(w), 1);
    QApplication::processEvents();

    t0 = Now();
    QStandardItemModel model(kRows, 1);
    auto* peer = new QTableView;
    peer->setModel(&model);
    peer->horizontalHeader()->hide();
    peer->horizontalHeader()->setStretchLastSection(true);
    peer->verticalHeader()->setDefaultSectionSize(22);
    peer->resize(size + QSize(peer->verticalScrollBar()->sizeHint().width(), 0));
    for (int i = 0; i < kRows; i++) {
      if (i % 10 == 0) peer->setRowHeight(i, 58);
      peer->setIndexWidget(model.index(i, 0), PeerRow(i, size.width()));
    }
    peer->show();
    QApplication::processEvents();
    ScrollAndPaint(peer);
    theirs.push_back(Now() - t0);
    auto* last = peer->indexWidget(model.index(kRows - 1, 0));
    benchratio::Check(last && last->findChildren<QLabel*>()[0]->text().toStdString() == Title(kRows - 1),
                      "Qt shows the last row");
    delete peer;
    QApplication::processEvents();
  }
  benchratio::Table out("A workflow panel of " + std::to_string(kRows) +
                            " view-based rows (3 text lines each) paged top to bottom and painted, against a "
                            "QTableView of the same widgets placed with setIndexWidget (median of 5)",
                        1);
  out.SetGoal("page through", 0.8, "Qt");
  out.AddPair("page through", "Qt", Median(ours), Median(theirs));
  out.Print();
  m4free(g_panel);
  std::filesystem::remove_all(start.folder);
  return 0;
}
