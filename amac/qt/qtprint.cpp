// The printer medium on Qt: report pages painted on a QPrinter (a CUPS
// queue, or with no printer at all a PDF file in the data folder's
// prints/), the print panel and the page set-up panels, opened with
// open() and served by our modal passes.
#include "amac/qt/qtprint.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/osprint.h"
#include "platform/osrunloop.h"
#include "amac/qt/qttext.h"
#include "base/m4log.h"
#include "forms/g4picrender.h"

namespace {

void qtprint_log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

std::function<bool(QDialog*)> g_panelAnswer;

struct QtPaper {
  std::unique_ptr<QPrinter> printer;
  QPainter painter;
  std::string file;  // the PDF written when there is no printer
};
std::unique_ptr<QtPaper> g_paper;

// Runs the panel until it is closed: true when confirmed.
bool qtprint_run_panel(QDialog& dialog) {
  dialog.setWindowModality(Qt::ApplicationModal);
  bool done = false;
  int result = 0;
  QObject::connect(&dialog, &QDialog::finished, [&](int r) {
    result = r;
    done = true;
  });
  // show(), not open(), which would make the panel modal to no window.
  dialog.show();
  if (g_panelAnswer && !done) {
    const bool yes = g_panelAnswer(&dialog);
    if (!done) yes ? dialog.accept() : dialog.reject();
  }
  while (!done) OSRunLoopRunOnce(kOSModeModal, kOSDistantFuture);
  dialog.hide();
  return result == QDialog::Accepted;
}

// The record's page format and printer settings on the printer.
void qtprint_apply(QPrinter& printer, const OSPrintRecord& record) {
  const QString paper = QtText(PrintRecordValue(record.pageFormat, "paper"));
  if (!paper.isEmpty()) {
    for (int id = 0; id <= int(QPageSize::LastPageSize); id++)
      if (QPageSize::key(QPageSize::PageSizeId(id)) == paper) {
        printer.setPageSize(QPageSize(QPageSize::PageSizeId(id)));
        break;
      }
  }
  if (PrintRecordValue(record.pageFormat, "orientation") == "1") printer.setPageOrientation(QPageLayout::Landscape);
  const int copies = atoi(PrintRecordValue(record.printSettings, "copies").c_str());
  if (copies > 1 && copies < 1000) printer.setCopyCount(copies);
}

// The record of what the printer is set to now.
OSPrintRecord qtprint_record(const QPrinter& printer) {
  OSPrintRecord record;
  const QPageLayout layout = printer.pageLayout();
  record.pageFormat = "paper=" + layout.pageSize().key().toStdString() +
                      "\norientation=" + (layout.orientation() == QPageLayout::Landscape ? "1" : "0") + "\n";
  record.printSettings = "copies=" + std::to_string(printer.copyCount()) + "\n";
  record.printer = printer.outputFormat() == QPrinter::NativeFormat ? printer.printerName().toStdString() : "";
  return record;
}

// The printer a job goes to: the record's when the system lists it, else
// the default one; empty when the system has no printer.
QString qtprint_choose(const std::string& wanted) {
  const QStringList names = QPrinterInfo::availablePrinterNames();
  if (names.isEmpty()) return {};
  if (!wanted.empty() && names.contains(QtText(wanted))) return QtText(wanted);
  const QString fallback = QPrinterInfo::defaultPrinterName();
  return fallback.isEmpty() ? names.first() : fallback;
}

// A new file prints/<title>-<n>.pdf of this user's (the title made a
// plain name).
std::string qtprint_pdf_file(const std::string& title) {
  QDir().mkpath(QStringLiteral("prints"));
  std::string base;
  for (char c : title.substr(0, 60)) base += (isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  if (base.empty()) base = "report";
  for (int n = 1; n < 10000; n++) {
    const std::string path = "prints/" + base + "-" + std::to_string(n) + ".pdf";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  return {};
}

bool qtprint_available() { return true; }

bool qtprint_begin(const OSPrintRecord& record, const std::string& title, bool panel, double* width, double* height) {
  if (g_paper) return false;
  auto paper = std::make_unique<QtPaper>();
  paper->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  QPrinter& printer = *paper->printer;
  const QString name = qtprint_choose(record.printer);
  if (name.isEmpty()) {
    paper->file = qtprint_pdf_file(title);
    if (paper->file.empty()) {
      qtprint_log("Print: no printer and no file in prints/ for " + title);
      return false;
    }
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QtText(paper->file));
  } else {
    printer.setPrinterName(name);
    if (!record.printer.empty() && name != QtText(record.printer))
      qtprint_log("Print: the printer " + record.printer + " is not there; " + name.toStdString() + " prints");
  }
  qtprint_apply(printer, record);
  printer.setFullPage(true);
  printer.setDocName(QtText(title));
  if (panel) {
    QPrintDialog dialog(&printer);
    if (!qtprint_run_panel(dialog)) {
      if (!paper->file.empty()) QFile::remove(QtText(paper->file));
      return false;
    }
    // Without a printer the pages still go to the file chosen here.
    if (!paper->file.empty()) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QtText(paper->file));
    }
  }
  if (!paper->painter.begin(&printer)) {
    qtprint_log("Print: the printer " + printer.printerName().toStdString() + " did not start the job");
    if (!paper->file.empty()) QFile::remove(QtText(paper->file));
    return false;
  }
  // Paper points from the paper's top left.
  const double scale = printer.resolution() / 72.0;
  paper->painter.scale(scale, scale);
  const QRectF full = printer.pageLayout().fullRect(QPageLayout::Point);
  *width = full.width();
  *height = full.height();
  g_paper = std::move(paper);
  return true;
}

