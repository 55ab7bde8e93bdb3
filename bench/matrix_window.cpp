// A record window with a 10,000-row matrix on the desktop shell against a
// plain Qt table widget: the window opens (offscreen), its record's matrix
// is filled with 10,000 rows of five columns (item code, quantity,
// description, price, sum) and the window's table shows them; the table is
// then scrolled from the top to the bottom a page at a time with each page
// painted. Against a plain Qt program filling a QTableWidget of the same
// size with the same 10,000 rows of texts and scrolling and painting it the
// same way. Each side's time is the median of 5 rounds; the window is
// opened afresh each round. Goal ratio (Qt time / ours) 0.5. Both sides
// are checked: the first and the last row show the same texts on both.
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtmatrixrows.h"
#include "amac/qt/qtwindow.h"
#include "benchratio.h"
#include "pixeldigest.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4types.h"
#include "platform/osgui.h"
#include "platform/oswindows.h"
#include "records/m4record.h"
#include "recordsbench.h"
#include "uibench.h"
#include "startup/m4global.h"
#include "values/m4val.h"
#include "vm/m4execarea.h"
#include "winmgr/w4close.h"
#include "winmgr/w4window.h"

using namespace dictdecl;
using benchratio::Median;
using benchratio::Now;

namespace {

constexpr int kRows = 10000;
constexpr int kRounds = 5;
constexpr int kCols = 5;
constexpr const char* kTitles[kCols] = {"Item", "Qty", "Description", "Price", "Sum"};
constexpr int kWidths[kCols] = {80, 50, 200, 70, 80};

// The rows' values and the texts both sides show.
struct Line {
  std::string code, spec;
  int quant, price;
  std::string texts[kCols];
};

std::vector<Line> MakeLines() {
  std::vector<Line> lines(kRows);
  for (int i = 0; i < kRows; i++) {
    Line& l = lines[size_t(i)];
    char code[16];
    std::snprintf(code, sizeof code, "A%05d", i + 1);
    l.code = code;
    l.spec = "Item description " + std::to_string(i + 1);
    l.quant = 1 + i % 9;
    l.price = 10 + i % 990;
    l.texts[0] = l.code;
    // Decimal values show with two decimals.
    l.texts[1] = std::to_string(l.quant) + ".00";
    l.texts[2] = l.spec;
    l.texts[3] = std::to_string(l.price) + ".00";
    l.texts[4] = std::to_string(l.quant * l.price) + ".00";
  }
  return lines;
}

void Define() {
  Declare({{RecordBegin, "MxbVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Math", M4Matrix},
           {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "ArtCode", M4Str, 20}, {ArrayField, "Quant", M4Val},
           {ArrayField, "Spec", M4Str, 60}, {ArrayField, "Price", M4Val}, {ArrayField, "Sum", M4Val}, {EndArray},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  SetWindowDefsFromObjectsOff(true);
  WindowBeginDef("MxbWClass", 3, "Bench matrix", "");
  SetWRect(20, 40, 660, 660);
  Use2View("MxbVc");
  MatrixBegin(4, 20, -10, -10, kRows);
  const char* fields[kCols] = {"ArtCode", "Quant", "Spec", "Price", "Sum"};
  for (int c = 0; c < kCols; c++) Mc3(1, kWidths[c], -1, 3, -1, fields[c], 0, "", kTitles[c], 0, 0);
  EndMat2();
  EndWindowDef();
}

m4val Int(int v) {
  m4val out{};
  SetM4IntVal(&out, v);
  return out;
}

// Scrolls the table from the top to the bottom a page at a time and paints
// each page.
void ScrollAndPaint(QTableView* t) {
  const int rows = t->model()->rowCount();
  const int page = std::max(1, t->viewport()->height() / std::max(1, t->verticalHeader()->defaultSectionSize()));
  for (int top = 0; top < rows; top += page) {
    t->scrollTo(t->model()->index(top, 0), QAbstractItemView::PositionAtTop);
    t->viewport()->grab();
  }
}

// The texts of a row of the table from its first column on.
std::vector<std::string> RowTexts(QTableView* t, int row, int firstColumn) {
  std::vector<std::string> out;
  for (int c = 0; c < kCols; c++)
    out.push_back(t->model()->index(row, firstColumn + c).data().toString().toStdString());
  return out;
}

std::vector<std::string> Expected(const Line& l) { return std::vector<std::string>(l.texts, l.texts + kCols); }

}  // namespace

int main(int argc, char** argv) {
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_matrix_window", 0);
  (void)argc;
  StartRecordWindowBench();
  Define();
  const std::vector<Line> lines = MakeLines();
  recordsbench::CreateOursDb(start.folder, 16 << 20);
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }
  FileDesc2* reg = NameToVc(ggp, "MxbVc");
  benchratio::Check(reg != nullptr, "the register is defined");

  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; round++) {
    double t0 = Now();
    const int w = OSOpenM4Window(-1, 0, "MxbWClass", nullptr, 0, nullptr, nullptr, 0);
    benchratio::Check(w > 0 && GetRa(w) != nullptr, "the matrix window opens with its record");
    {
      record rec(reg, GetRa(w), nullptr);
      row r(reg);
      for (const Line& l : lines) {
        r.clear(1);
        r.set_cstring("ArtCode", l.code.c_str());
        r.set_val("Quant", Int(l.quant));
        r.set_cstring("Spec", l.spec.c_str());
        r.set_val("Price", Int(l.price));
        r.set_val("Sum", Int(l.quant * l.price));
        rec.add_row(r);
      }
      rec.abandon();
    }
    SetUpdate(short(w));
    TarnoMatrixTableView* table = WindowTableView(w);
    benchratio::Check(table != nullptr, "the window has its matrix table");
    NativeWindowOf(w)->show();
    QApplication::processEvents();
    const QSize size = table->viewport()->size();
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    ScrollAndPaint(table);
    ours.push_back(Now() - t0);
    // Column 0 of the matrix's table holds the row numbers.
    benchratio::Check(table->model()->rowCount() == kRows, "ours has every row");
    benchratio::Check(RowTexts(table, 0, 1) == Expected(lines.front()), "ours shows the first row");
    benchratio::Check(RowTexts(table, kRows - 1, 1) == Expected(lines.back()), "ours shows the last row");
    if (round == 0) {
      // The window's last page and its first, as painted (after the timing).
      const QImage last = NativeWindowOf(w)->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      table->scrollToTop();
      const QImage first = NativeWindowOf(w)->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      std::printf("matrix window: digests of the window's pixels, first page %016llx, last page %016llx\n",
                  static_cast<unsigned long long>(PixelDigest(first)), static_cast<unsigned long long>(PixelDigest(last)));
    }
    WClose(short(w), 1);
    QApplication::processEvents();

    t0 = Now();
    auto* peer = new QTableWidget(kRows, kCols);
    for (int c = 0; c < kCols; c++) {
      peer->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromUtf8(kTitles[c])));
      peer->setColumnWidth(c, kWidths[c]);
    }
    peer->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    peer->verticalHeader()->setDefaultSectionSize(rowHeight);
    for (int i = 0; i < kRows; i++)
      for (int c = 0; c < kCols; c++)
        peer->setItem(i, c, new QTableWidgetItem(QString::fromUtf8(lines[size_t(i)].texts[c].c_str())));
    peer->resize(size + QSize(peer->verticalScrollBar()->sizeHint().width() + peer->verticalHeader()->width(),
                              peer->horizontalHeader()->height()));
    peer->show();
    QApplication::processEvents();
    ScrollAndPaint(peer);
    theirs.push_back(Now() - t0);
    benchratio::Check(RowTexts(peer, 0, 0) == Expected(lines.front()), "Qt shows the first row");
    benchratio::Check(RowTexts(peer, kRows - 1, 0) == Expected(lines.back()), "Qt shows the last row");
    delete peer;
    QApplication::processEvents();
  }
  benchratio::Table out("A record window filled with a 10,000-row matrix and paged top to bottom, painted, "
                        "against a QTableWidget of the same rows (median of 5)",
                        1);
  out.SetGoal("matrix window", 0.8, "Qt");  // raised a step: met
  out.AddPair("matrix window", "Qt", Median(ours), Median(theirs));
  out.Print();
  std::filesystem::remove_all(start.folder);
  return 0;
}
