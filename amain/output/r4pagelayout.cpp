// Page layout on the local media: margins, column positions, pages with
// their header lines, recorded page headers and footers, rows, line ends
// and dividers, and the PC text printer's line.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/osclipboard.h"
#include "platform/osprint.h"
#include "platform/osreport.h"
#include "controls/w4repaint.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4codepage.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/m4threadmaps.h"
#include "commands/w4shell.h"
#include "defs/d8lang.h"
#include "defs/d8usererr.h"
#include "engine/d4slots.h"
#include "files/f4shutdown.h"
#include "files/m4printer.h"
#include "forms/g4pdf.h"
#include "impex/i4qslfiles.h"
#include "impex/i4textout.h"
#include "output/r4html.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4replaystate.h"
#include "output/r4reppaint.h"
#include "output/r4repobj.h"
#include "output/r4screenlines.h"
#include "records/m4record.h"
#include "records/m4runpack.h"
#include "winmgr/w4contentrect.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

bool PlCancelled() { return GetThreadRepCancel(); }

bool PlPageMedium(short m) { return m == 1 || PdfMedium(m); }

bool PlHeaderMedium(short m) {
  return m == 1 || m == 10 || m == 17 || m == 21 || m == 22 || m == 24 || m == 25 || m == 27;
}

std::string PlText(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

int16_t PlColumnUnit(const PrintJobArea& job) { return job.columnUnit > 0 ? job.columnUnit : 1; }

// Writes bytes to the PC printer; a port that takes them no longer
// cancels the report (logged once), so the rest is not lost silently.
void PlPcWrite(const std::string& bytes) {
  if (bytes.empty() || PlCancelled()) return;
  if (M4PCPrintWrite(0, bytes.data(), int32_t(bytes.size())) != 0)
    SetRepCancel("PC printer: writing to the port failed");
}

// The printed cells (1 to 120) of a PC line, blanks at the end left off.
std::string PlPcCells(const unsigned char* line) {
  int n = 120;
  while (n > 0 && line[n] == ' ') n--;
  return std::string(reinterpret_cast<const char*>(line + 1), size_t(n));
}

// Fills cells from..to (inclusive) of a PC line, cut to cells 0 to 255.
void PlPcFill(unsigned char* line, int from, int to, char c) {
  from = std::max(from, 0);
  to = std::min(to, 255);
  for (int i = from; i <= to; i++) line[i] = static_cast<unsigned char>(c);
}

// The character cell of a column on the PC printer (-1: the column is
// not defined).
int PlPcCell(int16_t column) {
  const PrintJobArea& job = ThreadPrintJob();
  const int16_t pos = PrScaleCol(job.columns, column);
  if (pos == -1) return -1;
  return pos / PlColumnUnit(job);
}

// Plays a recorded page header or footer from its first item.
void PlReplay(const std::string& objects) {
  if (objects.empty()) return;
  PrintJobArea& job = ThreadPrintJob();
  DocReplayJob& replay = ThreadDocReplayJob();
  const int32_t position = replay.replayPosition;
  replay.replayPosition = 0;
  job.replayingPageObjects = true;
  int32_t version = kROStreamVersion;
  unsigned char cancelled = 0;
  DoRepObj(objects.data(), int(objects.size()), &cancelled, &version);
  ThreadPrintJob().replayingPageObjects = false;
  ThreadDocReplayJob().replayPosition = position;
}

}  // namespace

bool ReportMirrored() {
  const record* criteria = ThreadReportCriteria();
  return criteria && criteria->field_offset("Mirrorf") >= 0 && criteria->get_integer("Mirrorf") != 0;
}

// ---- Margins and columns ----

namespace {

int16_t PlPageMargin(bool left) {
  const PrintJobArea& job = ThreadPrintJob();
  if (job.pageWidth > job.pageHeight) return 32;
  if (!left) return 32;
  return int16_t(job.pageWidth > 0 ? job.pageWidth / 10 : 64);
}

void PlScreenMarginTrace() { LogCText("Use LeftScreenMargin instead", kVerbSilent, nullptr); }

}  // namespace