void qtprint_new_page() {
  if (g_paper) g_paper->printer->newPage();
}

// The font of a text and its metrics, kept while texts of the same kind
// follow one another (a report's rows are all alike).
struct QtPaperFont {
  bool bold = false, grey = false;
  int size = 0;
  QFont font;
  std::unique_ptr<QFontMetricsF> metrics;
};

QtPaperFont& qtprint_font(bool bold, double size, bool grey) {
  static QtPaperFont cached;
  // The painter counts in points: the font's size is given in them.
  const int pixels = std::max(1, int(size + 0.5));
  if (!cached.metrics || cached.bold != bold || cached.grey != grey || cached.size != pixels) {
    cached.font = QFont(grey ? QStringLiteral("Liberation Serif") : QStringLiteral("Liberation Sans"));
    cached.font.setPixelSize(pixels);
    cached.font.setBold(bold);
    cached.metrics = std::make_unique<QFontMetricsF>(cached.font);
    cached.bold = bold;
    cached.grey = grey;
    cached.size = pixels;
  }
  return cached;
}

void qtprint_text(double x, double y, const std::string& utf8, int align, bool bold, double size, bool grey) {
  if (!g_paper) return;
  QPainter& p = g_paper->painter;
  const QtPaperFont& f = qtprint_font(bold, size, grey);
  if (p.font() != f.font) p.setFont(f.font);
  const QString text = QtText(utf8);
  const double w = align == 0 ? 0 : f.metrics->horizontalAdvance(text);
  if (grey) {
    p.save();
    p.setOpacity(0.4);
    p.setPen(QColor::fromRgbF(0.6f, 0.6f, 0.6f));
    p.translate(x, y);
    p.rotate(-45);
    p.drawText(QPointF(-w / 2, 0), text);
    p.restore();
    return;
  }
  if (p.pen().color() != Qt::black) p.setPen(Qt::black);
  p.drawText(QPointF(align == 2 ? x - w : align == 1 ? x - w / 2 : x, y), text);
}

void qtprint_styled_text(double x, double y, const std::string& utf8, int align, const std::string& family,
                         double size, int face) {
  if (!g_paper) return;
  QPainter& p = g_paper->painter;
  QFont font(family.empty() ? QStringLiteral("Liberation Sans") : QtText(family));
  font.setPixelSize(std::max(1, int(size + 0.5)));
  font.setBold(face & 1);
  font.setItalic(face & 2);
  p.setFont(font);
  p.setPen(Qt::black);
  const QString text = QtText(utf8);
  const double w = align == 0 ? 0 : QFontMetricsF(font).horizontalAdvance(text);
  p.drawText(QPointF(align == 2 ? x - w : align == 1 ? x - w / 2 : x, y), text);
}

// The resolution a PDF or EPS picture is rendered at for paper.
constexpr int kPdfPictureDpi = 300;

// An EPS picture cropped to its bounding box, rendered by ghostscript in
// its safe mode (the PostScript comes from a document: it may neither read
// nor write files nor run programs); *pointsPerPixel receives its scale.
QImage qtprint_eps_picture(const void* bytes, size_t size, double* pointsPerPixel) {
  std::string png;
  int dpi = kPdfPictureDpi;
  if (!RenderPicturePng(PictureSource::kEps, bytes, size, kPdfPictureDpi, 30, "Print", &png, &dpi)) return QImage();
  *pointsPerPixel = 72.0 / dpi;
  return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
}

}  // namespace

QImage QtPdfFirstPage(const void* bytes, size_t size, int dpi, int seconds, const char* what) {
  std::string png;
  if (!RenderPicturePng(PictureSource::kPdf, bytes, size, dpi, seconds, what, &png)) return QImage();
  return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
}

