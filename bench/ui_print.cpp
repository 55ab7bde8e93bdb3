// Printing a report on the printer medium through Qt (offscreen, no
// printer: the pages go to a PDF in prints/): a 50-page report of rows of
// three texts with a divider under every fifth row and one picture a page,
// written as a report writes it (recorded as report objects, then printed
// by OSPrintJob: one replay counts the pages, the next lays them out and
// draws them on paper), against a plain Qt program painting the same
// texts, lines and pictures with QPainter on a PDF QPrinter. Median of 5
// rounds each; ratio = plain Qt's time / ours (goal 0.8).
#include <stdlib.h>
#include <unistd.h>

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/osgui.h"
#include "platform/osprint.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "benchratio.h"
#include "output/r4docout.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4replaystate.h"
#include "output/r4repobj.h"
#include "values/m4val.h"
#include "uibench.h"

namespace {

// Rows of 15 screen points are 11 points on paper (15 / 1.45, rounded
// up): about 63 rows a page of A4 below the header.
constexpr int kRows = 3200;  // 50 pages
constexpr int kRounds = 5;

constexpr int kRowsAPage = 64;
constexpr double kPaperRow = 11;

// The picture of each page: a PNG of 64 x 48.
QByteArray Picture() {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

std::string Cell(int row, int column) {
  return (column == 0 ? "Item " : column == 1 ? "Stock row " : "") + std::to_string(row * 7 + column);
}

void PrintOurs(handle_dummy_struct* png) {
  ValRect where{};
  SetM4Val(&where.t, 700);
  SetM4Val(&where.l, 380);
  SetM4Val(&where.b, 748);
  SetM4Val(&where.r, 444);
  SetMedia(1);
  StartReportTJob("Bench", true);
  HdLeft(0, "Stock list");
  HdEnd();
  SetRepCol(2, 200);
  for (int row = 0; row < kRows; row++) {
    StartFormat(15);
    if (row % kRowsAPage == 0) PrintBMP(png, where, 0, 1);
    OutCell a, b, c;
    b.column = 2;
    c.column = 1;
    c.right = true;
    OutStr(a, Cell(row, 0));
    OutStr(b, Cell(row, 1));
    OutStr(c, Cell(row, 2));
    End2Format();
    if (row % 5 == 4) Black_Divider(0, 1);
  }
  End2Job();
}

// The same pages painted straight: rows 11 points apart below a header,
// the same margins, a page footer, the same lines.
void PrintPlain(const std::string& file, const QByteArray& png) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(file));
  printer.setFullPage(true);
  QPainter p(&printer);
  const double scale = printer.resolution() / 72.0;
  p.scale(scale, scale);
  const QRectF paper = printer.pageLayout().fullRect(QPageLayout::Point);
  const double left = paper.width() / 10, top = 32, bottom = paper.height() - 32 - 32 - 30;
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(10);
  double y = kPaperRow;
  for (int row = 0; row < kRows; row++) {
    if (y + kPaperRow > bottom) {
      p.drawText(QPointF(left, top + bottom + 20), QStringLiteral("Korvelheim"));
      printer.newPage();
      y = kPaperRow;
    }
    if (y == kPaperRow) {
      p.drawText(QPointF(left, top), QStringLiteral("Stock list"));
      p.drawImage(QRectF(left + 380, top + 700, 64, 48), QImage::fromData(png));
    }
    p.setFont(font);
    p.drawText(QPointF(left, top + y), QString::fromStdString(Cell(row, 0)));
    p.drawText(QPointF(left + 200, top + y), QString::fromStdString(Cell(row, 1)));
    const QString right = QString::fromStdString(Cell(row, 2));
    p.drawText(QPointF(left + 480 - QFontMetricsF(font).horizontalAdvance(right), top + y), right);
    y += kPaperRow;
    if (row % 5 == 4) p.drawLine(QPointF(left, top + y - 4), QPointF(left + 480, top + y - 4));
  }
}

}  // namespace

int main() {
  StartUiBenchCore();
  OSAllowGUI(true);
  if (!OSInitGUI()) {
    std::fprintf(stderr, "the desktop application could not start\n");
    return 1;
  }
  char folder[] = "/tmp/tarno-bench-print-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) return 1;
  const QByteArray png = Picture();
  handle_dummy_struct* pngHandle = M4HandleFromMem(png.constData(), int(png.size()));
  std::vector<double> oursTimes, plainTimes;
  for (int round = 0; round < kRounds; round++) {
    double start = benchratio::Now();
    PrintOurs(pngHandle);
    oursTimes.push_back(benchratio::Now() - start);
    start = benchratio::Now();
    PrintPlain("plain.pdf", png);
    plainTimes.push_back(benchratio::Now() - start);
  }
  m4free(pngHandle);
  benchratio::Check(PrintPagesDone() >= 50, "our report printed 50 pages (" + std::to_string(PrintPagesDone()) + ")");
  benchratio::Check(ThreadDocReplayJob().pageCount == PrintPagesDone(), "the counting replay found the pages drawn");
  benchratio::Check(std::filesystem::file_size("plain.pdf") > 0, "the plain program wrote its PDF");
  std::filesystem::remove_all(folder);
  benchratio::Table t(
      "A 50-page report (3,200 rows of three texts, a divider every fifth row, a picture a page) to PDF, median of 5");
  t.SetGoal("ui_print", 0.8);
  t.AddPair("ui_print/pages-50", "plain Qt", benchratio::Median(oursTimes), benchratio::Median(plainTimes));
  t.Print();
  return 0;
}