int16_t LeftMargin(short medium) {
  if (PlPageMedium(medium)) return PlPageMargin(true);
  if (medium == 6) {
    PlScreenMarginTrace();
    return 10;
  }
  return 0;
}

int16_t TopMargin(short medium) {
  if (PlPageMedium(medium)) {
    const PrintJobArea& job = ThreadPrintJob();
    return int16_t(job.pageWidth > job.pageHeight ? job.pageHeight / 40 : 32);
  }
  return medium == 6 ? 20 : 0;
}

int16_t RightMargin(short medium) {
  if (PlPageMedium(medium)) return PlPageMargin(false);
  if (medium == 6) {
    PlScreenMarginTrace();
    return 26;
  }
  return 0;
}

int16_t BottomMargin(short medium) { return PlPageMedium(medium) ? 32 : 0; }

int16_t PreScalePrCol(const int16_t* table, int16_t column) {
  return column >= 0 && column < kColumns && table[0] != -1 ? table[column] : column;
}

int16_t PrScaleCol(const int16_t* table, int16_t column) {
  int pos = PreScalePrCol(table, column);
  if (pos == -1) return -1;
  if (ReportMirrored() && table[1] != -1) pos = table[1] - pos;
  if (table[10] != 0 && table[1] != 0 && table[10] != table[1]) pos = int(table[10]) * pos / table[1];
  return int16_t(pos);
}

bool PdfMedium(short m) { return m == 22 || m == 25 || m == 27; }

// ---- Header block ----

void DoHdStart() {
  PrintJobArea& job = ThreadPrintJob();
  const short m = CurrentMedia();
  if (PlHeaderMedium(m) || m == 6) {
    job.headerCount = -1;
    if (m != 21 && m != 24) job.inHeaderBlock = true;
    if (m != 6)
      for (int i = 0; i < kHeaderLines; i++) job.headerLeft[i].clear(), job.headerRight[i].clear();
    HtmlHeaderStart();
  }
}

namespace {

// A header text stored as line n (cut to lines 0 to 9), unpacked and cut
// to 255 bytes.
void PlStoreHeader(int16_t line, const std::string& text, bool right) {
  if (!PlHeaderMedium(CurrentMedia())) return;
  PrintJobArea& job = ThreadPrintJob();
  const int i = HeaderLineIndex(line);
  if (job.headerCount < i) job.headerCount = i;
  hstring unpacked;
  RUnpack(reinterpret_cast<const unsigned char*>(text.data()), int(text.size() > 255 ? 255 : text.size()), unpacked);
  std::string t = PlText(unpacked);
  if (t.size() > 255) t.resize(255);
  (right ? job.headerRight[i] : job.headerLeft[i]) = t;
}

// A header line on the screen: the lines up to it move the position down
// 15 each, then the text is a row at column 0 (left) or 1 (right).
void PlScreenHeader(int16_t line, const std::string& text, bool right) {
  PrintJobArea& job = ThreadPrintJob();
  const int n = HeaderLineIndex(line);
  if (n > job.headerCount) {
    job.yPos += 15 * (n - job.headerCount);
    job.lastColumn = 0;
    job.headerCount = n;
  }
  OutCell cell;
  cell.column = right ? 1 : 0;
  cell.right = right;
  DoOutStr(cell, text);
}

}  // namespace

void DoHdLeft(int16_t line, const std::string& text) {
  if (CurrentMedia() == 6) PlScreenHeader(line, text, false);
  else PlStoreHeader(line, text, false);
}

void DoHdRight(int16_t line, const std::string& text) {
  if (CurrentMedia() == 6) PlScreenHeader(line, text, true);
  else PlStoreHeader(line, text, true);
}

void DoHdEnd() {
  PrintJobArea& job = ThreadPrintJob();
  if (CurrentMedia() == 6) {
    const int wn = ReportScreenWindow();
    if (!wn) return;
    // The header's height reserves the top of the window; the report's
    // rows start again at 0 below it.
    WindowDesc(wn)->contentTop = int16_t(std::min<int32_t>(job.yPos + 7, 32767));
    SetRpRt(short(wn));
    job.yPos = 0;
  }
  job.inHeaderBlock = false;
}

