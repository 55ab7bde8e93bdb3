#include "platform/osprint.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4log.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "defs/d8lang.h"
#include "engine/d4fatal.h"
#include "engine/d4slots.h"
#include "engine/d4types.h"
#include "files/f4shutdown.h"
#include "forms/g4docstate.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4preflight.h"
#include "output/r4prsettings.h"
#include "output/r4repobj.h"
#include "output/r4replaystate.h"
#include "records/m4record.h"
#include "defs/d8version.h"
#include "wire/c4writers.h"

OSPrintShell gOSPrintShell;

namespace {

void print_log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

// The printer job of the thread that prints (main thread only).
struct PaperJob {
  bool open = false;
  double width = 0, height = 0;
  int pages = 0;
  bool pageOpen = false;
};
PaperJob& paper_job() {
  static PaperJob job;
  return job;
}

// The report or form whose stored print record the next job uses (set by
// NewPrintRecord; empty: the running report's).
std::string& current_print_record() {
  static std::string name;
  return name;
}
// Set by NewPrintRecord with no name: the print record the server sent
// with the report objects is the next job's.
bool& use_stored_print_record() {
  static bool stored = false;
  return stored;
}

void put_be32(std::string& out, uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((n >> shift) & 0xFF);
}

uint32_t get_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

std::string record_path(const std::string& reportName, int mode) {
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned char c : reportName.substr(0, 100)) name += kHex[c >> 4], name += kHex[c & 15];
  return "printrecords/" + (name.empty() ? std::string("default") : name) + "-" + std::to_string(mode) + ".prrec";
}

std::string h_text(int n) {
  hstring s;
  HSetStr(s, n);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

// The name of the running report ("repname" of its record).
std::string running_report() {
  if (const record* rc = ThreadReportCriteria(); rc && rc->field_offset("repname") >= 0) {
    char name[256];
    rc->get_cstring("repname", name);
    return name;
  }
  return ThreadReportRecord().repname;
}

// Whether the running report asks for the print panel ("JobDf").
bool report_asks_panel() {
  const record* rc = ThreadReportCriteria();
  return rc && rc->field_offset("JobDf") >= 0 && rc->get_integer("JobDf") != 0;
}

constexpr double kReportFontSize = 10;

// The end of what the current report line holds (none once the line
// moved).
struct PaperLineEnd {
  int32_t line = INT32_MIN;
  double end = 0;
};
PaperLineEnd& paper_line_end() {
  static PaperLineEnd e;
  return e;
}

}  // namespace

// ---- Print records ----

std::string FlattenPrintRecord(const OSPrintRecord& record) {
  std::string out;
  put_be32(out, uint32_t(record.pageFormat.size()));
  out += record.pageFormat;
  put_be32(out, uint32_t(record.printSettings.size()));
  out += record.printSettings;
  const std::string printer = record.printer.substr(0, 255);
  out += char(printer.size());
  out += printer;
  return out;
}

bool UnflattenPrintRecord(const void* data, size_t size, OSPrintRecord* out) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (!p) return false;
  size_t at = 0;
  std::string fields[2];
  for (std::string& field : fields) {
    if (size - at < 4) return false;
    const uint32_t n = get_be32(p + at);
    at += 4;
    if (n > size - at) return false;
    field.assign(reinterpret_cast<const char*>(p + at), n);
    at += n;
  }
  if (size - at < 1) return false;
  const size_t n = p[at++];
  if (n > size - at) return false;
  if (out) *out = OSPrintRecord{fields[0], fields[1], std::string(reinterpret_cast<const char*>(p + at), n)};
  return true;
}

std::string PrintRecordValue(const std::string& lines, const std::string& key) {
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    if (lines.compare(at, key.size(), key) == 0 && at + key.size() < end && lines[at + key.size()] == '=')
      return lines.substr(at + key.size() + 1, end - at - key.size() - 1);
    at = end + 1;
  }
  return {};
}

