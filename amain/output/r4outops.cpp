#include "output/r4outops.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "accounting/a4runs.h"
#include "accounting/a4texthandle.h"
#include "platform/osclipboard.h"
#include "platform/osprint.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/wordbytes.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4datetypes.h"
#include "base/m4filelock.h"  // M4Rect
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "compiler/q4hooks.h"
#include "commands/w4shell.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8usererr.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "files/m4printer.h"
#include "forms/g4docstate.h"
#include "forms/g4formpict.h"
#include "forms/g4pdf.h"
#include "forms/g4style.h"
#include "forms/g4textlines.h"
#include "impex/i4qslfiles.h"
#include "impex/i4textout.h"
#include "output/r4attachhtml.h"
#include "output/r4exmedium.h"
#include "output/r4html.h"
#include "output/r4media.h"
#include "output/r4replaystate.h"
#include "output/r4screenlines.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4runpack.h"
#include "wire/c4stylewire.h"
#include "wire/c4reportobj.h"
#include "wire/c4writers.h"
#include "controls/w4repaint.h"
#include "winmgr/w4contentrect.h"
#include "winmgr/w4open.h"
#include "winmgr/w4title.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

m4area* Area() { return ThreadRepObjArea(); }
bool Cancelled() { return GetThreadRepCancel(); }

// What an open row's kept answer was decided on besides what drops the
// answer where it changes (the medium, the report stream, a recording):
// whether the thread serves a client, the slot it serves, and whether a
// document goes to the client as a preview. A thread that switches one of
// them inside a row (a request treated inline, a document printed from a
// cell's code) has the row's later cells ask again, so that none of them
// goes to the client of the other slot or past the medium it now has.
struct RowBasis {
  bool serving = false;
  m4_slot_id slot = -1;
  uint8_t preview = 0;
  bool operator==(const RowBasis&) const = default;
};
thread_local constinit RowBasis t_rowBasis{};

RowBasis CurrentRowBasis() {
  const glDoc2Type* doc = ThreadDocState();
  return RowBasis{ServingClient(), GetThreadSlotno(), doc ? doc->SendPreview : uint8_t(0)};
}

bool OpenRow() {
  t_rowBasis = CurrentRowBasis();
  return OpenRowSend();
}

// The row's kept answer while its basis holds; after a switch the row is
// closed and every later cell asks anew.
bool RowSends() {
  const RowBasis now = CurrentRowBasis();
  if (now == t_rowBasis) return RowSendRepObjs();
  t_rowBasis = now;
  CloseRowSend();
  return SendRepObjs();
}

// Items that never start a flush themselves.
bool NoEndSeq(int16_t code) {
  return code == 36 || (code >= 50 && code <= 56) || code == 60 || code == 61 || code == 62 || code == 66 ||
         code == 74 || code == 83;
}

// ROItemEnd on the area the item was written to, already at hand.
void ROItemEndIn(m4area* a, int16_t code) {
  if (!NoEndSeq(code)) ROEndSeq(a);
}

// A string operand (its length, its bytes, a pad byte), written from the
// text's own bytes.
void SendStr(m4area* a, const std::string& text) { ROSendSzBlock(a, text.data(), int32_t(text.size())); }
void SendStr(const std::string& text) { SendStr(Area(), text); }

// The thread's report record on the wire (length 0 without one).
void SendReportRecord() {
  record* criteria = ThreadReportCriteria();
  if (!criteria || !criteria->get_fnr() || !criteria->get_dpr()) {
    ROSendLong(Area(), 0);
    return;
  }
  record copy(*criteria);
  ROSendPost(Area(), copy.get_fnr(), copy.get_dpr());
}

// The job start's items: 75 (title and report record), then 74 with the
// stream version.
void SendJobStart(const std::string& title) {
  ROSendROCmd(Area(), kROStartJob);
  SendStr(title);
  SendReportRecord();
  ROEndSeq(Area());
  ROSendROCmd(Area(), kROVersion);
  ROSendLong(Area(), kROStreamVersion);
}

constexpr short kOutPrinterMedium = 1;

bool TextMedium(short m) { return m == 5 || m == 15 || m == 20; }
bool JobColumnMedium(short m) {
  return m == 1 || m == 10 || m == 16 || m == 17 || m == 21 || m == 22 || m == 24 || m == 25 || m == 27;
}

}  // namespace

bool ReportDecimalType(M4Type t) {
  switch (int(t)) {
    case 2: case 8: case 9: case 14: case 15: case 16: case 20: case 21: case 23: case 29: case 34: case 36:
    case 49: case 54:
      return true;
    default:
      return false;
  }
}