// ---- Strings on the printer and the PC printer ----

void PrStr(int16_t column, bool right, const std::string& text) {
  PrDrawM4Str(false, column, -1, right, 0, false, false, text, false);
}

void PcDrawM4Str(int16_t column, bool right, int16_t overstrike, const std::string& given) {
  if (given.empty()) return;
  std::string text = given.size() > 255 ? given.substr(0, 255) : given;
  if (const uint8_t* map = ThreadExportMap()) {
    char out[256];
    const int n = Utf8ToCp(text.data(), int(text.size()), out, 255, map);
    text.assign(out, size_t(n > 0 ? n : 0));
    if (text.empty()) return;
  }
  const int c = PlPcCell(column);
  if (c < 0) return;
  const int length = int(text.size());
  const int start = right ? c - length : c;
  const int end = right ? c : c + length;
  PrintJobArea& job = ThreadPrintJob();
  if (start < job.lastColumn) {
    // The text would run into what the line holds: the line goes first.
    NewLin2(job.rowHeight);
    ClearPcLine(&ThreadPrintJob());
  }
  PrintJobArea& now = ThreadPrintJob();
  now.lastColumn = int16_t(std::min(end, 32767));
  for (int i = 0; i < length; i++) {
    const int cell = start + 1 + i;
    if (cell < 1 || cell > 255) continue;
    now.pcLine[cell] = static_cast<unsigned char>(text[size_t(i)]);
    if (overstrike) now.pcUnderline[cell] = '-';
  }
  if (overstrike) now.pcUnderlineEmpty = false;
  now.pcLineEmpty = false;
}

// ---- Pages ----

namespace {

// The rule under the header and the header's page number.
std::string PlPageNumberText(int32_t page) {
  hstring text;
  HSetStr(text, 1533);
  return "    " + PlText(text) + std::to_string(int16_t(page));
}

void PlPcRule(int16_t fromColumn, int16_t toColumn, char c) {
  PrintJobArea& job = ThreadPrintJob();
  const int from = std::max(PlPcCell(fromColumn), 0);
  const int to = PlPcCell(toColumn);
  PlPcFill(job.pcLine, from, to, c);
  job.pcLineEmpty = false;
}

}  // namespace

// Set while the header lines of a page are written: a header taller than
// the page must not end that page again (which would start the next one
// with the same header, without end).
namespace {
thread_local bool t_headerOut = false;
}  // namespace

void HdOut() {
  const short m = CurrentMedia();
  if (HtmlMedium(m)) {
    HtmlHeaderOut();
    return;
  }
  PrintJobArea& job = ThreadPrintJob();
  if (job.headerCount < 0) return;
  const bool mirror = ReportMirrored();
  const bool outer = !t_headerOut;
  t_headerOut = true;
  struct Done {
    bool outer;
    ~Done() {
      if (outer) t_headerOut = false;
    }
  } done{outer};
  for (int i = 0; i <= job.headerCount && i < kHeaderLines; i++) {
    const std::string left = ThreadPrintJob().headerLeft[i];
    std::string right = ThreadPrintJob().headerRight[i];
    if (i == 0) right += PlPageNumberText(ThreadPrintJob().pageNumber);
    if (m == 1) {
      ThreadPrintJob().yPos += OSScaleRepRow(15);
      PrStr(0, mirror, left);
      PrStr(1, !mirror, right);
    } else if (m == 10) {
      ThreadPrintJob().yPos += 1;
      ClearPcLine(&ThreadPrintJob());
      PcDrawM4Str(0, mirror, 0, left);
      PcDrawM4Str(1, !mirror, 0, right);
      NewLin2(15);
    } else if (PdfMedium(m)) {
      ThreadPrintJob().yPos += 15;
      PdfDrawM4Str(int16_t(mirror), 0, 0, mirror, 0, false, 0, left, nullptr);
      PdfDrawM4Str(int16_t(mirror), 1, 0, !mirror, 0, false, 0, right, nullptr);
    }
  }
  PrintJobArea& after = ThreadPrintJob();
  if (m == 1 || PdfMedium(m)) {
    after.yPos += m == 1 ? OSScaleRepRow(15) : 15;
    if (m == 1) PrDrawDivider(0, after.columns[1], after.yPos, 6);
    else PdfDrawDivider(0, after.columns[1], int16_t(after.yPos), 6);
    after.yPos += 23;
    after.lastColumn = 0;
  } else if (m == 10) {
    ClearPcLine(&after);
    PlPcRule(after.columns[0] == -1 ? 0 : after.columns[0], after.columns[1], '=');
    after.yPos += 1;
    NewLin2(8);
    NewLin2(15);
  }
}