namespace {

bool qtprint_image(const void* bytes, size_t size, double x, double y, double w, double h, bool fit) {
  if (!g_paper) return false;
  QImage image = QImage::fromData(static_cast<const uchar*>(bytes), int(std::min<size_t>(size, INT32_MAX)));
  // A PDF or EPS picture keeps its size in points.
  double pointsPerPixel = 1;
  if (image.isNull() && size > 5 && std::memcmp(bytes, "%PDF-", 5) == 0) {
    image = QtPdfFirstPage(bytes, size, kPdfPictureDpi, 30, "Print");
    pointsPerPixel = 72.0 / kPdfPictureDpi;
  } else if (image.isNull() && LooksLikeEps(bytes, size)) {
    image = qtprint_eps_picture(bytes, size, &pointsPerPixel);
  }
  if (image.isNull()) return false;
  QPainter& p = g_paper->painter;
  p.save();
  p.setClipRect(QRectF(x, y, w, h));
  QSizeF shown(image.width() * pointsPerPixel, image.height() * pointsPerPixel);
  if (fit) shown.scale(w, h, Qt::KeepAspectRatio);
  p.drawImage(QRectF(QPointF(x, y), shown), image);
  p.restore();
  return true;
}

void qtprint_fill(double x, double y, double w, double h) {
  if (g_paper) g_paper->painter.fillRect(QRectF(x, y, w, h), Qt::black);
}

double qtprint_text_width(const std::string& utf8, bool bold, double size) {
  return qtprint_font(bold, size, false).metrics->horizontalAdvance(QtText(utf8));
}

void qtprint_line(double x1, double y1, double x2, double y2, double width, int pattern) {
  if (!g_paper) return;
  g_paper->painter.setPen(QPen(pattern == 4 ? QColor(Qt::gray) : QColor(Qt::black), width));
  g_paper->painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

bool qtprint_end() {
  if (!g_paper) return false;
  const bool ok = g_paper->painter.end();
  if (!g_paper->file.empty()) qtprint_log("Print: no printer; the pages went to " + g_paper->file);
  g_paper.reset();
  return ok;
}

// A panel of type Panel on a printer set up as the record says: 0 with
// the record of what was chosen, -1 when cancelled.
template <class Panel>
int qtprint_record_panel(OSPrintRecord* record) {
  QPrinter printer(QPrinter::HighResolution);
  const QString name = qtprint_choose(record->printer);
  if (!name.isEmpty()) printer.setPrinterName(name);
  qtprint_apply(printer, *record);
  Panel panel(&printer);
  if (!qtprint_run_panel(panel)) return -1;
  *record = qtprint_record(printer);
  return 0;
}

int qtprint_page_setup(OSPrintRecord* record) { return qtprint_record_panel<QPageSetupDialog>(record); }
int qtprint_print_panel(OSPrintRecord* record) { return qtprint_record_panel<QPrintDialog>(record); }

// The HTML laid out for paper at the width: Qt's rich-text layout, which
// reads no file and no address of the page.
std::unique_ptr<QTextDocument> qtprint_html_document(const std::string& html, double width) {
  auto doc = std::make_unique<QTextDocument>();
  doc->setDocumentMargin(0);
  doc->setHtml(QtText(html));
  doc->setTextWidth(width);
  return doc;
}

bool qtprint_html_size(const std::string& html, double width, double* docWidth, double* docHeight) {
  const std::unique_ptr<QTextDocument> doc = qtprint_html_document(html, width);
  *docWidth = std::max(width, doc->idealWidth());
  *docHeight = doc->size().height();
  return true;
}

void qtprint_html(const std::string& html, double x, double y, double w, double h, double scale, int page) {
  if (!g_paper || !(scale > 0)) return;
  const std::unique_ptr<QTextDocument> doc = qtprint_html_document(html, w);
  QPainter& p = g_paper->painter;
  p.save();
  p.setClipRect(QRectF(x, y, w, h));
  p.translate(x, y);
  p.scale(scale, scale);
  const double top = HtmlPageScroll(page, h, scale);
  p.translate(0, -top);
  doc->drawContents(&p, QRectF(0, top, std::max(w, doc->idealWidth()), h / scale));
  p.restore();
}

}  // namespace

void QtPrintAnswerPanels(std::function<bool(QDialog*)> answer) { g_panelAnswer = std::move(answer); }

void QtPrintInstall() {
  gOSPrintShell.available = qtprint_available;
  gOSPrintShell.begin = qtprint_begin;
  gOSPrintShell.newPage = qtprint_new_page;
  gOSPrintShell.text = qtprint_text;
  gOSPrintShell.line = qtprint_line;
  gOSPrintShell.textWidth = qtprint_text_width;
  gOSPrintShell.styledText = qtprint_styled_text;
  gOSPrintShell.fill = qtprint_fill;
  gOSPrintShell.image = qtprint_image;
  gOSPrintShell.end = qtprint_end;
  gOSPrintShell.pageSetup = qtprint_page_setup;
  gOSPrintShell.printPanel = qtprint_print_panel;
  gOSPrintShell.htmlSize = qtprint_html_size;
  gOSPrintShell.html = qtprint_html;
}