namespace {

// A cell with no action and no argument, as a typed value of a report's
// row nearly always is: its operands without the two texts of an OutCell
// to make and free.
struct PlainCell {
  int16_t column = 0;
  int16_t column2 = -1;
  bool right = false;
  int16_t overstrike = 0;
  bool wrap = false;
  bool fixed = false;
  int16_t mirror = -1;
  static constexpr bool unpack = true;
};

// The cell operands shared by item 4 and the value items, and the bytes
// they take.
int CellOperandBytes(const OutCell& cell) {
  return 12 + ROItemWriter::SzBlockBytes(int32_t(cell.action.size())) +
         ROItemWriter::SzBlockBytes(int32_t(cell.actionArg.size()));
}
constexpr int CellOperandBytes(const PlainCell&) { return 12 + 4 + 4; }

[[gnu::noinline]] unsigned char* PutCellOperandsWithTexts(unsigned char* p, const OutCell& cell) {
  p = ROPutInt(p, cell.column);
  p = ROPutInt(p, cell.column2);
  p = ROPutSzBlock(p, cell.action.data(), int32_t(cell.action.size()));
  p = ROPutSzBlock(p, cell.actionArg.data(), int32_t(cell.actionArg.size()));
  p = ROPutBool(p, cell.right ? 1 : 0);
  p = ROPutInt(p, cell.overstrike);
  p = ROPutBool(p, cell.wrap ? 1 : 0);
  return ROPutBool(p, cell.fixed ? 1 : 0);
}

// The operands of a cell whose two strings are empty: their zero lengths.
template <class C>
inline unsigned char* PutPlainCellOperands(unsigned char* p, const C& cell) {
  p = ROPutInt(p, cell.column);
  p = ROPutInt(p, cell.column2);
  std::memset(p, 0, 8);
  p = ROPutBool(p + 8, cell.right ? 1 : 0);
  p = ROPutInt(p, cell.overstrike);
  p = ROPutBool(p, cell.wrap ? 1 : 0);
  return ROPutBool(p, cell.fixed ? 1 : 0);
}

inline unsigned char* PutCellOperands(unsigned char* p, const OutCell& cell) {
  // Nearly every cell: its two empty strings are their zero lengths.
  if (!cell.action.empty() || !cell.actionArg.empty()) [[unlikely]] return PutCellOperandsWithTexts(p, cell);
  return PutPlainCellOperands(p, cell);
}
inline unsigned char* PutCellOperands(unsigned char* p, const PlainCell& cell) {
  return PutPlainCellOperands(p, cell);
}

// Kind 8 reports drop the cell's action.
bool DropsAction(const OutCell& cell) { return !cell.action.empty() && ThreadReportKind() == 8; }

void DropAction(OutCell& cell) {
  if (DropsAction(cell)) cell.action.clear();
}

OutCell Cell(int16_t column, const char* action, bool right) {
  OutCell cell;
  cell.column = column;
  // Nearly every cell has no action: the empty string is left as made.
  if (action && *action) cell.action = action;
  cell.right = right;
  return cell;
}

// A text and its terminator onto the thread's text handle.
void TextAppend(std::string_view text, unsigned char terminator) {
  handle_dummy_struct* h = GetThreadScrTxtH();
  if (h == NotLoadedMarker()) h = nullptr;
  unsigned char p[256];
  p[0] = static_cast<unsigned char>(text.size() > 255 ? 255 : text.size());
  std::memcpy(p + 1, text.data(), p[0]);
  PutTxtH(&h, p, terminator);
  SetThreadScrTxtH(h);
}

std::string HText(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

// Whether any byte of the word is a packed-value tag (4, 5 or 6): the
// bytes below 128 are each lifted within their own seven bits so that the
// top bit tells "below 7" and "above 3"; bytes of 128 and more never count.
inline bool WordHasPackedTag(uint64_t x) {
  constexpr uint64_t kOnes = ~uint64_t(0) / 255;
  constexpr uint64_t kLow7 = kOnes * 127, kHigh = kOnes * 128;
  const uint64_t low = x & kLow7;
  const uint64_t below7 = kOnes * (127 + 7) - low;  // top bit set: byte < 7
  const uint64_t above3 = low + kOnes * (127 - 3);  // top bit set: byte > 3
  return (below7 & ~x & above3 & kHigh) != 0;
}

// The packed-value tags (4 to 6) in a cell's first 255 bytes, eight bytes
// at a time (a zero byte of padding is never a tag).
bool HasPackedValues(std::string_view text) {
  return wordbytes::any_word(text.data(), std::min<size_t>(text.size(), 255), WordHasPackedTag);
}

// The cell's text is the text itself (nearly every cell): not longer than
// 255 bytes and, when it is to be unpacked, without packed values.
bool CellTextIsItself(std::string_view text, bool unpack) {
  return text.size() <= 255 && !(unpack && HasPackedValues(text));
}

// A cell's text: at most 255 bytes, unpacked when asked (and cut again).
std::string CellText(const std::string& text, bool unpack) {
  std::string t = text.size() > 255 ? text.substr(0, 255) : text;
  if (unpack && HasPackedValues(t)) {
    hstring unpacked;
    RUnpack(reinterpret_cast<const unsigned char*>(t.data()), int(t.size()), unpacked);
    t = HText(unpacked);
    if (t.size() > 255) t.resize(255);
  }
  return t;
}

// The thread's screen report window (medium 6), 0 when it has none open.
// Windows are main-thread work: a report on another thread has none.
int ScreenJobWindow() {
  if (!IsMainThread()) return 0;
  const int wn = ThreadReportWindow();
  return wn > 0 && WindowDesc(wn) && WindowDesc(wn)->wclass[0] ? wn : 0;
}

// The local start on the screen: the thread's report window (reused while
// it is open, else a new "RepWClass" window on the report record), emptied
// and marked as receiving a report, with its column tables switched off
// until the job sets them. The right edge of the report: the window's
// content width less 36 (480 without a window).
int16_t StartScreenJob(const std::string& title) {
  if (!IsMainThread()) return kDesignWidth;
  int wn = ScreenJobWindow();
  if (wn <= 0) {
    record* criteria = ThreadReportCriteria();
    // The window opens at the pending place (the opening takes it) and is
    // then given that place exactly: the opening may fit the height to
    // the window's own rules.
    int16_t* at = ThreadPrintJob().reopenRect;
    const M4Rect pending{at[0], at[1], at[2], at[3]};
    wn = WOpen("RepWClass", nullptr, 0, 0, criteria ? criteria->get_dpr() : nullptr);
    SetThreadReportWindow(wn > 0 ? wn : 0);
    if (wn > 0 && pending.top != -1) SizeToWrt(wn, &pending);
    at[0] = at[1] = at[2] = at[3] = -1;
  }
  if (wn <= 0 || !WindowDesc(wn)) return kDesignWidth;
  WindDesc* d = WindowDesc(wn);
  d->jobRunning = 1;
  d->selrow = -1;
  for (int i = 0; i < kColumns; i++) d->cra[i] = d->craMirr[i] = -1;
  record* criteria = ThreadReportCriteria();
  hstring name;
  if (criteria && criteria->field_offset("repname") >= 0) criteria->get_string("repname", name);
  const int n = name.length() > 255 ? 255 : name.length();
  d->repname[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(d->repname + 1, name.data(), size_t(n));
  // A window showing a received stream remembers it (closing the window
  // cancels the rest); the mail search's report received so has a mode
  // of its own. Scripts see the report window as their current window.
  d->roqh = PlayingReportStream();
  d->specialMode = d->roqh >= 0 && CurrentMedia() == 6 && HText(name) == "SearchMailRn" ? 5 : 0;
  SetCurScriptWindow(int16_t(wn));
  // The window is titled with the report's title.
  const size_t t = std::min<size_t>(title.size(), sizeof(d->browseKey) - 1);
  d->browseKey[0] = static_cast<unsigned char>(t);
  std::memcpy(d->browseKey + 1, title.data(), t);
  SetWindowTitle(short(wn));
  SetRpRt(short(wn));
  StartScreenPrint(wn);
  const int width = d->contentRect.right - d->contentRect.left - 36;
  return int16_t(width > 0 ? width : kDesignWidth);
}

}  // namespace

int ReportScreenWindow() { return ScreenJobWindow(); }

void AppendReportText(const std::string& text, unsigned char terminator) { TextAppend(text, terminator); }

namespace {

// This machine's PC printer ("DefPrinter" of "LocalMachineBlock"): set, it
// takes the printer's reports (at most 255 bytes of its name).
std::string DefaultPcPrinter() {
  hstring name;
  if (!M4BlockGetText(kInstallationBlocks, "LocalMachineBlock", "DefPrinter", name)) return std::string();
  std::string n = HText(name);
  if (n.size() > 255) n.resize(255);
  return n;
}

// The local start on the PC text printer: the page length from
// "PCPrintBlock" (66 lines when not set), no header lines, the port
// opened (a port that cannot be opened cancels the job), 4 column units
// a character.
void StartPcPrinterJob() {
  PrintJobArea& job = ThreadPrintJob();
  const int64_t lines = ReportBlockInt(GetThreadCompno(), "PCPrintBlock", 0);
  job.pageBottom = int32_t(lines < 1 || lines > 100000 ? 66 : lines);
  job.headerCount = -1;
  OpenPCprinter(ThreadDocState()->Port);
  // The print group's escape sequence sets the printer up first.
  if (!job.EscSeq.empty() && !GetThreadRepCancel() &&
      M4PCPrintWrite(0, job.EscSeq.data(), int32_t(job.EscSeq.size())) != 0)
    LogCText("report: the print group's escape sequence was not written", kVerbSilent, nullptr);
  job.columnUnit = 4;
}

// The wait window of a job that writes a file, the clipboard or a PC
// printer (text 1541): not while the program quits, nor beside a progress
// or automatic-update window, nor from an idle task (the thread's current
// task is set while the scheduler runs one). Windows are the main thread's.
void ShowJobWait() {
  if (!IsMainThread() || GetThreadCurrentTask()) return;
  const WinGlobals& g = Wst();
  if (g.quitting || (gbasep && gbasep->quitting.load() != 0) || g.progressWn > 0 || g.autoUpdateWn > 0) return;
  hstring text;
  HSetStr(text, 1541);
  DisplayMovWait(HText(text).c_str());
}

}  // namespace

void ROItemEnd(int16_t code) { ROItemEndIn(Area(), code); }

// ---- Jobs ----

void DoStartReportTJob(const std::string& packed) { DoRpStartJob(CellText(packed, true)); }

namespace {
// Set while the report generator starts its job on this thread.
thread_local bool t_repGenJobStart = false;
}  // namespace

int DoRpStartJob(const std::string& title) {
  PrintJobArea& job = ThreadPrintJob();
  SetupPrintJobArea(&job);
  SetThreadRepCancel(0);
  SetThreadJobMarker(0);
  // No medium chosen runs on the screen; the requested HTML screen is the
  // HTML screen.
  if (CurrentMedia() == 0) SetMedia(6);
  if (CurrentMedia() == 26) SetMedia(24);
  // No page end until a paged medium sets one (the PDF job start does).
  job.pageBottom = 1000000000;
  job.footerLineHeight = 12;
  // The print-dialog mode the report asks for (none without "JobDf").
  int16_t dialog = 0;
  if (const record* criteria = ThreadReportCriteria(); criteria && criteria->field_offset("JobDf") >= 0)
    job.jobDf = dialog = int16_t(criteria->get_integer("JobDf"));
  // The job's title goes into the thread's document state; with a PC
  // printer named on this machine, printer reports go to it.
  glDoc2Type* doc = ThreadDocState();
  doc->JobName[0] = static_cast<unsigned char>(std::min<size_t>(title.size(), 255));
  std::memcpy(doc->JobName + 1, title.data(), doc->JobName[0]);
  // The menu bar rests while the job runs (the job end enables it again).
  if (IsMainThread()) MenuBarStat(0);
  if (CurrentMedia() == kOutPrinterMedium || CurrentMedia() == 10) {
    const std::string printer = DefaultPcPrinter();
    if (!printer.empty()) {
      SetMedia(10);
      doc->Port[0] = static_cast<unsigned char>(printer.size());
      std::memcpy(doc->Port + 1, printer.data(), printer.size());
    }
  }
  const short m = CurrentMedia();
  if (TextMedium(m) || m == 21 || m == 24) DisposeThreadScrTxtH();
  if (m == kMediaExportFile) job.exportError = false;
  if (m == kMediaExportFile || m == 5 || m == 20 || m == 10) ShowJobWait();
  // The right edge of the medium, to which the design width is scaled.
  int16_t edge = kDesignWidth;
  if (PdfMedium(m)) {
    // The page of the PDF as the report window chose it (1 landscape).
    const record* criteria = ThreadReportCriteria();
    doc->Landscape = criteria && criteria->field_offset("PdfOrientf") >= 0 && criteria->get_integer("PdfOrientf") == 1;
    (void)PdfRpStartJob(title.c_str(), dialog);
    edge = ThreadPrintJob().columns[10];
  }
  if (m == kOutPrinterMedium) {
    PrintRpStartJob(title.c_str(), dialog);
    PrintJobArea& now = ThreadPrintJob();
    now.pageWidth = int32_t(PrintPaperWidth());
    now.pageHeight = int32_t(PrintPaperHeight());
    if (now.pageWidth > 0) edge = int16_t(std::max(now.pageWidth - LeftMargin(m) - 32, 1));
  }
  if (m == 10) StartPcPrinterJob();
  if (m == 6 || m == 24) {
    // The HTML screen shows its text in the same report window.
    edge = StartScreenJob(title);
    ThreadPrintJob().columnUnit = 6;
  }
  ThreadPrintJob().pageNumber = 0;
  ThreadPrintJob().pageStarted = ThreadPrintJob().pageOpen = false;
  const int16_t design = t_repGenJobStart ? kRepGenDesignWidth : kDesignWidth;
  Do_SetRepCol(0, 0, 0);
  Do_SetRepCol(1, design, design);
  Do_SetRepCol(10, edge, edge);
  return 0;
}

namespace {

// A report on the printer is recorded as report objects from its job
// start and printed at its end by the print layer (OSPrintJob), which
// counts its pages in one replay and draws them in the next. Not while
// that print replays the recording, nor for a PC printer of this machine.
thread_local bool t_printerRecording = false;

void StartPrinterReportRecording(const std::string& title) {
  if (SendRepObjs() || CurrentMedia() != kOutPrinterMedium || !PrintLayerPresent() || OSPrintBusy() ||
      !DefaultPcPrinter().empty())
    return;
  PrintJobArea& job = ThreadPrintJob();
  StartJobRecording(job);
  job.recordToArea = true;
  CloseRowSend();
  t_printerRecording = true;
  // The print operation's title.
  glDoc2Type* doc = ThreadDocState();
  doc->JobName[0] = static_cast<unsigned char>(std::min<size_t>(title.size(), 255));
  std::memcpy(doc->JobName + 1, title.data(), doc->JobName[0]);
}

// The job's end item is recorded: the recording is printed (unless the
// report was cancelled) and the thread's own area is back.
void EndPrinterReportRecording() {
  if (!t_printerRecording) return;
  t_printerRecording = false;
  PrintJobArea& job = ThreadPrintJob();
  job.recordToArea = false;
  CloseRowSend();
  if (GetThreadRepCancel()) LogCText("report: a cancelled report is not printed", kVerbSilent, nullptr);
  else OSPrintJob();
  FreeM4Area(EndJobRecording(job));
}

// The report statistics' start and end (SetReportStatHooks).
void (*g_reportStatStart)() = nullptr;
void (*g_reportStatEnd)() = nullptr;

// A job start with the header block opened (and, with noHeader, closed at
// once): the items on a thread that sends, else the local job start.
void StartJobWithHeader(const std::string& title, bool noHeader) {
  if (g_reportStatStart) g_reportStatStart();
  StartPrinterReportRecording(title);
  if (!SendRepObjs()) {
    DoStartReportTJob(title);
    DoHdStart();
    if (noHeader) {
      ThreadPrintJob().headerCount = 0;
      DoHdEnd();
    }
    return;
  }
  RpStartJob(title);
  // The receiver's job start cannot tell a generator report: the design
  // width goes with the stream.
  if (t_repGenJobStart) SetRepColBiDi(1, kRepGenDesignWidth, kRepGenDesignWidth);
  ROSendROCmd(Area(), kROHdStart);
  ROItemEnd(kROHdStart);
  if (noHeader) {
    ROSendROCmd(Area(), kROHdEnd);
    ROItemEnd(kROHdEnd);
  }
}

}  // namespace

void StartReportTJob(const std::string& title, bool header) {
  hstring line;
  HSetStr(line, 1654);
  LogCText((HText(line) + " " + title).c_str(), kVerbSilent, nullptr);
  StartJobWithHeader(title, false);
  if (header) VantorelHeader(ThreadReportRecord().repname, title);
}

void StartRepGenJob(const std::string& title, bool header) {
  t_repGenJobStart = true;
  StartReportTJob(title, header);
  t_repGenJobStart = false;
}

void StartReportJob(int textNumber) {
  hstring title;
  HSetStr(title, textNumber);
  std::string t = HText(title);
  if (t.size() > 255) t.resize(255);
  StartReportTJob(t, true);
}

void QslStartReportJob(const std::string& title) { StartReportTJob(title, true); }

void QslStartReportNoHeaderJob(const std::string& title) { StartJobWithHeader(title, true); }

void RpStartJob(const std::string& title) {
  StartPrinterReportRecording(title);
  if (SendRepObjs()) {
    SetThreadRepCancel(0);
    SetThreadJobMarker(0);
    SendJobStart(title);
  } else {
    DoStartReportTJob(title);
  }
}


void SetReportStatHooks(void (*start)(), void (*end)()) {
  g_reportStatStart = start;
  g_reportStatEnd = end;
}

void End2Job() {
  // A client of a remote server shows what the server's job wrote.
  if (g_reportStatEnd && CompanyProgMode(GetThreadCompno(), 0) != 3) g_reportStatEnd();
  if (SendRepObjs()) {
    ROSendROCmd(Area(), kROEndJob);
    ROFlush(Area(), 1);
    EndPrinterReportRecording();
  } else {
    DoEndJob();
  }
  SetThreadJobMarker(-1);
  KillBlinkCount();
}

void EndDestructiveJob() {
  // A report-object file whose job has ended is complete: a further
  // stream would replace it.
  const bool fileEnded = CurrentMedia() == kMediaReportObjFile && ThreadJobMarker() == -1;
  if (SendRepObjs() && !fileEnded) {
    ROSendROCmd(Area(), kROEndDestructiveJob);
    ROFlush(Area(), 1);
  } else {
    DoEndDestructiveJob();
  }
  SetThreadJobMarker(-1);
  FinishDestructiveMedias();
}

// Attach and HTML jobs leave nothing to end on their medium.
// Nothing is left to end on the medium; the menu bar the job start put to
// rest comes back, as after any other job.
void DoEndDestructiveJob() {
  if (IsMainThread()) MenuBarStat(1);
}


// ---- Headers and footers ----

namespace {

// A header text: item 2 or 3 on a thread that sends, else stored here.
void HeaderText(int16_t code, int16_t line, const std::string& text) {
  if (SendRepObjs()) {
    ROSendROCmd(Area(), code);
    ROSendInt(Area(), line);
    SendStr(text);
    ROItemEnd(code);
  } else if (code == kROHdRight) {
    DoHdRight(line, text);
  } else {
    DoHdLeft(line, text);
  }
}

}  // namespace

void HdLeft(int16_t line, const std::string& text) { HeaderText(kROHdLeft, line, text); }
void HdRight(int16_t line, const std::string& text) { HeaderText(kROHdRight, line, text); }

void HdEnd() {
  if (SendRepObjs()) {
    ROSendROCmd(Area(), kROHdEnd);
    ROItemEnd(kROHdEnd);
  } else {
    DoHdEnd();
  }
}

namespace {

// Starts recording the thread's output into a fresh side area.
void StartRecording(bool* flag) {
  *flag = true;
  StartJobRecording(ThreadPrintJob());
}

// Ends the recording: the side area's content becomes the recording and
// the saved area is the thread's again.
void EndRecording(std::string* into) {
  m4area* side = EndJobRecording(ThreadPrintJob());
  hstring bytes;
  M4AreaToHStr(side, bytes);
  *into = HText(bytes);
  FreeM4Area(side);
}

}  // namespace

namespace {

// Starts a recorded page header or footer: a thread that sends its output
// writes the item for the client to record; otherwise it records here.
void StartPart(int16_t code, int16_t height, bool flag, int16_t* storedHeight, bool* storedFlag, bool* recording) {
  CloseRowSend();
  const PrintJobArea& job = ThreadPrintJob();
  if (SendRepObjs() && !job.recordingPageHeader && !job.recordingFooter && (!job.recordToArea || t_printerRecording)) {
    ROSendROCmd(Area(), code);
    ROSendInt(Area(), height);
    ROSendBool(Area(), flag ? 1 : 0);
    return;
  }
  *storedHeight = height;
  *storedFlag = flag;
  StartRecording(recording);
}

void EndPart(int16_t code, bool* recording, std::string* into) {
  const bool was = *recording;
  *recording = false;
  CloseRowSend();
  if (!was) {
    if (SendRepObjs()) ROSendROCmd(Area(), code);
    return;
  }
  EndRecording(into);
}

}  // namespace

void StartHeader2(int16_t height, bool flag) {
  PrintJobArea& job = ThreadPrintJob();
  StartPart(kROStartHeader2, height, flag, &job.pageHeaderHeight, &job.pageHeaderOnFirstPage,
            &job.recordingPageHeader);
}

void EndHeader2() {
  PrintJobArea& job = ThreadPrintJob();
  EndPart(kROEndHeader2, &job.recordingPageHeader, &job.pageHeaderObjects);
}

void StartFooter(int16_t height, bool flag) {
  PrintJobArea& job = ThreadPrintJob();
  StartPart(kROStartFooter, height, flag, &job.footerHeight, &job.footerOnLastPage, &job.recordingFooter);
}

void EndFooter() {
  PrintJobArea& job = ThreadPrintJob();
  EndPart(kROEndFooter, &job.recordingFooter, &job.footerObjects);
}

// ---- Rows, lines, dividers, pages ----

void StartFormat2(int16_t height, bool flag) {
  // The row's cells and its new line reuse this answer while nothing it
  // was decided on changes (see RowSends).
  if (OpenRow()) {
    ThreadPrintJob().rowHeight = height;
    if (Cancelled()) return;
    m4area* a = Area();
    ROWriteItem(a, 6, [&](unsigned char* p) {
      p = ROPutInt(p, kROStartFormat);
      p = ROPutInt(p, height);
      return ROPutBool(p, flag ? 1 : 0);
    });
    ROItemEndIn(a, kROStartFormat);
  } else {
    DoStartFormat(height, flag);
  }
}

void StartFormat(int16_t height) { StartFormat2(height, false); }

void End2Format() {
  if (!Cancelled()) NewLin2(ThreadPrintJob().rowHeight);
  CloseRowSend();
}

void NewLin2(int16_t lines) {
  const bool send = RowSends();
  CloseRowSend();
  if (send) {
    m4area* a = Area();
    if (CurrentMedia() == 12) {
      AddToM4Area(a, "\r", 1);
      return;
    }
    ROWriteItem(a, 4, [&](unsigned char* p) { return ROPutInt(ROPutInt(p, kRONewLine), lines); });
    ROItemEndIn(a, kRONewLine);
  } else {
    DoNewLin2(lines);
  }
}

void NewLinSpec() { NewLin2(1); }

void Dividr2(int16_t from, int16_t to, int16_t pattern) {
  if (Cancelled()) return;
  if (SendRepObjs()) {
    ROWriteItem(Area(), 8, [&](unsigned char* p) {
      p = ROPutInt(p, kRODivider);
      p = ROPutInt(p, from);
      p = ROPutInt(p, to);
      return ROPutInt(p, pattern);
    });
    ROItemEnd(kRODivider);
  } else {
    DoDividr2(from, to, pattern);
  }
}

void Gray_Divider(int16_t from, int16_t to) { Dividr2(from, to, 4); }
void Black_Divider(int16_t from, int16_t to) { Dividr2(from, to, 2); }

void EndM4Page(bool last) {
  if (Cancelled()) return;
  if (SendRepObjs()) {
    ROSendROCmd(Area(), kROEndPage);
    ROSendBool(Area(), last ? 1 : 0);
    ROItemEnd(kROEndPage);
  } else {
    DoEndM4Page(last);
  }
}

// ---- Columns ----

void Do_SetRepCol(int16_t column, int16_t position, int16_t mirrored) {
  if (column < 0 || column >= kColumns) return;
  const short m = CurrentMedia();
  if (JobColumnMedium(m)) {
    PrintJobArea& job = ThreadPrintJob();
    job.columns[column] = position;
    job.columnsRight[column] = mirrored;
  }
  if (m == 6 || m == 24) {
    if (const int wn = ScreenJobWindow()) {
      WindowDesc(wn)->cra[column] = position;
      WindowDesc(wn)->craMirr[column] = mirrored;
    }
  }
}

void SetRepColBiDi(int16_t column, int16_t position, int16_t mirrored) {
  if (Cancelled()) return;
  if (SendRepObjs()) {
    ROSendROCmd(Area(), kROSetRepCol);
    ROSendInt(Area(), column);
    ROSendInt(Area(), position);
    ROSendInt(Area(), mirrored);
  } else {
    Do_SetRepCol(column, position, mirrored);
  }
}

void SetRepCol(int16_t column, int16_t position) { SetRepColBiDi(column, position, -1); }

const int16_t* GetJobCra() { return JobColumnMedium(CurrentMedia()) ? ThreadPrintJob().columns : nullptr; }
const int16_t* GetJobCraMirr() { return JobColumnMedium(CurrentMedia()) ? ThreadPrintJob().columnsRight : nullptr; }

// ---- Accumulators ----

namespace {
bool AccOk(int16_t n) { return n >= 0 && n < kAccumulators; }
}  // namespace

void OutAccumulator(int16_t column, int16_t number, M4Type type, bool right) {
  if (SendRepObjs()) {
    ROSendROCmd(Area(), kROOutAccumulator);
    ROSendInt(Area(), column);
    ROSendInt(Area(), number);
    ROSendInt(Area(), int16_t(type));
    ROSendInt(Area(), right ? 1 : 0);
    return;
  }
  // An accumulator holds a decimal: a type of another kind would read its
  // 16 bytes as a value they are not (a string, an hstring's pointer).
  if (!AccOk(number) || !ReportDecimalType(type)) return;
  OutCell cell;
  cell.column = column;
  cell.right = right;
  DoOpM42o(cell, &ThreadPrintJob().accumulators[number], type);
}

void ClearAccumulator(int16_t number) {
  if (SendRepObjs()) {
    ROSendROCmd(Area(), kROClearAccumulator);
    ROSendInt(Area(), number);
    return;
  }
  if (AccOk(number)) SetM4ValBlank(&ThreadPrintJob().accumulators[number]);
}

void AddToAccumulator(int16_t number, const m4val& amount) {
  if (SendRepObjs()) {
    ROSendROCmd(Area(), kROAddToAccumulator);
    ROSendInt(Area(), number);
    ROSendVal(Area(), &amount);
    return;
  }
  if (!AccOk(number)) return;
  m4val& acc = ThreadPrintJob().accumulators[number];
  m4val zero;
  SetM4ValZero(&zero);
  const m4val& base = M4ValBlankTest(&acc) ? zero : acc;
  const m4val& add = M4ValBlankTest(&amount) ? zero : amount;
  m4val sum;
  (void)AddM4Val(&base, &add, &sum);
  acc = sum;
}

void CopyAccumulator(int16_t destination, int16_t source) {
  if (SendRepObjs()) {
    ROSendROCmd(Area(), kROCopyAccumulator);
    ROSendInt(Area(), source);
    ROSendInt(Area(), destination);
    return;
  }
  if (AccOk(destination) && AccOk(source))
    ThreadPrintJob().accumulators[destination] = ThreadPrintJob().accumulators[source];
}

m4val GetAccumulator(int16_t number) {
  m4val v;
  SetM4ValBlank(&v);
  if (AccOk(number)) v = ThreadPrintJob().accumulators[number];
  return v;
}

// ---- Strings and values ----

namespace {

// Item 4 of the cell with the style, mirror and spare flag given, on the
// thread's area a. REQUIRES: the run is not cancelled (the caller tested).
template <class C>
void WriteOutStrItem(m4area* a, const C& cell, const m4style* style, int16_t mirror, bool spare,
                     std::string_view text) {
  // Without a style (nearly every cell) the item is one write, its empty
  // style block (a zero length) included.
  if (style) {
    ROSendROCmd(a, kROOutStr);
    ROSendStyle(a, style);
  }
  const int32_t n = int32_t(text.size());
  ROWriteItem(a, 6 + CellOperandBytes(cell) + ROItemWriter::SzBlockBytes(n) + 6, [&](unsigned char* p) {
    if (!style) {
      p = ROPutInt(p, kROOutStr);
      p = ROPutLong(p, 0);
    }
    p = PutCellOperands(p, cell);
    p = ROPutSzBlock(p, text.data(), n);
    p = ROPutBool(p, cell.unpack ? 1 : 0);
    p = ROPutInt(p, mirror);
    return ROPutBool(p, spare ? 1 : 0);
  });
  ROItemEndIn(a, kROOutStr);
}

void SendOutStrItem(const OutCell& cell, const m4style* style, int16_t mirror, bool spare, std::string_view text) {
  if (Cancelled()) return;
  WriteOutStrItem(Area(), cell, style, mirror, spare, text);
}

}  // namespace

void SendOutStr(const OutCell& cell, std::string_view text) {
  SendOutStrItem(cell, cell.style, cell.mirror, cell.spare, text);
}

namespace {

// The printer's font of a cell's style: its first platform font with a
// family, in this platform's reading order; none for a cell without one.
PrTextFont PrintFontOf(const m4style* style) {
  PrTextFont font;
  StylePlatformLook look{};
  if (!style || !FirstNamedLook(*style, &look)) return font;
  font.family.assign(look.font->data(), size_t(look.font->length()));
  font.size = look.size;
  font.face = look.face;
  return font;
}

}  // namespace

void DoOutStr(const OutCell& cell, const std::string& text) {
  // The text is used as it is where it needs no cut and no unpacking.
  const bool itself = CellTextIsItself(text, cell.unpack);
  std::string shown;
  if (!itself) shown = CellText(text, cell.unpack);
  const std::string& t = itself ? text : shown;
  if (Cancelled()) return;
  const short m = CurrentMedia();
  if (TextMedium(m)) {
    TextAppend(t, '\t');
  } else if (m == kMediaExportFile) {
    DoOutStr(t);
  } else if (m == 17) {
    // Every text is data on the HTML media, as a record's text reaches a
    // report through a string cell as often as through a value (a
    // customer named "<script>" is shown, not run).
    HtmlCell(HtmlStyled(cell.style, HtmlEscape(t)), cell.column, cell.right, std::string(), std::string());
  } else if (m == 21 || m == 24) {
    DoOutStr2(cell, text);
  } else if (PdfMedium(m) || m == kOutPrinterMedium || m == 10) {
    // Right to left, a text not fixed in its alignment turns its side.
    const bool mirror = ReportMirrored();
    const bool right = mirror && !cell.fixed ? !cell.right : cell.right;
    if (m == 10) {
      PcDrawM4Str(cell.column, right, cell.overstrike, t);
    } else {
      if (!ThreadPrintJob().pageStarted) DoStartPage();
      if (!ThreadPrintJob().pageInRange) return;
      if (m == kOutPrinterMedium)
        PrDrawM4Str(mirror, cell.column, cell.column2, right, cell.overstrike, cell.wrap, cell.fixed, t, false,
                    PrintFontOf(cell.style));
      else
        PdfDrawM4Str(int16_t(mirror), cell.column, cell.column2, right, cell.overstrike, cell.wrap, 0, t, cell.style);
    }
  } else if (m == 6) {
    // A row of the screen report; the page header's rows lie 500 above.
    const PrintJobArea& job = ThreadPrintJob();
    ScreenRowArgs row;
    row.line = job.inHeaderBlock ? job.yPos - 500 : job.yPos;
    row.column = cell.column;
    row.column2 = cell.column2;
    row.action = cell.action.c_str();
    row.right = cell.right;
    row.overstrike = cell.overstrike;
    row.wrap = cell.wrap;
    row.fixed = cell.fixed;
    row.text = t;
    row.actionArg = cell.actionArg;
    row.style = cell.style;
    row.mirror = cell.mirror;
    ScreenWrite(ScreenJobWindow(), row);
  }
}

void DoOutStrView(const OutCell& cell, std::string_view text) {
  if (CurrentMedia() == kMediaExportFile) {
    ExportCellText(text, cell.unpack);
    return;
  }
  DoOutStr(cell, std::string(text));
}

void ExportCellText(std::string_view text, bool unpack) {
  // A text that is itself goes out from where it lies.
  if (CellTextIsItself(text, unpack)) {
    if (!Cancelled()) ExpField(text);
    return;
  }
  const std::string shown = CellText(std::string(text), unpack);
  if (!Cancelled()) DoOutStr(shown);
}

void DoOutStr2(const OutCell& cell, const std::string& text) {
  const short m = CurrentMedia();
  if (m != 21 && m != 24) {
    DoOutStr(cell, text);
    return;
  }
  const std::string t = CellText(text, cell.unpack);
  if (Cancelled()) return;
  // The text is data here as on the web medium: the page of a record's
  // attachment and of the report window is the desktop's browser view,
  // and a string cell carries a record's text (a customer's name stored
  // over the REST API or an import) as often as the script's own words.
  // The cell's markup is the report's: its style, its drill-down.
  HtmlCell(HtmlStyled(cell.style, HtmlEscape(t)), cell.column, cell.right, cell.action, cell.actionArg);
}

namespace {

void OutStrAny(OutCell cell, const std::string& text) {
  DropAction(cell);
  cell.unpack = true;
  if (SendRepObjs())
    SendOutStr(cell, text);
  else
    DoOutStr(cell, text);
}

}  // namespace

void OutStr(const OutCell& given, std::string_view text) {
  // Asked once a cell (once a row inside one): every path below depends
  // on it.
  const bool send = RowSends();
  // Sent as the cell given when nothing of it changes on the way (it is
  // unpacked and has no action to drop, nearly every cell): no copy.
  if (send && given.unpack && !DropsAction(given)) {
    SendOutStr(given, text);
    return;
  }
  // A text medium writes the text alone: one that is itself goes from
  // where it lies, with no copy of the cell or of the text.
  if (!send && TextMedium(CurrentMedia()) && CellTextIsItself(text, true)) {
    if (!Cancelled()) TextAppend(text, '\t');
    return;
  }
  OutCell cell = given;
  DropAction(cell);
  cell.unpack = true;
  if (send)
    SendOutStr(cell, text);
  else
    DoOutStrView(cell, text);
}

void OutStrAdjust(OutCell cell, const std::string& text, M4Type type) {
  if (type == M4Val) cell.fixed = !cell.fixed;
  cell.unpack = true;
  if (SendRepObjs())
    SendOutStr(cell, text);
  else
    DoOutStr(cell, text);
}

void OpM42s(int16_t column, const char* action, const std::string* text, bool right) {
  if (!text || Cancelled()) return;
  OutCell cell = Cell(column, action, right);
  OutStrAny(cell, text->size() > 255 ? text->substr(0, 255) : *text);
}

void OpM42c(int16_t column, const char* action, const char* text, bool right) {
  if (!text || Cancelled()) return;
  std::string t(text);
  if (t.size() > 255) t.resize(255);
  OpM42s(column, action, &t, right);
}

void OpM42m(int16_t column, const char* action, const hstring& text, bool right) {
  if (Cancelled()) return;
  std::string t = HText(text);
  if (t.size() > 255) t.resize(255);
  OpM42s(column, action, &t, right);
}

void OpM42i(int16_t column, const char* action, int32_t textNumber, bool right) {
  if (SendRepObjs()) {
    if (Cancelled()) return;
    m4area* a = Area();
    ROSendROCmd(a, kROTextNumber);
    ROSendInt(a, column);
    SendStr(action ? action : "");
    SendStr("");
    ROSendInt(a, right ? 1 : 0);
    ROSendInt(a, 0);
    ROSendInt(a, 0);
    ROSendInt(a, 0);
    ROSendLong(a, textNumber);
    ROItemEnd(kROTextNumber);
    return;
  }
  DoOpM42i(column, action, textNumber, right);
}

void DoOpM42i(int16_t column, const char* action, int32_t textNumber, bool right) {
  if (Cancelled()) return;
  hstring text;
  if (textNumber != 0) HSetStr(text, textNumber);
  OutCell cell = Cell(column, action, right);
  DoOutStr(cell, HText(text));
}

void OpM42fld(int16_t column, const char* action, FileDesc2* reg, const void* image, const char* field, bool right) {
  if (Cancelled()) return;
  std::string text;
  const int n = reg && field ? RecordFieldNumber(reg, field) : -1;
  if (n < 0 || !image) {
    text = std::string("Fieldname not found: ") + (field ? field : "");
  } else {
    hstring h;
    F3Get(reg, image, n, h, 0);
    text = HText(h);
  }
  OpM42s(column, action, &text, right);
}

namespace {

// "00" to "99", two bytes each.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

std::string_view ValueTextView(const void* value, M4Type type, unsigned char (&buf)[256]) {
  if (type == M4String) return HStringView(*static_cast<const hstring*>(value));
  if (type == M4Long && value) {
    // The text M4ToStr gives a long integer (none for -1, the blank),
    // written two digits at a time from the end of buf back, where the
    // view then points: no copy.
    int32_t n;
    std::memcpy(&n, value, sizeof n);
    if (n == -1) return std::string_view();
    char* const end = reinterpret_cast<char*>(buf) + sizeof buf;
    char* p = end;
    uint32_t mag = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    while (mag >= 100) {
      p -= 2;
      std::memcpy(p, kDigitPairs + 2 * (mag % 100), 2);
      mag /= 100;
    }
    if (mag >= 10) {
      p -= 2;
      std::memcpy(p, kDigitPairs + 2 * mag, 2);
    } else {
      *--p = char('0' + mag);
    }
    if (n < 0) *--p = '-';
    return std::string_view(p, size_t(end - p));
  }
  M4ToStr(value, type, buf);
  return std::string_view(reinterpret_cast<const char*>(buf + 1), buf[0]);
}

std::string ReportValueText(const void* value, M4Type type) {
  if (!value) return std::string();
  if (type == M4String) return HText(*static_cast<const hstring*>(value));
  hstring h;
  M4ToStr(value, type, h);
  return HText(h);
}

void SendOpM42oText(const OutCell& cell, std::string_view text) {
  if (CurrentMedia() == 12) {
    const size_t n = text.size() > 255 ? 255 : text.size();
    m4area* a = Area();
    AddToM4Area(a, text.data(), int(n));
    AddToM4Area(a, "\t", 1);
    return;
  }
  if (Cancelled()) return;
  WriteOutStrItem(Area(), cell, nullptr, -1, true, text);
}

namespace {

template <class C>
void SendValueItem(const C& cell, const void* value, M4Type type) {
  m4area* a = Area();
  if (CurrentMedia() == 12) {
    std::string t = ReportValueText(value, type);
    if (t.size() > 255) t.resize(255);
    t += '\t';
    AddToM4Area(a, t.data(), int(t.size()));
    return;
  }
  if (Cancelled() || !value) return;
  const bool decimal = ReportDecimalType(type);
  if (!decimal && type != M4Date && type != M4DateTime && type != M4Time && type != M4STime && type != M4Duration) {
    // Any other type goes as its text, without style or mirror.
    unsigned char text[256];
    WriteOutStrItem(a, cell, nullptr, -1, true, ValueTextView(value, type, text));
    return;
  }
  // The value head, the value (at most 18 bytes: a decimal's type and
  // its 16) and the mirror column, in one write.
  ROWriteItem(a, 2 + CellOperandBytes(cell) + 18 + 2, [&](unsigned char* p) {
    if (decimal) {
      p = ROPutInt(p, kROVal);
      p = PutCellOperands(p, cell);
      p = ROPutInt(p, int16_t(type));
      p = ROPutVal(p, static_cast<const m4val*>(value));
    } else if (type == M4Date) {
      const m4date* d = static_cast<const m4date*>(value);
      p = ROPutInt(p, kRODate);
      p = PutCellOperands(p, cell);
      p = ROPutInt(p, d->day);
      p = ROPutInt(p, d->month);
      p = ROPutInt(p, d->year);
    } else if (type == M4DateTime) {
      int16_t words[7];
      std::memcpy(words, value, sizeof words);
      p = ROPutInt(p, kRODateTime);
      p = PutCellOperands(p, cell);
      for (int16_t word : words) p = ROPutInt(p, word);
    } else if (type == M4Time || type == M4STime) {
      const M4TimeRec* t = static_cast<const M4TimeRec*>(value);
      p = ROPutInt(p, kROTime);
      p = PutCellOperands(p, cell);
      p = ROPutSignedChar(p, static_cast<signed char>(t->hour));
      p = ROPutSignedChar(p, static_cast<signed char>(t->minute));
      p = ROPutSignedChar(p, static_cast<signed char>(t->second));
      p = ROPutSignedChar(p, static_cast<signed char>(t->hundredths));
    } else {
      const M4DurationRec* d = static_cast<const M4DurationRec*>(value);
      p = ROPutInt(p, kRODuration);
      p = PutCellOperands(p, cell);
      p = ROPutInt(p, d->hours);
      p = ROPutSignedChar(p, static_cast<signed char>(d->minutes));
      p = ROPutSignedChar(p, static_cast<signed char>(d->seconds));
      p = ROPutSignedChar(p, static_cast<signed char>(d->hundredths));
    }
    return ROPutInt(p, cell.mirror);
  });
  ROItemEndIn(a, kROVal);
}

}  // namespace

void SendOpM42o(const OutCell& cell, const void* value, M4Type type) { SendValueItem(cell, value, type); }

void ExportCellValue(const void* value, M4Type type) {
  if (Cancelled() || !value) return;
  unsigned char text[256];
  ExportCellText(ValueTextView(value, type, text), true);
}

void DoOpM42o(const OutCell& cell, const void* value, M4Type type) {
  if (Cancelled() || !value) return;
  unsigned char text[256];
  // The export file takes the text alone: no copy of the cell.
  if (CurrentMedia() == kMediaExportFile) {
    ExportCellText(ValueTextView(value, type, text), cell.unpack);
    return;
  }
  OutCell local = cell;
  local.style = nullptr;
  local.spare = true;
  DoOutStrView(local, ValueTextView(value, type, text));
}

namespace {

void Value(OutCell&& cell, const void* value, M4Type type) {
  DropAction(cell);
  if (SendRepObjs())
    SendOpM42o(cell, value, type);
  else
    DoOpM42o(cell, value, type);
}

}  // namespace

void OpM42(int16_t column, const char* action, const void* value, M4Type type, bool right) {
  Value(Cell(column, action, right), value, type);
}

void OpM42oR(int16_t column, const char* action, const void* value, M4Type type, bool right, int16_t overstrike,
             bool wrap, bool fixed, int16_t mirror) {
  // Asked once (once a row inside one): making the cell and dropping its
  // action change nothing the answer depends on.
  const bool send = RowSends();
  if (send && (!action || !*action)) {
    // A cell without an action (nearly every one) has nothing to drop:
    // it is sent without an OutCell.
    PlainCell plain;
    plain.column = column;
    plain.right = right;
    plain.overstrike = overstrike;
    plain.wrap = wrap;
    plain.fixed = fixed;
    plain.mirror = mirror;
    SendValueItem(plain, value, type);
    return;
  }
  OutCell cell = Cell(column, action, right);
  cell.overstrike = overstrike;
  cell.wrap = wrap;
  cell.fixed = fixed;
  cell.mirror = mirror;
  DropAction(cell);
  if (send)
    SendOpM42o(cell, value, type);
  else
    DoOpM42o(cell, value, type);
}

void OpM44o(int16_t column, int16_t column2, const char* action, const void* value, M4Type type, bool right,
            int16_t overstrike, bool wrap, bool fixed) {
  OutCell cell = Cell(column, action, right);
  cell.column2 = column2;
  cell.overstrike = overstrike;
  cell.wrap = wrap;
  cell.fixed = fixed;
  Value(std::move(cell), value, type);
}

void OpM46o(int16_t column, const char* action, const void* value, M4Type type, bool right, bool wrap, bool fixed,
            const std::string& actionArg) {
  OutCell cell = Cell(column, action, right);
  cell.wrap = wrap;
  cell.fixed = fixed;
  cell.actionArg = actionArg;
  Value(std::move(cell), value, type);
}

// ---- Images and multi-line texts ----

void SendOutImage(int16_t column, int16_t width, int16_t height, handle_dummy_struct* image) {
  if (Cancelled()) return;
  m4area* a = Area();
  ROSendROCmd(a, kROOutImage);
  ROSendInt(a, column);
  ROSendInt(a, width);
  ROSendInt(a, height);
  ROSendHandle(a, image && image != NotLoadedMarker() ? image : nullptr);
  ROItemEnd(kROOutImage);
}


void OutImage(int16_t column, int16_t width, int16_t height, FileDesc2* reg, void* data) {
  if (!reg || !data) return;
  record rec(reg);
  rec.copy(data);
  // The record's attached image of a kind the output target takes.
  int16_t kind = SupportedImageDataType();
  handle_dummy_struct* image = GetAttachedImageHandleType(rec, GetThreadCompno(), &kind);
  if (!image) return;
  OutImageData(column, width, height, image);
  M4DisposeHandle(&image);
}

void OutImageData(int16_t column, int16_t width, int16_t height, handle_dummy_struct* image) {
  if (SendRepObjs()) SendOutImage(column, width, height, image);
  else DoOutImage(column, width, height, image);
}

void M4PsCstr(const char* text) {
  unsigned char p[256];
  const size_t n = text ? std::min<size_t>(std::strlen(text), 255) : 0;
  p[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(p + 1, text, n);
  M4PsPstr(p);
}

void PrintText(int16_t column, int16_t width, handle_dummy_struct* text) {
  if (!text || text == NotLoadedMarker()) return;
  const char* bytes = reinterpret_cast<const char*>(text);
  const int size = HandleSize(text);
  const int lines = CntTextFieldLines(bytes, size);
  for (int k = 0; k < lines; k++) {
    std::string line;
    if (!GetTextFieldLine(bytes, size, width, k, &line, nullptr)) break;
    StartFormat(15);
    OpM42s(column, nullptr, &line, false);
    End2Format();
  }
}

void M4DisposeHandle(handle_dummy_struct** h) {
  if (!h) return;
  if (*h && *h != NotLoadedMarker()) m4free(*h);
  *h = nullptr;
}