void DoStartPage() {
  PrintJobArea& job = ThreadPrintJob();
  job.pageInRange = false;
  job.pageNumber++;
  if (PageCountingPass()) ThreadDocReplayJob().pageCount = int16_t(job.pageNumber);
  if ((job.firstPage > 0 && job.firstPage > job.pageNumber) || (job.lastPage > 0 && job.lastPage < job.pageNumber))
    return;
  job.pageInRange = job.pageStarted = job.pageOpen = true;
  job.inPageEnd = false;
  const short m = CurrentMedia();
  if (m == 1) {
    if (!PlCancelled()) PrintStartPage();
  } else if (m == 10) {
    job.yPos = 0;
    HdOut();
  } else if (m == 17) {
    HdOut();
  } else if (m == 21 || m == 24) {
    if (gbasep && gbasep->sw.newReportWindows) return;
    HdOut();
  } else if (PdfMedium(m)) {
    if (!PlCancelled()) PdfStartPage();
  } else {
    return;
  }
  const PrintJobArea& now = ThreadPrintJob();
  if (now.pageHeaderHeight != -1 && (now.pageNumber > 1 || now.pageHeaderOnFirstPage))
    PlReplay(std::string(now.pageHeaderObjects));
}

void DoEndM4Page(bool last) {
  PrintJobArea& job = ThreadPrintJob();
  if (job.replayingPageObjects || job.inPageEnd) return;
  job.inPageEnd = true;
  const short m = CurrentMedia();
  if (!PlCancelled()) {
    if (PlPageMedium(m)) {
      if (job.footerHeight != -1 && (!last || job.footerOnLastPage) && !job.footerObjects.empty()) {
        job.yPos = job.pageBottom - job.footerHeight + 10;
        PlReplay(std::string(job.footerObjects));
      }
      const bool mirror = ReportMirrored();
      if (m == 1) PrintEndPage(mirror, false);
      else PdfEndPage(int16_t(mirror), false);
      PrintJobArea& now = ThreadPrintJob();
      now.pageStarted = now.pageOpen = false;
      now.yPos = 0;
    } else if (m == 10) {
      const int64_t returns = ReportBlockInt(GetThreadCompno(), "PCPrintBlock", 1);
      std::string bytes(size_t(returns > 0 ? std::min<int64_t>(returns, 1000) : 0), '\r');
      bytes += '\f';
      PlPcWrite(bytes);
      job.pageStarted = job.pageOpen = false;
      job.yPos = 0;
    }
  }
  ThreadPrintJob().inPageEnd = false;
}

// ---- Rows, lines and dividers ----

void DoStartFormat(int16_t height, bool chartRow) {
  PrintJobArea& job = ThreadPrintJob();
  const short m = CurrentMedia();
  if (!PlCancelled() && job.rowOpen) End2Format();
  if (!PlCancelled() && job.pageStarted) {
    // A row that would reach the page bottom (or the footer above it)
    // starts the next page.
    if (PlPageMedium(m) && !job.replayingPageObjects && height + job.yPos + job.footerHeight >= job.pageBottom)
      EndM4Page(false);
    else if (m == 10 && job.yPos >= job.pageBottom)
      EndM4Page(false);
  }
  if (!PlCancelled() && !ThreadPrintJob().pageStarted) DoStartPage();
  if (HtmlMedium(m)) HtmlRowStart(chartRow, height);
  ThreadPrintJob().rowHeight = height;
  if (m != 28) ClearPcLine(&ThreadPrintJob());
}

