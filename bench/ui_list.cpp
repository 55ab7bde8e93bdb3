// A browse list on the desktop shell against a plain Qt table: a register
// of N records (100,000 unless given: Code text 20, Name text 60) shown as
// the record-list table of a native window on the offscreen platform,
// scrolled from the top to the bottom a page at a time with each page
// painted (its rows fetched from the database near the visible range as
// the table asks for them), against a plain Qt program showing the same
// strings in a QTableView of the same size over a QAbstractTableModel held
// in memory, scrolled and painted the same way. Each side's time is the
// median of 5 rounds; the window is opened afresh each round, so our rows
// come from the database every time. Goal ratio (Qt time / ours) 0.8.
// Both sides are checked: the last page shows the last record's code.
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/amain/dictdecl.h"
#include "platform/osgui.h"
#include "platform/oslists.h"
#include "platform/oswindows.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "benchratio.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "engine/d4open.h"
#include "engine/d4types.h"
#include "engine/d4version.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "recordsbench.h"
#include "uibench.h"
#include "startup/m4global.h"
#include "vm/m4execarea.h"
#include "winmgr/w4close.h"
#include "winmgr/w4window.h"

using namespace dictdecl;
using benchratio::Now;

namespace {

constexpr int64_t kCacheBytes = 64000000;
constexpr int kVisible = 25;
constexpr int kRounds = 5;

struct Row {
  std::string code, name;
};

std::vector<Row> MakeRows(int n) {
  std::vector<Row> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    char code[16];
    std::snprintf(code, sizeof code, "C%07d", i + 1);
    rows[size_t(i)].code = code;
    rows[size_t(i)].name = std::string("Customer ") + code;
  }
  return rows;
}

void Define() {
  Declare({{RecordBegin, "UlbVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 60},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  SetWindowDefsFromObjectsOff(true);
  WindowBeginDef("UlbLClass", 1, "Bench list", "");
  // 25 rows of 16 pixels.
  RecordList2(5, 10, 500, 10 + kVisible * 16, "UlbVc");
  Rl2c(10, "Code", M4Str, 0, "Code", 1, "Code", 20, 0, 0, 0, 0);
  Rl2c(120, "Name", M4Str, 0, "Name", 1, "Name", 60, 0, 0, 0, 0);
  EndWindowDef();
}

void Fill(const std::vector<Row>& rows) {
  FileDesc2* reg = NameToVc(ggp, "UlbVc");
  recordsbench::InCommits(0, rows.size(), 2000, D4DiskHold, [&](size_t i) {
    record rec(reg);
    rec.set_cstring("Code", rows[i].code.c_str());
    rec.set_cstring("Name", rows[i].name.c_str());
    if (!RecordInsert(reg, rec.get_dpr())) {
      std::fprintf(stderr, "insert %zu refused\n", i);
      std::abort();
    }
  }, D4DiskFlush);
}

// The peer's model: the same strings, held in memory.
class MemoryModel : public QAbstractTableModel {
 public:
  explicit MemoryModel(const std::vector<Row>& rows) : rows_(rows) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
    const Row& r = rows_[size_t(index.row())];
    return QString::fromUtf8(index.column() == 0 ? r.code.c_str() : r.name.c_str());
  }

 private:
  const std::vector<Row>& rows_;
};

// Scrolls the table from the top to the bottom a page at a time and paints
// each page; the code shown on the last row.
QString ScrollAndPaint(QTableView* t) {
  const int rows = t->model()->rowCount();
  for (int top = 0; top < rows; top += kVisible) {
    t->scrollTo(t->model()->index(top, 0), QAbstractItemView::PositionAtTop);
    t->viewport()->grab();
  }
  return t->model()->index(rows - 1, 0).data().toString();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(std::atoi(argv[1]), 1000) : 100000;
  auto start = recordsbench::StartRecordBench(1, argv, "tarno_bench_ui_list", 0);
  StartRecordWindowBench();
  Define();
  const std::vector<Row> rows = MakeRows(n);
  recordsbench::CreateOursDb(start.folder, kCacheBytes);
  Fill(rows);
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }

  MemoryModel model(rows);
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; round++) {
    double t0 = Now();
    const int w = OSOpenM4Window(-1, 0, "UlbLClass", nullptr, 0, nullptr, nullptr, 0);
    // The core loads the first rows and learns the list's size, as the
    // window's opening does in the program.
    if (w > 0) FillAllRLrows(w);
    if (w > 0) SetTablesToReload(w);
    TarnoTableView* table = WindowRlTableView(w);
    benchratio::Check(table != nullptr, "the list window opens with its table");
    NativeWindowOf(w)->show();
    QApplication::processEvents();
    const QSize size = table->viewport()->size();
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    const QString ourLast = ScrollAndPaint(table);
    ours.push_back(Now() - t0);
    benchratio::Check(table->model()->rowCount() == n, "ours lists every record");
    benchratio::Check(ourLast.toStdString() == rows.back().code, "ours shows the last record");
    WClose(short(w), 1);
    QApplication::processEvents();

    t0 = Now();
    auto* peer = new QTableView;
    peer->setModel(&model);
    peer->verticalHeader()->hide();
    peer->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    peer->verticalHeader()->setDefaultSectionSize(rowHeight);
    peer->setColumnWidth(0, 110);
    peer->horizontalHeader()->setStretchLastSection(true);
    peer->resize(size + QSize(peer->verticalScrollBar()->sizeHint().width(), 20));
    peer->show();
    QApplication::processEvents();
    const QString theirLast = ScrollAndPaint(peer);
    theirs.push_back(Now() - t0);
    benchratio::Check(theirLast.toStdString() == rows.back().code, "Qt shows the last record");
    delete peer;
    QApplication::processEvents();
  }
  benchratio::Table out("A browse list of " + std::to_string(n) + " records paged top to bottom and painted, "
                        "against a QTableView over an in-memory model (median of 5)",
                        1);
  out.SetGoal("page through", 0.8, "Qt");
  out.AddPair("page through", "Qt", Median(ours), Median(theirs));
  out.Print();
  std::filesystem::remove_all(start.folder);
  return 0;
}