bool GetRnPrRec(const std::string& reportName, int mode, OSPrintRecord* out) {
  // The company's stored printer settings first ("PageSetupVc").
  hstring name;
  name.copy_data(reportName.data(), int(reportName.size()));
  handle_dummy_struct* stored = nullptr;
  unsigned char flag = 0;
  GetRnPrRec(name, mode, &stored, &flag);
  if (stored) {
    const bool ok = UnflattenPrintRecord(stored, size_t(HandleSize(stored)), out);
    m4free(stored);
    if (!ok) print_log("Print: the stored print record of " + reportName + " is damaged and ignored");
    return ok;
  }
  std::ifstream in(record_path(reportName, mode), std::ios::binary);
  if (!in) return false;
  // A print record is small: a larger file is no record of ours.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > 65536 || !UnflattenPrintRecord(bytes.data(), bytes.size(), out)) {
    print_log("Print: the stored print record of " + reportName + " is damaged and ignored");
    return false;
  }
  return true;
}

bool SetRnPrRec(const std::string& reportName, int mode, const OSPrintRecord& record) {
  hstring name;
  name.copy_data(reportName.data(), int(reportName.size()));
  const std::string flat = FlattenPrintRecord(record);
  handle_dummy_struct* bytes = M4HandleFromMem(flat.data(), int(flat.size()));
  const bool stored = SetRnPrRec(name, mode, &bytes);
  m4free(bytes);
  if (stored) return true;
  mkdir("printrecords", 0700);
  const std::string path = record_path(reportName, mode), temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << FlattenPrintRecord(record);
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// ---- The bracket ----

bool PrintJobOpen() { return paper_job().open; }
double PrintPaperWidth() { return paper_job().open ? paper_job().width : 0; }
double PrintPaperHeight() { return paper_job().open ? paper_job().height : 0; }
int PrintLeftMargin() {
  const PaperJob& job = paper_job();
  if (job.width > job.height) return 32;
  return job.width > 0 ? int(job.width) / 10 : 64;
}
int PrintTopMargin() { return 32; }
int PrintPagesDone() { return paper_job().pages; }

namespace {

// The report's page end: the paper height less the top and bottom
// margins and two report lines.
void set_page_bottom(PrintJobArea& area, double height) {
  const int lineHeight = area.rowHeight > 0 ? area.rowHeight : 12;
  area.pageBottom = int32_t(height) - PrintTopMargin() - 32 - 2 * lineHeight;
}

}  // namespace

void PrintRpStartJob(const char* name, int dialog) {
  PaperJob& job = paper_job();
  PrintJobArea& area = ThreadPrintJob();
  area.headerCount = -1;
  // A job replayed into the print operation that is open already lays its
  // pages out on that paper.
  if (job.open) set_page_bottom(area, job.height);
  if (job.open || !gOSPrintShell.begin) return;
  // The panel: never once a print-dialog group has shown it; else when
  // the job or the report asks for it. A group's first job shows it.
  const int32_t group = PrintDialogGroupState();
  const bool panel = group != 3 && (dialog == 1 || dialog == 2 || report_asks_panel()) && !UnattendedRun();
  if (group == 4) MarkPrintDialogGroupShown();
  OSPrintRecord record;
  (void)GetCarbonPageSetupPrinter(&record);
  // The print group chosen for the report names the printer.
  if (!area.JobPort.empty()) record.printer = area.JobPort;
  double width = 0, height = 0;
  if (!gOSPrintShell.begin(record, name ? name : "", panel, &width, &height)) {
    SetRepCancel("InitPrinter(): DoPrintDialog() failed");
    return;
  }
  job = PaperJob{true, width, height, 0, false};
  set_page_bottom(area, height);
}

bool PrintDocStartJob(int dialog, const char* name) {
  ThreadPrintJob().OriginX = 0;
  PrintRpStartJob(name, dialog);
  // False only when the panel was cancelled or the job did not start;
  // without a print layer (no desktop) nothing prints, as before.
  return PrintJobOpen() || !gOSPrintShell.begin;
}

void PrintStartPage() {
  PaperJob& job = paper_job();
  if (!job.open || job.pageOpen) return;
  if (job.pages > 0 && gOSPrintShell.newPage) gOSPrintShell.newPage();
  // The print's drawing pass counts the pages it drew.
  if (PrinterReplayPass()) ThreadDocReplayJob().pagesDrawn++;
  job.pageOpen = true;
  ThreadPrintJob().yPos = 0;
  paper_line_end() = PaperLineEnd{};
  // The page header of the report.
  HdOut();
}

void PrintEndPage(bool mirror, bool flag) {
  PaperJob& job = paper_job();
  if (!job.open || !job.pageOpen) return;
  PrintJobArea& area = ThreadPrintJob();
  if (area.headerCount >= 0) {
    area.yPos = area.pageBottom + 20;
    hstring program;
    GetProgramName(program);
    std::string left(program.data() ? program.data() : "", size_t(program.length()));
    if (flag) left += " (" + h_text(1054) + ") ";
    else if (job.pages == 0) left += " (" + h_text(1414) + ") ";
    PrDrawM4Str(mirror, 0, -1, false, 0, false, false, left, true);
    PrDrawM4Str(mirror, 1, -1, true, 0, false, false, FooterPageText(area.pageNumber), true);
  }
  job.pageOpen = false;
  job.pages++;
}

void NewPrintRecord(const std::string& name, int) {
  current_print_record() = name.substr(0, 255);
  use_stored_print_record() = name.empty();
}

namespace {
// Set while OSPrintJob prints a report: the print operation is its own,
// and the end of the replayed job leaves it open.
thread_local bool t_printOwnsJob = false;
// The widths of the report's texts in its paper font (regular, bold),
// kept while OSPrintJob prints a report (null otherwise).
thread_local std::unordered_map<std::string, double>* t_printWidths = nullptr;
}  // namespace

namespace {

// Ends the paper job and forgets the print record.
void end_paper_job() {
  PaperJob& job = paper_job();
  current_print_record().clear();
  use_stored_print_record() = false;
  if (!job.open) return;
  if (job.pageOpen) PrintEndPage(false, false);
  job.open = false;
  if (gOSPrintShell.end && !gOSPrintShell.end()) print_log("Print: the job printed nothing");
}

}  // namespace

void PrintEndJob() {
  if (!t_printOwnsJob) end_paper_job();
}

void PrintDocEndJob() { PrintEndJob(); }
void M4EndJob() { PrintEndJob(); }

std::string GetCarbonPageSetupPrinter(OSPrintRecord* applied) {
  OSPrintRecord record;
  if (use_stored_print_record()) {
    const std::string stored = StoredPrintRecord();
    if (!stored.empty() && UnflattenPrintRecord(stored.data(), stored.size(), &record)) {
      if (applied) *applied = record;
      return record.printer;
    }
  }
  // The print record made current for a document, else the running
  // report's own.
  const std::string report = current_print_record().empty() ? running_report() : current_print_record();
  if (report.empty() || !GetRnPrRec(report, 0, &record)) return std::string();
  if (applied) *applied = record;
  return record.printer;
}

void M4PrClose() { PrintEndJob(); }
void M4PrOpenNotNeeded() { M4PrClose(); }

namespace {

thread_local bool t_osPrintBusy = false;

// The drawing calls of the print layer, idle: the counting pass lays the
// pages out (measuring texts and HTML) without drawing or starting pages.
class CountingShell {
 public:
  CountingShell() : saved_(gOSPrintShell) {
    gOSPrintShell.newPage = [] {};
    gOSPrintShell.text = [](double, double, const std::string&, int, bool, double, bool) {};
    gOSPrintShell.styledText = [](double, double, const std::string&, int, const std::string&, double, int) {};
    gOSPrintShell.image = [](const void*, size_t, double, double, double, double, bool) { return true; };
    gOSPrintShell.fill = [](double, double, double, double) {};
    gOSPrintShell.line = [](double, double, double, double, double, int) {};
    gOSPrintShell.html = [](const std::string&, double, double, double, double, double, int) {};
  }
  ~CountingShell() { gOSPrintShell = saved_; }
  CountingShell(const CountingShell&) = delete;
  CountingShell& operator=(const CountingShell&) = delete;

 private:
  OSPrintShell saved_;
};

// One replay of the recording over the job's part of it.
void replay_pass(const hstring& bytes, bool counting) {
  SetPageCountingPass(counting);
  SetPrinterReplayPass(!counting);
  unsigned char cancelled = 0;
  int32_t version = 0;
  DoRepObj(bytes.data(), bytes.length(), &cancelled, &version);
  SetPageCountingPass(false);
  SetPrinterReplayPass(false);
}

// A report's recording: its jobs one after the other, each in a print
// operation of its own (the panel when asked for, the printer of the
// report's print record), its pages counted, then drawn.
void print_report_passes(const hstring& bytes) {
  DocReplayJob& replay = ThreadDocReplayJob();
  PaperJob& job = paper_job();
  const std::string title(reinterpret_cast<const char*>(ThreadDocState()->JobName + 1), ThreadDocState()->JobName[0]);
  replay.replayPosition = 0;
  while (replay.replayPosition < bytes.length() && !GetThreadRepCancel()) {
    const int32_t from = replay.replayPosition;
    PrintRpStartJob(title.c_str(), 0);
    if (!job.open) {
      // A cancelled panel (the report is cancelled) or no printer: the rest
      // is not printed.
      replay.replayPosition = bytes.length();
      break;
    }
    replay.pageCount = 0;
    replay.pagesDrawn = 0;
    {
      const CountingShell counting;
      replay_pass(bytes, true);
    }
    // The counting pass ended its pages on no paper.
    job.pages = 0;
    job.pageOpen = false;
    if (!GetThreadRepCancel()) replay_pass(bytes, false);
    end_paper_job();
    // A pass that moved nothing on would never end.
    if (replay.replayPosition <= from) replay.replayPosition = bytes.length();
  }
}

}  // namespace

bool OSPrintBusy() { return t_osPrintBusy; }
bool PrintLayerPresent() { return gOSPrintShell.begin != nullptr; }

void OSPrintJob() {
  if (t_osPrintBusy || gLoadingPrintHTML || SendRepObjs() || PageCountingPass()) return;
  hstring bytes;
  M4AreaToHStr(ThreadRepObjArea(), bytes);
  // The thread's own area is back before the replay: headers and footers
  // replayed record into side areas of their own.
  FreeM4Area(EndJobRecording(ThreadPrintJob()));
  if (bytes.length() <= 0) return;
  t_osPrintBusy = true;
  PreflightRenderHTML();
  if (paper_job().open) {
    // A document's job, open since its start: its pages in one replay.
    unsigned char cancelled = 0;
    int32_t version = 0;
    DoRepObj(bytes.data(), bytes.length(), &cancelled, &version);
  } else {
    std::unordered_map<std::string, double> widths[2];
    t_printWidths = widths;
    t_printOwnsJob = true;
    print_report_passes(bytes);
    t_printOwnsJob = false;
    t_printWidths = nullptr;
  }
  ThreadDocReplayJob().replayPosition = 0;
  t_osPrintBusy = false;
}

// ---- Drawing ----

namespace {

double paper_text_width(const std::string& text, bool bold) {
  if (!gOSPrintShell.textWidth) return double(text.size()) * kReportFontSize * 0.5;
  // A print's drawing pass measures the texts its counting pass measured.
  if (!t_printWidths) return gOSPrintShell.textWidth(text, bold, kReportFontSize);
  std::unordered_map<std::string, double>& widths = t_printWidths[bold ? 1 : 0];
  if (const auto found = widths.find(text); found != widths.end()) return found->second;
  const double width = gOSPrintShell.textWidth(text, bold, kReportFontSize);
  widths.emplace(text, width);
  return width;
}

// The report line moves on by a row (a new line of the report).
void paper_new_line(PrintJobArea& area) { DoNewLin2(area.rowHeight > 0 ? area.rowHeight : 12); }

// The head of text that fits width: split at the span's share of the
// text, at a blank when one stands at most 3 characters before (the head
// keeps it), else a character earlier; never inside a UTF-8 character.
size_t paper_fitting(const std::string& text, double width, bool bold) {
  std::string head = text;
  while (head.size() > 1 && paper_text_width(head, bold) > width) {
    const double share = width / paper_text_width(head, bold);
    size_t split = size_t(share * double(head.size()));
    if (split >= head.size()) split = head.size() - 1;
    const size_t blank = split > 0 ? head.rfind(' ', split) : std::string::npos;
    size_t cut = blank != std::string::npos && blank > 0 && split - blank <= 3 ? blank + 1 : (split > 1 ? split - 1 : 1);
    while (cut > 1 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) cut--;
    head.resize(cut);
  }
  return head.size();
}

}  // namespace

void PrDrawM4Str(bool mirror, int16_t column, int16_t column2, bool rightAlign, int16_t strike, bool wrap, bool anchor,
                 const std::string& text, bool boldText, const PrTextFont& font) {
  const PaperJob& job = paper_job();
  if (text.empty() || !job.open || !gOSPrintShell.text) return;
  // A styled text draws through the styled text of the print shell; its
  // width is measured as the report font's in its weight.
  const bool styled = !font.family.empty() && gOSPrintShell.styledText;
  const bool bold = boldText || (styled && (font.face & 1) != 0);
  const auto draw = [&](double x, double y, const std::string& t, int align) {
    if (styled)
      gOSPrintShell.styledText(x, y, t, align, font.family, font.size > 0 ? font.size : kReportFontSize, font.face);
    else
      gOSPrintShell.text(x, y, t, align, bold, kReportFontSize, false);
  };
  PrintJobArea& area = ThreadPrintJob();
  PaperLineEnd& lineEnd = paper_line_end();
  if (lineEnd.line != area.yPos) lineEnd = PaperLineEnd{area.yPos, 0};
  const double left = PrintLeftMargin();
  if (wrap && column2 != -1) {
    const bool single = column2 < -1;
    const int16_t from = PrScaleCol(area.columns, column);
    const int16_t to = PrScaleCol(area.columns, int16_t(single ? -column2 : column2));
    if (from < 0 || to < 0 || to <= from) return;
    const double span = to - from;
    double start = from + left;
    if (rightAlign) start -= std::min(paper_text_width(text, bold), span);
    const double end = start + paper_text_width(text, bold);
    const bool overlaps = lineEnd.end > 0 && (mirror ? lineEnd.end < end : start < lineEnd.end);
    if (overlaps) paper_new_line(area);
    std::string rest = text;
    while (!rest.empty()) {
      const size_t n = paper_fitting(rest, span, bold);
      draw(start, area.yPos + PrintTopMargin(), rest.substr(0, n), 0);
      rest.erase(0, n);
      if (single) break;
      if (!rest.empty()) area.yPos += area.rowHeight > 0 ? area.rowHeight : 12;
    }
    paper_line_end() = PaperLineEnd{area.yPos, to + left};
    return;
  }
  int16_t at = PrScaleCol(area.columns, column);
  if (mirror && anchor) at = column2 > 0 ? PrScaleCol(area.columns, column2) : int16_t(at - 70);
  if (at < 0) return;
  const double width = paper_text_width(text, bold);
  const double x = at + left;
  const double start = rightAlign ? x - width : x;
  const double end = rightAlign ? x : x + width;
  const bool overlaps = mirror ? lineEnd.end > 0 && lineEnd.end < end : start < lineEnd.end;
  if (overlaps) paper_new_line(area);
  const double y = area.yPos + PrintTopMargin();
  draw(x, y, text, rightAlign ? 2 : 0);
  paper_line_end() = PaperLineEnd{area.yPos, mirror ? start : end};
  if (strike && gOSPrintShell.line) DrawOvestrike(start, end, y + 3, 19);
}

void PrDrawDivider(int16_t column, int16_t column2, int32_t v, int16_t pattern) {
  if (!paper_job().open || !gOSPrintShell.line) return;
  const PrintJobArea& area = ThreadPrintJob();
  const int16_t from = PrScaleCol(area.columns, column), to = PrScaleCol(area.columns, column2);
  if (from < 0 || to < 0) return;
  const double y = v + PrintTopMargin() - 4;
  gOSPrintShell.line(from + PrintLeftMargin(), y, to + PrintLeftMargin(), y, 1, pattern);
}

void DrawOvestrike(double h1, double h2, double v, int) {
  if (paper_job().open && gOSPrintShell.line) gOSPrintShell.line(h1, v - 6, h2, v - 6, 1, 19);
}

void PrintDocGrayText(int n) {
  const PaperJob& job = paper_job();
  if (!job.open || !gOSPrintShell.text) return;
  const std::string text = h_text(n);
  const double size = text.size() < 10 ? 150 : 100;
  gOSPrintShell.text(job.width / 2, job.height / 2, text, 1, false, size, true);
}

int OSScaleRepRow(int height) { return int(std::ceil(height / 1.45)); }

void DoPageSetup(int mode, const char* reportName) {
  if (!gOSPrintShell.pageSetup) {
    M4Trace("PMCreateSession failed", nullptr, M4Str);
    return;
  }
  const std::string name = reportName ? reportName : "";
  OSPrintRecord record;
  (void)GetRnPrRec(name, mode, &record);
  // A cancelled panel leaves the stored record as it was: first the page
  // layout, then the printer and its settings.
  if (OsDoPageSetupDialog(&record) != 0 || OsDoPrintDialog(&record) != 0) return;
  if (!SetRnPrRec(name, mode, record)) print_log("Print: the page set-up of " + name + " was not stored");
}

int OsDoPageSetupDialog(OSPrintRecord* record) {
  return gOSPrintShell.pageSetup && record && !UnattendedRun() ? gOSPrintShell.pageSetup(record) : -1;
}

int OsDoPrintDialog(OSPrintRecord* record) {
  return gOSPrintShell.printPanel && record && !UnattendedRun() ? gOSPrintShell.printPanel(record) : -1;
}

bool gLoadingPrintHTML = false;

void DrawM4PaperString(double h, double v, const std::string& text, int align) {
  if (text.empty() || !paper_job().open || !gOSPrintShell.text) return;
  gOSPrintShell.text(h, v, text, align == 1 ? 2 : align == 255 ? 1 : 0, false, kReportFontSize, false);
}

bool TestIntersect(const double a[4], const double b[4]) {
  return a[0] != b[0] || a[3] < b[1] || a[1] > b[3];
}

// ---- HTML pages ----

OSHtmlPages HtmlPageLayout(double docWidth, double docHeight, double viewWidth, double viewHeight) {
  OSHtmlPages out;
  if (!(docWidth > 0) || !(viewWidth > 0) || !(viewHeight > 0) || !(docHeight >= 0)) return out;
  out.scale = viewWidth / docWidth * 0.9;
  const double pages = std::trunc(docHeight * out.scale / viewHeight + 1);
  out.pages = pages > 32767 ? 32767 : int(pages);
  return out;
}

double HtmlPageScroll(int page, double viewHeight, double scale) {
  return scale > 0 ? viewHeight * (page - 1) / scale : 0;
}

bool HtmlScrollNeeded(double current, double target) { return current > target + 1 || current < target - 1; }

void DoPrintHTML(const std::string& html, const int rect[4]) {
  PaperJob& job = paper_job();
  if (!job.open || rect[2] < 0 || !gOSPrintShell.htmlSize || !gOSPrintShell.html) return;
  const double x = rect[1] + PrintLeftMargin(), y = rect[0] + PrintTopMargin();
  const double w = rect[3] - rect[1] + 1, h = rect[2] - rect[0] + 1;
  double docWidth = 0, docHeight = 0;
  gLoadingPrintHTML = true;
  const bool laidOut = gOSPrintShell.htmlSize(html, w, &docWidth, &docHeight);
  gLoadingPrintHTML = false;
  if (!laidOut) return;
  const OSHtmlPages layout = HtmlPageLayout(docWidth, docHeight, w, h);
  // The block goes on through the same rectangle of the pages that follow.
  for (int page = 1; page <= layout.pages; page++) {
    if (page > 1) {
      PrintEndPage(false, false);
      PrintStartPage();
    }
    gOSPrintShell.html(html, x, y, w, h, layout.scale, page);
  }
}

// ---- Documents ----

namespace {

// Document points to paper points: the job's document origin taken off.
void paper_doc_rect(const double rect[4], double* t, double* l, double* b, double* r) {
  const PrintJobArea& area = ThreadPrintJob();
  *t = rect[0] - area.OriginY;
  *l = rect[1] - area.OriginX;
  *b = rect[2] - area.OriginY;
  *r = rect[3] - area.OriginX;
}

}  // namespace

void PrDocText(const std::string& text, const double area[4], const std::string& family, double size, int face,
               double offset, int align, bool clip) {
  if (text.empty() || !paper_job().open || !gOSPrintShell.styledText) return;
  double t, l, b, r;
  paper_doc_rect(area, &t, &l, &b, &r);
  const double points = size > 0 ? size : kReportFontSize;
  const double y = t + offset + points;
  if (clip && y > b + 1) return;
  const double x = align == 1 ? (l + r) / 2 : align == -1 ? r : l;
  gOSPrintShell.styledText(x, y, text, align == 1 ? 1 : align == -1 ? 2 : 0, family, points, face);
}

void PrDocLine(const double rect[4], double width) {
  if (!paper_job().open || !gOSPrintShell.line) return;
  double t, l, b, r;
  paper_doc_rect(rect, &t, &l, &b, &r);
  gOSPrintShell.line(l, t, r, b, width > 0 ? width : 1, 2);
}

void PrDocFrame(const double rect[4], double width) {
  if (!paper_job().open || !gOSPrintShell.line || rect[2] < 0) return;
  double t, l, b, r;
  paper_doc_rect(rect, &t, &l, &b, &r);
  const double w = width > 0 ? width : 1;
  gOSPrintShell.line(l, t, r, t, w, 2);
  gOSPrintShell.line(r, t, r, b, w, 2);
  gOSPrintShell.line(r, b, l, b, w, 2);
  gOSPrintShell.line(l, b, l, t, w, 2);
}

void PrDocFill(const double rect[4]) {
  if (!paper_job().open || !gOSPrintShell.fill) return;
  double t, l, b, r;
  paper_doc_rect(rect, &t, &l, &b, &r);
  gOSPrintShell.fill(l, t, r - l, b - t);
}

void PrDocImage(const void* bytes, size_t size, const double rect[4], bool fit) {
  if (!paper_job().open || !gOSPrintShell.image || !bytes || size == 0 || rect[2] < 0) return;
  double t, l, b, r;
  paper_doc_rect(rect, &t, &l, &b, &r);
  if (!gOSPrintShell.image(bytes, size, l, t, r - l, b - t, fit)) print_log("Print: a picture does not read: not drawn");
}