void DoNewLin2(int16_t spacing) {
  if (PlCancelled()) return;
  const short m = CurrentMedia();
  if (PlPageMedium(m)) {
    if (!ThreadPrintJob().pageStarted) DoStartPage();
    PrintJobArea& job = ThreadPrintJob();
    job.yPos += m == 1 ? OSScaleRepRow(spacing) : spacing;
    job.lastColumn = 0;
    if (job.yPos > job.pageBottom) EndM4Page(false);
    if (!ThreadPrintJob().pageStarted) DoStartPage();
    return;
  }
  if (m == 10) {
    PrintJobArea& job = ThreadPrintJob();
    std::string bytes;
    // Every line is struck twice, as the PC printer's documents are; a
    // line with nothing in its printed cells prints nothing.
    const std::string line = job.pcLineEmpty ? std::string() : PlPcCells(job.pcLine);
    if (!line.empty()) bytes += line + "\r" + line + "\r";
    const std::string under = job.pcUnderlineEmpty ? std::string() : PlPcCells(job.pcUnderline);
    if (!under.empty()) bytes += "        " + under + "\r";
    bytes += '\n';
    PlPcWrite(bytes);
    job.yPos += 1;
    ClearPcLine(&job);
    job.lastColumn = 0;
    if (job.yPos > job.pageBottom && !t_headerOut) EndM4Page(false);
    if (!ThreadPrintJob().pageStarted) DoStartPage();
    return;
  }
  PrintJobArea& job = ThreadPrintJob();
  if (m == kMediaExportFile) {
    ExpLineEnd();
  } else if (m == 5 || m == 15 || m == 20) {
    AppendReportText(std::string(), '\r');
  } else if (HtmlMedium(m)) {
    HtmlRowEnd();
    job.lastColumn = 0;
  } else if (m == 6) {
    job.lastColumn = 0;
  }
  ThreadPrintJob().yPos += spacing;
}

namespace {
constexpr int kPaperDividerRoom = 4;
}  // namespace

void DoDividr2(int16_t from, int16_t to, int16_t pattern) {
  if (PlCancelled()) return;
  const short m = CurrentMedia();
  if (!ThreadPrintJob().pageStarted) {
    DoStartPage();
    if (m == 21 || m == 24) HtmlDividerRowStart();
  }
  PrintJobArea& job = ThreadPrintJob();
  if (m == 6 || m == 24) {
    ScreenRowArgs row;
    row.line = job.yPos - 3;
    row.column = from;
    row.column2 = to;
    row.kind = kScreenRowDivider;
    row.pattern = pattern;
    ScreenWrite(ReportScreenWindow(), row);
    job.yPos += 1;
    job.lastColumn = 0;
  }
  if (PlCancelled()) return;
  if (HtmlMedium(m)) HtmlDivider(from, to, pattern);
  if (PdfMedium(m)) PdfDrawDivider(from, to, int16_t(job.yPos - 1), pattern);
  if (m == 1) {
    // Paper rows lie closer than the PDF's (15 scaled to 11 points): the
    // rule goes 4 points below the row it closes, and the next row moves
    // down to lie 15 below that row, as on the PDF, so that the rule is
    // clear of its accented capitals.
    PrDrawDivider(from, to, job.yPos - 3, pattern);
    job.yPos += kPaperDividerRoom;
  }
  if (m == 10) {
    ClearPcLine(&job);
    PlPcRule(from, to, pattern == 6 ? '=' : '-');
    NewLin2(1);
  }
}

// ---- The job end ----

void DoEndJob() {
  PrintJobArea& job = ThreadPrintJob();
  if (job.pageOpen) DoEndM4Page(true);
  const short m = CurrentMedia();
  HtmlJobEnd();
  if (PdfMedium(m)) PdfEndJob();
  if (m == 1) PrintEndJob();
  // The job start's wait window (and any other) closes with the job.
  if (PdfMedium(m) || m == 1 || m == 5 || m == 20) EndWait();
  if (m == 0 || m == kMediaExportFile) {
    if (GetThreadExportFile() >= 0 && !CloseExportQSLFile()) {
      LogCText("report: the export file was not written whole", kVerbSilent, nullptr);
      ThreadPrintJob().exportError = true;
    }
    EndWait();
    if (ThreadPrintJob().exportError) Error0(1563);
    ThreadPrintJob().exportError = false;
  } else if (m == 10) {
    // A cancelled page still leaves the printer at the top of the next.
    if (PlCancelled()) (void)M4PCPrintWrite(0, "\f", 1);
    EndWait();
    (void)ClosePCprinter();
  } else if (m == 5 || m == 20) {
    handle_dummy_struct* h = GetThreadScrTxtH();
    if (h == NotLoadedMarker()) h = nullptr;
    const int n = HandleSize(h);
    if (m == 5) {
      PutM4Scrap(n, h ? reinterpret_cast<const char*>(h) : "");
    } else {
      const std::string path = OSPasteReportInExcel(std::string(h ? reinterpret_cast<const char*>(h) : "", size_t(n)));
      if (path.empty()) LogCText("report: the spreadsheet text was not written", kVerbSilent, nullptr);
    }
    DisposeThreadScrTxtH();
  }
  if (m == 6) {
    if (const int wn = ReportScreenWindow()) {
      WindowDesc(wn)->jobRunning = 0;
      RedoRowbreak(wn);
      SetUpdate(short(wn));
    }
    SetThreadReportWindow(0);
  } else if (m == 24) {
    // The window's report view shows the thread's HTML when the window is
    // painted, and at once here: the view covers the window's body, and a
    // desktop paints no window its views wholly hide.
    if (const int wn = ReportScreenWindow()) {
      WindowDesc(wn)->jobRunning = 0;
      if (gbasep && gbasep->sw.htmlReports) {
        SetUpdate(short(wn));
        OSDispRep(wn, -1, 0, 0);
      }
    }
    // A report window of its own, as on the screen: the next report opens
    // another. A report shown inside its criteria window keeps it.
    if (!(gbasep && gbasep->sw.newReportWindows)) SetThreadReportWindow(0);
  }
  job.headerCount = -1;
  for (int i = 0; i < kHeaderLines; i++) job.headerLeft[i].clear(), job.headerRight[i].clear();
  InitHeaders();
  if (IsMainThread()) MenuBarStat(1);
  job.firstPage = job.lastPage = 0;
  job.pageStarted = job.pageOpen = false;
}

// ---- Images ----

void DoOutImage(int16_t column, int16_t width, int16_t height, handle_dummy_struct* image) {
  if (!image || image == NotLoadedMarker()) return;
  DoOutImage(column, width, height, std::string(reinterpret_cast<const char*>(image), size_t(HandleSize(image))));
}

void DoOutImage(int16_t column, int16_t width, int16_t height, const std::string& bytes) {
  if (PlCancelled() || bytes.empty()) return;
  const short m = CurrentMedia();
  PrintJobArea& job = ThreadPrintJob();
  if (m == 1 || PdfMedium(m)) {
    if (!job.pageStarted) DoStartPage();
    if (!job.pageInRange) return;
    const int16_t at = PrScaleCol(job.columns, column);
    if (at >= 0) RepDrawImage(0, m, at + LeftMargin(m), width, height, job.yPos, bytes);
  } else if (HtmlMedium(m)) {
    const std::string tag =
        HtmlImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), width, height);
    if (!tag.empty()) HtmlCell(tag, column, false, std::string(), std::string());
  } else if (m == 6) {
    ScreenRowArgs row;
    row.line = job.yPos;
    row.column = column;
    row.column2 = -1;
    row.kind = kScreenRowImage;
    row.image = bytes;
    row.imageWidth = width;
    row.imageHeight = height;
    ScreenWrite(ReportScreenWindow(), row);
  }
}
