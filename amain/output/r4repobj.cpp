#include "output/r4repobj.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/osfiles.h"
#include "platform/osprint.h"
#include "platform/osreport.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4codepage.h"
#include "base/m4datetypes.h"
#include "base/m4hand.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "base/m4threadmaps.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4slots.h"
#include "files/f4log.h"
#include "files/f4shutdown.h"
#include "forms/g4docdraw.h"
#include "forms/g4docjob.h"
#include "forms/g4docstate.h"
#include "forms/g4formpict.h"
#include "forms/g4pdf.h"
#include "forms/g4style.h"
#include "forms/g4textprint.h"
#include "impex/i4escape.h"
#include "impex/i4runs.h"
#include "impex/i4textout.h"
#include "output/r4replaystate.h"
#include "output/r4screenlines.h"
#include "output/r4styles.h"
#include "output/r4exmedium.h"
#include "output/r4expfiles.h"
#include "output/r4html.h"
#include "output/r4jobarea.h"
#include "output/r4preflight.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "records/m4record.h"
#include "server/s4transfer_int.h"
#include "values/m4val.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "wire/c4memreader.h"
#include "wire/c4reportobj.h"

namespace {

std::atomic<int64_t> g_chunks{0};
std::atomic<int64_t> g_bytes{0};
thread_local int32_t t_lastVersion = 0;

// One run over a chunk: the reader, the caller's stream version, the
// old-style-job flag and whether the run ends before the end of the data
// (a printer pass stopped at the next job).
struct ReplayRun {
  mem_reader in;
  int32_t* version = nullptr;
  bool oldStyleJob = false;
  bool stopped = false;
  // A received stream's own report-criteria record is the thread's while
  // its chunk plays; the thread's own waits here (swapped set).
  bool swapped = false;
  std::unique_ptr<record> threadCriteria;
  short threadMedia = kMediaExportFile;
  bool streamEnded = false;
};

void SkipBlock(mem_reader& in);

// The report-criteria records of the received streams between their
// chunks, by stream (the one its job start brought). Main thread only.
std::map<int32_t, std::unique_ptr<record>>& StreamCriteria() {
  static auto* kept = new std::map<int32_t, std::unique_ptr<record>>();
  return *kept;
}

// A received stream's chunk plays with the stream's criteria record.
void EnterStreamCriteria(ReplayRun& run) {
  const int32_t stream = PlayingReportStream();
  if (stream < 0) return;
  auto it = StreamCriteria().find(stream);
  if (it == StreamCriteria().end()) return;
  run.threadMedia = CurrentMedia();
  run.threadCriteria = ExchangeThreadReportCriteria(std::move(it->second));
  StreamCriteria().erase(it);
  run.swapped = true;
}

// After the chunk: the stream keeps its record for its next chunk (not
// once its job ended) and the thread's own is back.
void LeaveStreamCriteria(ReplayRun& run) {
  if (!run.swapped) return;
  std::unique_ptr<record> stream = ExchangeThreadReportCriteria(std::move(run.threadCriteria));
  SetMedia(run.threadMedia);
  // The records of streams that went without their job's end (a closed
  // window, a lost server) go too.
  for (auto it = StreamCriteria().begin(); it != StreamCriteria().end();)
    it = ReportStreamQueued(it->first) ? std::next(it) : StreamCriteria().erase(it);
  if (!run.streamEnded && PlayingReportStream() >= 0) StreamCriteria()[PlayingReportStream()] = std::move(stream);
}

// The record of a received stream's job start becomes the thread's
// criteria record while the stream plays; any other job start (a stream
// recorded here, a saved report) plays under the thread's own, and so
// does a record that does not read here.
void StreamJobRecord(ReplayRun& run) {
  FileDesc2* reg = PlayingReportStream() >= 0 ? NameToVc(gdefsp, "RcVc") : nullptr;
  if (!reg || reg->recLength <= 0) {
    SkipBlock(run.in);
    return;
  }
  auto criteria = std::make_unique<record>(reg);
  const int32_t at = run.in.pos;
  const short media = CurrentMedia();
  if (!run.in.get_post(reg, criteria->get_dpr(), 1) || run.in.failed) {
    run.in.failed = 0;
    run.in.past_end = false;
    run.in.pos = at;
    SkipBlock(run.in);
    return;
  }
  std::unique_ptr<record> had = ExchangeThreadReportCriteria(std::move(criteria));
  if (!run.swapped) {
    run.threadCriteria = std::move(had);
    run.threadMedia = media;
    run.swapped = true;
  }
}

std::string Str(mem_reader& in) { return std::string(in.get_string_view()); }

// A file name from the stream: a plain name, put under "Export/".
bool StreamFileName(const std::string& name, std::string* path) {
  if (!transfer::AttachmentNameOk(name) || name.find("..") != std::string::npos) {
    LogCText(("report objects: file name refused: " + name.substr(0, 60)).c_str(), kVerbSilent, nullptr);
    return false;
  }
  *path = std::string(kExportFolder) + name;
  return true;
}

// The cell operands of item 4 and the value head of the value items, the
// texts where they lie in the chunk (which outlives the item). The export
// file takes a cell's text alone: the cell is made only for the other
// media.
struct CellHead {
  int16_t column = 0;
  int16_t column2 = -1;
  std::string_view action;
  std::string_view actionArg;
  bool right = false;
  int16_t overstrike = 0;
  bool wrap = false;
  bool fixed = false;

  OutCell Cell() const {
    OutCell cell;
    cell.column = column;
    cell.column2 = column2;
    cell.action.assign(action);
    cell.actionArg.assign(actionArg);
    cell.right = right;
    cell.overstrike = overstrike;
    cell.wrap = wrap;
    cell.fixed = fixed;
    return cell;
  }
};

// The 16-bit and 32-bit big-endian fields at p.
int16_t Be16(const unsigned char* p) { return int16_t((p[0] << 8) | p[1]); }
int32_t Be32(const unsigned char* p) {
  return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

// Nearly every cell has neither action nor argument: its head is 20 bytes
// of fixed fields, read at once when they lie whole and in step.
constexpr int32_t kPlainHeadBytes = 20;

CellHead Head(mem_reader& in) {
  CellHead head;
  if (in.in_step(kPlainHeadBytes)) {
    const unsigned char* p = in.data + in.pos;
    if (Be32(p + 4) == 0 && Be32(p + 8) == 0) {
      head.column = Be16(p);
      head.column2 = Be16(p + 2);
      head.right = p[13] != 0;
      head.overstrike = Be16(p + 14);
      head.wrap = p[17] != 0;
      head.fixed = p[19] != 0;
      in.pos += kPlainHeadBytes;
      return head;
    }
  }
  head.column = in.get_int();
  head.column2 = in.get_int();
  head.action = in.get_string_view();
  head.actionArg = in.get_string_view();
  head.right = in.get_bool() != 0;
  head.overstrike = in.get_int();
  head.wrap = in.get_bool() != 0;
  head.fixed = in.get_bool() != 0;
  return head;
}

int16_t Mirror(ReplayRun& run) { return *run.version >= 1 ? run.in.get_int() : int16_t(-1); }

// A value of a value item out as DoOpM42o puts it.
void ValueOut(const CellHead& head, int16_t mirror, const void* value, M4Type type) {
  if (CurrentMedia() == kMediaExportFile) {
    ExportCellValue(value, type);
    return;
  }
  OutCell cell = head.Cell();
  cell.mirror = mirror;
  DoOpM42o(cell, value, type);
}

// A value item: the value head, the value the reader takes, the mirror
// column; the value goes out as DoOpM42o puts it.
template <class T, class Read>
bool ValueItem(ReplayRun& run, M4Type type, Read read) {
  const CellHead head = Head(run.in);
  T value{};
  read(value);
  const int16_t mirror = Mirror(run);
  if (!run.in.complete()) return false;
  ValueOut(head, mirror, &value, type);
  return true;
}

// Skips a K operand.
void SkipBlock(mem_reader& in) {
  const int32_t n = in.get_long();
  if (n < 0 || n > in.length - in.pos) {
    in.damage("report objects: block longer than the stream");
    return;
  }
  in.pos += n + (n & 1);
}

// The next 16-bit item, not consumed (0 at the end).
int16_t PeekItem(const mem_reader& in) {
  if (in.pos < 0 || in.pos + 2 > in.length) return 0;
  const unsigned char* p = in.data + in.pos;
  return int16_t(uint16_t(p[0]) << 8 | p[1]);
}

// A handle operand that the caller frees.
struct OwnedHandle {
  handle_dummy_struct* h = nullptr;
  int32_t size = 0;
  ~OwnedHandle() {
    if (IsLoadedHandle(h)) m4free(h);
  }
  const unsigned char* bytes() const { return IsLoadedHandle(h) ? reinterpret_cast<const unsigned char*>(h) : nullptr; }
};

// The job start of items 1 and 75: the title, the report record (the
// replaying side keeps its own record; only its size is checked).
bool JobStart(ReplayRun& run, bool old) {
  const std::string title = Str(run.in);
  if (old) SkipBlock(run.in);
  else StreamJobRecord(run);
  if (!run.in.complete()) return false;
  if (const int32_t medium = ReplayMediumOverride(); medium >= 0) SetMedia(short(medium));
  DoStartReportTJob(title);
  run.oldStyleJob = old;
  return true;
}

// A report request waiting for this output may return (its job ended or
// the stream was cancelled).
void OutputEnded() {
  int32_t pending = PendingReports().load();
  while (pending > 0 && !PendingReports().compare_exchange_weak(pending, pending - 1)) {
  }
}

// Item 12: the job ends; on the printer a second job in the same stream
// is left for the next printer pass.
void JobEnd(ReplayRun& run) {
  DoEndJob();
  SetThreadJobMarker(-1);
  OutputEnded();
  run.streamEnded = true;
  if (PageCountingPass() || !PrinterReplayPass() || CurrentMedia() != 1) return;
  if (PeekItem(run.in) == kROStartJob) {
    ThreadDocReplayJob().replayPosition = run.in.pos;
    run.stopped = true;
  }
}

// Items 28 and 79: a document job starts on this machine.
bool DocJobStart(ReplayRun& run, bool withRecord) {
  if (withRecord) SkipBlock(run.in);
  const int16_t format = run.in.get_int();
  const int16_t medium = run.in.get_int();
  const std::string title = Str(run.in), destination = Str(run.in), codePage = Str(run.in);
  const bool preview = run.in.get_bool() != 0;
  const bool landscape = run.in.get_bool() != 0;
  if (!run.in.complete()) return false;
  if (withRecord)
    if (const int32_t over = ReplayMediumOverride(); over >= 0) SetMedia(short(over));
  glDoc2Type* doc = ThreadDocState();
  doc->Landscape = landscape ? 1 : 0;
  const size_t n = title.size() > 255 ? 255 : title.size();
  doc->JobName[0] = static_cast<unsigned char>(n);
  std::memcpy(doc->JobName + 1, title.data(), n);
  // A PDF written straight to a file takes its name from the title: from
  // a stream that is a plain name, and the file lands in "Export/".
  std::string jobTitle = title;
  if (destination.empty() && !preview && (medium == 25 || (medium < 0 && CurrentMedia() == 25)) &&
      !StreamFileName(title, &jobTitle))
    return false;
  DocReplayJob& job = ThreadDocReplayJob();
  job.docJobRunning = DoDocStartJob(format, jobTitle, destination, codePage, preview, medium, landscape);
  if (!job.docJobRunning) SetRepCancel("DoRepObj(): DoDocStartJob() failed");
  if (withRecord) {
    job.docPreviewPage = 1;
    job.docPageCount = 0;
  }
  return true;
}

// Item 30: the fax texts, the job end's argument and, when the stream
// goes on, the script's variable pool.
bool DocJobEnd(ReplayRun& run) {
  std::string fax[4];
  for (std::string& f : fax) f = Str(run.in);
  const int16_t argument = run.in.get_int();
  if (!run.in.complete()) return false;
  for (int i = 0; i < 4; i++) SetFaxText(i, fax[i]);
  glExecType* exec = GetThreadExec();
  VarPool* made = nullptr;
  if (run.in.pos < run.in.length) {
    VarPool* pool = exec ? exec->varPool : nullptr;
    if (!pool) pool = made = NewVarPool();
    const bool ok = run.in.get_varpool(pool, 0);
    if (!ok) {
      if (made) FreeVarPool(&made);
      return false;
    }
  }
  DoDocEndJob(argument);
  ThreadDocReplayJob().docJobRunning = false;
  SetThreadExportMap(nullptr);
  if (made) FreeVarPool(&made);
  return true;
}

// The picture items: pieces joined in the job's picture buffer; the last
// piece's payload drawn. A thread that serves a client drops pictures.
bool PictureItem(ReplayRun& run, int16_t code) {
  const bool last = code == kROEpsLast || code == kROPictLast || code == kROPdfLast || code == kROBmpLast ||
                    code == kROHtmlLast;
  const int16_t number = last ? 0 : run.in.get_int();
  OwnedHandle piece;
  run.in.get_handle(&piece.h, &piece.size);
  if (!run.in.complete()) return false;
  if (ServingClient()) return true;
  DocReplayJob& job = ThreadDocReplayJob();
  if (!last && number == 1) job.pictureBuffer.clear();
  if (piece.bytes()) job.pictureBuffer.append(reinterpret_cast<const char*>(piece.bytes()), size_t(piece.size));
  if (!last) return true;
  const std::string payload = std::move(job.pictureBuffer);
  job.pictureBuffer.clear();
  mem_reader pr;
  pr.set(payload.data(), int32_t(payload.size()), 0);
  OwnedHandle data, second;
  ValRect rect{}, box{};
  pr.get_handle(&data.h, &data.size);
  if (code == kROEpsLast) pr.get_handle(&second.h, &second.size);
  pr.get_val_rect(&rect);
  if (code == kROEpsLast) pr.get_val_rect(&box);
  const int16_t flag = pr.get_int();
  const int16_t medium = pr.get_int();
  if (pr.failed) {
    LogCText("report objects: a picture record does not read: not drawn", kVerbSilent, nullptr);
    return true;
  }
  if (code == kROBmpLast && CurrentMedia() == 6 && job.docPageCount != job.docPreviewPage) return true;
  if (code == kROEpsLast) {
    DoPrintEPSF(data.h, second.h, rect, box, flag, medium);
    return true;
  }
  const int16_t kind = code == kROPictLast  ? kDocPictKind
                       : code == kROEpsLast ? kDocEpsKind
                       : code == kROBmpLast ? kDocBmpKind
                       : code == kROPdfLast ? kDocPdfKind
                                            : kDocHtmlKind;
  DrawDocPicture(kind, data.bytes(), data.size, rect, flag, medium);
  return true;
}

// Item 24: a text area.
bool TextAreaItem(ReplayRun& run) {
  const int32_t count = run.in.get_long();
  // Each string takes at least 4 bytes: a larger count is out of step.
  if (count < 0 || count > (run.in.length - run.in.pos) / 4) return false;
  std::vector<std::string> lines;
  lines.reserve(size_t(count));
  for (int32_t i = 0; i < count; i++) lines.push_back(Str(run.in));
  ValRect area{};
  run.in.get_val_rect(&area);
  m4style style{};
  run.in.get_style(&style, 0);
  const int16_t firstLine = run.in.get_int();
  OwnedHandle heights;
  run.in.get_handle(&heights.h, &heights.size);
  int16_t i2 = run.in.get_int(), i3 = run.in.get_int(), i4 = run.in.get_int(), i5 = run.in.get_int();
  const int16_t rowKind = run.in.get_int();
  const std::string before = Str(run.in), after = Str(run.in);
  if (!run.in.complete()) return false;
  DoFFA2(lines.data(), int(count), area, style, firstLine, heights.bytes(), heights.size, i2, i3, i4, i5, rowKind,
         before, after);
  return true;
}

// Item 4 past its style: the cell's head, its text, the unpack flag, the
// mirror column and the spare flag; style is null for a cell without one.
bool OutStrItem(ReplayRun& run, const m4style* style) {
  mem_reader& in = run.in;
  const CellHead head = Head(in);
  // The text is read where it lies in the chunk, which outlives the item.
  const std::string_view text = in.get_string_view();
  (void)in.get_bool();
  const int16_t mirror = Mirror(run);
  const bool spare = *run.version >= 2 ? in.get_bool() != 0 : true;
  if (!in.complete()) return false;
  if (CurrentMedia() == kMediaExportFile) {
    ExportCellText(text, true);
    return true;
  }
  OutCell cell = head.Cell();
  // The screen's rows keep their style: the cached copy.
  if (style) cell.style = CurrentMedia() == 6 ? InternStyle(style) : style;
  cell.unpack = true;
  cell.mirror = mirror;
  cell.spare = spare;
  DoOutStrView(cell, text);
  return true;
}

// Item 4 with a style block: the style made only here, so that a plain
// cell's item makes none (a style is some 160 bytes to clear).
[[gnu::noinline]] bool StyledOutStrItem(ReplayRun& run) {
  mem_reader& in = run.in;
  m4style style{};
  const int32_t styleAt = in.pos;
  in.get_style(&style, 0);
  return OutStrItem(run, in.pos - styleAt <= 4 ? nullptr : &style);
}

// One item; false when it cannot be carried out (the rest is refused).
bool Item(int16_t code, ReplayRun& run) {
  mem_reader& in = run.in;
  switch (code) {
    case kROHdLeft:
    case kROHdRight: {
      const int16_t line = in.get_int();
      const std::string text = Str(in);
      if (!in.complete()) return false;
      (code == kROHdLeft ? DoHdLeft : DoHdRight)(line, text);
      return true;
    }
    case kROOutStr:
      // A missing style is its form number 0 (or below) alone: passed over
      // without making a style (nearly every cell).
      if (in.in_step(4) && Be32(in.data + in.pos) <= 0) {
        in.pos += 4;
        return OutStrItem(run, nullptr);
      }
      return StyledOutStrItem(run);
    case kROStartFormat: {
      const int16_t height = in.get_int();
      bool flag = false;
      if (*run.version >= 2) {
        flag = in.get_bool() != 0;
      } else if (!run.oldStyleJob && in.pos + 2 <= in.length) {
        // Older streams carry the row flag only sometimes: a next item
        // that reads as an item code (1 to 76) is the next item.
        const int16_t next = PeekItem(in);
        if (next < 1 || next > 76) flag = in.get_bool() != 0;
      }
      if (!in.complete()) return false;
      DoStartFormat(height, flag);
      return true;
    }
    case kRONewLine: {
      const int16_t n = in.get_int();
      if (!in.complete()) return false;
      DoNewLin2(n);
      return true;
    }
    case kRODivider: {
      const int16_t a = in.get_int(), b = in.get_int(), p = in.get_int();
      if (!in.complete()) return false;
      DoDividr2(a, b, p);
      return true;
    }
    case kROHdStart: DoHdStart(); return true;
    case kROHdEnd: DoHdEnd(); return true;
    case kROEndPage: {
      const bool last = in.get_bool() != 0;
      if (!in.complete()) return false;
      DoEndM4Page(last);
      return true;
    }
    case kROEndJob: JobEnd(run); return true;
    case kROEndDestructiveJob: SetThreadJobMarker(-1); return true;
    case kRODate:
      return ValueItem<m4date>(run, M4Date, [&](m4date& d) {
        d.day = in.get_int();
        d.month = in.get_int();
        d.year = in.get_int();
      });
    case kROTextNumber: {
      const int16_t column = in.get_int();
      const std::string action = Str(in);
      (void)Str(in);
      const bool right = in.get_int() != 0;
      in.get_int(), in.get_int(), in.get_int();
      const int32_t number = in.get_long();
      if (!in.complete()) return false;
      OpM42i(column, action.c_str(), number, right);
      return true;
    }
    case kROVal: {
      const CellHead head = Head(in);
      const int16_t type = in.get_int();
      m4val v;
      in.get_val(&v);
      const int16_t mirror = Mirror(run);
      // The item carries an m4val: a type that is no decimal would read it
      // as a value of another size (a string past its 16 bytes).
      if (!in.complete() || !ReportDecimalType(M4Type(type))) return false;
      ValueOut(head, mirror, &v, M4Type(type));
      return true;
    }
    case kROTrace: {
      const std::string text = Str(in);
      const int16_t n = in.get_int();
      if (!in.complete()) return false;
      TraceStr(text, n);
      return true;
    }
    case kROWriteStr: {
      const std::string text = Str(in);
      if (!in.complete()) return false;
      M4WriteStr(text);
      return true;
    }
    case kROExpFormat: DoExpFormat(0); return true;
    case kRODateTime:
      return ValueItem<DateM4TimeRec>(run, M4DateTime, [&](DateM4TimeRec& v) {
        int16_t words[7];
        for (int16_t& w : words) w = in.get_int();
        std::memcpy(&v, words, sizeof words);
      });
    case kRONewLineDOS: NewLinDOS(); return true;
    case kROSetRepCol: {
      const int16_t n = in.get_int(), position = in.get_int();
      const int16_t mirrored = *run.version >= 1 ? in.get_int() : int16_t(-1);
      if (!in.complete()) return false;
      Do_SetRepCol(n, position, mirrored);
      return true;
    }
    case kROCreateFile:
    case kROOpenExportFile: {
      const int16_t which = code == kROOpenExportFile ? in.get_int() : int16_t(0);
      const std::string name = Str(in);
      const bool append = code == kROOpenExportFile ? in.get_bool() != 0 : false;
      if (!in.complete()) return false;
      if (which != 0) return true;
      std::string path;
      if (!StreamFileName(name, &path)) return false;
      if (code == kROCreateFile)
        CreateQSLFile(path);
      else
        (void)OpenExportQSLFile(path, append);
      return true;
    }
    case kROCloseFile: CloseQSLFile(); return true;
    case kROStartFooter:
    case kROStartHeader2: {
      const int16_t height = in.get_int();
      const bool flag = in.get_bool() != 0;
      if (!in.complete()) return false;
      (code == kROStartFooter ? StartFooter : StartHeader2)(height, flag);
      return true;
    }
    case kROEndFooter: EndFooter(); return true;
    case kROEndHeader2: EndHeader2(); return true;
    case kROOutAccumulator: {
      const int16_t column = in.get_int(), n = in.get_int(), type = in.get_int(), right = in.get_int();
      if (!in.complete()) return false;
      OutAccumulator(column, n, M4Type(type), right != 0);
      return true;
    }
    case kROClearAccumulator: {
      const int16_t n = in.get_int();
      if (!in.complete()) return false;
      ClearAccumulator(n);
      return true;
    }
    case kROAddToAccumulator: {
      const int16_t n = in.get_int();
      m4val v;
      in.get_val(&v);
      if (!in.complete()) return false;
      AddToAccumulator(n, v);
      return true;
    }
    case kROTime:
      return ValueItem<M4TimeRec>(run, M4Time, [&](M4TimeRec& t) {
        t.hour = in.get_byte_item();
        t.minute = in.get_byte_item();
        t.second = in.get_byte_item();
        t.hundredths = in.get_byte_item();
      });
    case kROQslTrace: {
      const std::string message = Str(in), value = Str(in);
      if (!in.complete()) return false;
      QSLM4Trace(message.c_str(), value);
      return true;
    }
    case kROCopyAccumulator: {
      const int16_t source = in.get_int(), destination = in.get_int();
      if (!in.complete()) return false;
      CopyAccumulator(destination, source);
      return true;
    }
    case 61: {
      const bool mode = in.get_bool() != 0;
      if (!in.complete()) return false;
      SetExportMode(mode);
      return true;
    }
    case 62: {
      hstring name;
      in.get_string(name);
      if (!in.complete()) return false;
      SetThreadExportMap(FindMapFromUCH(name));
      return true;
    }
    case kROHandle:
    case kROHandleB64: {
      (void)in.get_long();
      OwnedHandle h;
      in.get_handle(&h.h, &h.size);
      const bool ok = in.complete();
      if (ok && h.bytes()) (code == kROHandle ? ExM4Handle : ExM4HandleB64)(h.h, h.size, nullptr);
      return ok;
    }
    case 66: {
      const int16_t mode = in.get_int();
      if (!in.complete()) return false;
      SetEscapeMode(int(uint16_t(mode)));
      return true;
    }
    case kROExportWriteMode: {
      const int16_t mode = in.get_int();
      if (!in.complete()) return false;
      SetThreadExportWriteMode(int32_t(uint16_t(mode)));
      return true;
    }
    case kRODuration:
      return ValueItem<M4DurationRec>(run, M4Duration, [&](M4DurationRec& d) {
        d.hours = in.get_int();
        d.minutes = in.get_byte_item();
        d.seconds = in.get_byte_item();
        d.hundredths = in.get_byte_item();
      });
    case kROWriteAreaToFile: {
      const std::string name = Str(in);
      const bool append = in.get_bool() != 0;
      m4area* content = NewM4Area();
      in.get_area(content);
      std::string path;
      const bool ok = in.complete() && StreamFileName(name, &path);
      if (ok) {
        hstring bytes;
        M4AreaToHStr(content, bytes);
        if (append)
          (void)OpenExportQSLFile(path, true);
        else
          CreateQSLFile(path);
        M4WriteStr(std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length())));
        CloseQSLFile();
      }
      FreeM4Area(content);
      return ok;
    }
    case kROVersion: {
      const int32_t v = in.get_long();
      if (!in.complete()) return false;
      *run.version = v;
      return true;
    }
    case kROOldStartJob: return JobStart(run, true);
    case kROStartJob: return JobStart(run, false);
    case kROStartDialogGroup: DoStartPrintDialogGroup(); return true;
    case kROEndDialogGroup: DoEndPrintDialogGroup(); return true;
    case kROPrintRecord: {
      const bool flag = in.get_bool() != 0;
      OwnedHandle settings;
      in.get_handle(&settings.h, &settings.size);
      if (!in.complete()) return false;
      SetStoredPrintRecord(settings.bytes() ? std::string(reinterpret_cast<const char*>(settings.bytes()),
                                                          size_t(settings.size))
                                            : std::string(),
                           flag);
      // The server's page set-up becomes the job's when the module
      // settings switch stored print records on.
      if (settings.bytes() && settings.size > 0 && gbasep && gbasep->sw.documentPrintRecord) NewPrintRecord("", 1);
      return true;
    }
    case kRODocStartJob: return DocJobStart(run, false);
    case kRODocStartJobRec: return DocJobStart(run, true);
    case kRODocEndJob: return DocJobEnd(run);
    case kRODocGrayText: {
      const int32_t text = in.get_long();
      if (!in.complete()) return false;
      DoDocGrayText(int(text));
      return true;
    }
    case kROPsDrawLine:
    case kROPsDrawFrame: {
      ValRect rect{};
      in.get_val_rect(&rect);
      m4val width;
      in.get_val(&width);
      const int16_t last = in.get_int();
      if (!in.complete()) return false;
      if (code == kROPsDrawLine)
        m4DrawLine(rect, width, uint8_t(last & 0xFF));
      else
        m4DrawFrame(rect, width, last);
      return true;
    }
    case kROFFA2: return TextAreaItem(run);
    case kRODocStartPage: {
      const std::string name = Str(in);
      if (!in.complete()) return false;
      DocReplayJob& job = ThreadDocReplayJob();
      job.docPageCount++;
      DoDocStartPage(name);
      return true;
    }
    case kRODocEndPage: DoDocEndPage(); return true;
    case kRODocPictAtOffSet: {
      const int16_t picture = in.get_int(), x = in.get_int(), y = in.get_int();
      if (!in.complete()) return false;
      DoDocPictAtOffSet(picture, x, y);
      return true;
    }
    case kROPCOptions: {
      const int16_t lines = in.get_int();
      in.get_int(), in.get_int();
      const bool formFeed = in.get_bool() != 0;
      if (!in.complete()) return false;
      DoSetPCOptions(lines, formFeed);
      return true;
    }
    case kROReceiptOptions: {
      const int16_t lines = in.get_int();
      if (!in.complete()) return false;
      DoSetReceiptPrinterOptions(lines);
      return true;
    }
    case kROOutImage: {
      const int16_t column = in.get_int(), width = in.get_int(), height = in.get_int();
      OwnedHandle image;
      in.get_handle(&image.h, &image.size);
      if (!in.complete()) return false;
      DoOutImage(column, width, height, image.h);
      return true;
    }
    case kROEndChart: {
      const std::string page = Str(in), cell = Str(in);
      const int16_t column = in.get_int();
      if (!in.complete()) return false;
      DoEndChartReport(page, cell, column);
      return true;
    }
    case kROEpsPiece: case kROEpsLast: case kROPictPiece: case kROPictLast: case kROPdfPiece: case kROPdfLast:
    case kROBmpPiece: case kROBmpLast: case kROHtmlPiece: case kROHtmlLast:
      return PictureItem(run, code);
    default:
      // A code this program does not know: what follows cannot be read as
      // items, so the rest is refused.
      return false;
  }
}

}  // namespace

int32_t ReplayStreamVersion() { return t_lastVersion; }

void DoRepObj(const void* data, int size, unsigned char* cancelled, int32_t* version) {
  g_chunks++;
  g_bytes += size > 0 ? size : 0;
  int32_t ownVersion = 2;
  ReplayRun run;
  run.version = version ? version : &ownVersion;
  run.in.set(data, data && size > 0 ? size : 0, 0);
  DocReplayJob& job = ThreadDocReplayJob();
  // A printer pass goes on where the previous one stopped.
  const bool printerPass = CurrentMedia() == 1 && (PrinterReplayPass() || PageCountingPass());
  if (printerPass) {
    const int32_t at = job.replayPosition;
    run.in.pos = at < 0 ? 0 : at > run.in.length ? run.in.length : at;
  }
  // The replay runs here: the operations do their local work.
  const bool wasHere = ReportRunsHere();
  SetReportRunsHere(true);
  EnterStreamCriteria(run);
  while (run.in.pos < run.in.length) {
    if (GetThreadRepCancel()) {
      if (cancelled) *cancelled = 1;
      break;
    }
    const int32_t at = run.in.pos;
    const int16_t code = run.in.get_int();
    // While a page footer or page header is recorded here, its items are
    // kept for the ends or starts of the pages, not carried out now.
    const PrintJobArea& part = ThreadPrintJob();
    const bool kept =
        (part.recordingFooter || part.recordingPageHeader) && code != kROEndFooter && code != kROEndHeader2;
    if (kept && run.in.complete() && PassOverReportItem(run.in, code)) {
      AddToM4Area(ThreadRepObjArea(), static_cast<const char*>(data) + at, run.in.pos - at);
      continue;
    }
    // A screen or printer document job started by this stream records the
    // job's items for its preview window or its print, up to the job's
    // end, as a job made here records what it sends; its pages are
    // counted as they pass.
    if (!kept && part.recordToArea && code != kRODocEndJob && run.in.complete()) {
      mem_reader ahead = run.in;
      if (PassOverReportItem(ahead, code)) {
        AddToM4Area(ThreadRepObjArea(), static_cast<const char*>(data) + at, ahead.pos - at);
        if (code == kRODocStartPage) {
          job.docPageCount++;
          job.pageCount = job.docPageCount;
        }
        run.in.pos = ahead.pos;
        continue;
      }
    }
    if (kept || !run.in.complete() || !Item(code, run) || !run.in.complete()) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "report objects: item %d at offset %d refused", int(code), int(at));
      LogCText(reason, kVerbSilent, nullptr);
      SetRepCancel(reason);
      if (cancelled) *cancelled = 1;
      OutputEnded();
      break;
    }
    if (run.stopped) break;
  }
  if (GetThreadRepCancel()) run.streamEnded = true;
  // A received report shows what has come so far: its screen window is
  // laid out again after each chunk (its job end does so at the end).
  if (PlayingReportStream() >= 0 && !run.streamEnded && CurrentMedia() == 6)
    if (const int wn = ReportScreenWindow()) {
      RedoRowbreak(wn);
      SetUpdate(short(wn));
    }
  LeaveStreamCriteria(run);
  SetReportRunsHere(wasHere);
  t_lastVersion = *run.version;
  // The end of the stream: once every page was drawn the next pass starts
  // there.
  if (printerPass && !run.stopped && run.in.pos >= run.in.length && !PageCountingPass()) {
    const int16_t pages = job.pageCount > int16_t(job.htmlPageCount) ? job.pageCount : int16_t(job.htmlPageCount);
    if (job.pagesDrawn >= pages) job.replayPosition = run.in.pos;
  }
}

int64_t RepObjChunksTaken() { return g_chunks.load(); }
int64_t RepObjBytesTaken() { return g_bytes.load(); }

void ReportObjectsToFile(handle_dummy_struct* objects, unsigned char last) {
  std::string repname = ThreadReportRecord().repname;
  if (const record* rc = ThreadReportCriteria(); rc && rc->field_offset("repname") >= 0) {
    char name[256];
    rc->get_cstring("repname", name);
    repname = name;
  }
  const int size = objects ? int(HandleSize(objects)) : 0;
  (void)ReportObjToFile(".", repname.c_str(), objects, size, last != 0);
  if (objects) m4free(objects);
}

namespace {

// The program's resource folder without a trailing '/'.
std::string ReplayResourceFolder() {
  hstring folder;
  OSGetResourceFolder(folder);
  std::string path(folder.data() ? folder.data() : "", size_t(folder.length()));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void DoEndChartReport(const std::string& page, const std::string& cell, int16_t column) {
  if (GetThreadRepCancel()) return;
  std::string text = page;
  const std::string url = "file://" + ReplayResourceFolder();
  for (size_t at = text.find("#ResourceFolder#"); at != std::string::npos;
       at = text.find("#ResourceFolder#", at + url.size()))
    text.replace(at, 16, url);
  const short m = CurrentMedia();
  if (m != 21 && m != 24) return;
  // The page goes before the report's HTML so far.
  handle_dummy_struct* old = GetThreadScrTxtH();
  if (old == NotLoadedMarker()) old = nullptr;
  const int oldSize = HandleSize(old);
  auto* joined = static_cast<handle_dummy_struct*>(m4malloc(int(text.size()) + oldSize));
  std::memcpy(joined, text.data(), text.size());
  if (oldSize > 0) std::memcpy(reinterpret_cast<char*>(joined) + text.size(), old, size_t(oldSize));
  if (old) m4free(old);
  SetThreadScrTxtH(joined);
  HtmlCell(cell, column, false, std::string(), std::string());
}

namespace {

// Resolutions of decoded pictures: paper and PDF pages, HTML pages.
constexpr int kPagePictureDpi = 300;
constexpr int kHtmlPictureDpi = 96;

void PictureNotDrawn() {
  static std::once_flag once;
  std::call_once(once, [] {
    LogCText("Document pictures on this medium are not drawn here", kVerbSilent, nullptr);
  });
}

// A picture on paper or into a PDF.
void PictureOnPage(const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag, int16_t medium) {
  if (PdfMedium(medium)) {
    if (data && size > 0) PrintImageToPdf(data, size, rect, flag);
    return;
  }
  if (CurrentMedia() == 1) {
    double sides[4];
    const m4val* values[4] = {&rect.t, &rect.l, &rect.b, &rect.r};
    for (int i = 0; i < 4; i++) ValToDouble(values[i], &sides[i]);
    PrDocImage(data, data && size > 0 ? size_t(size) : 0, sides, flag != 0);
    return;
  }
  PictureNotDrawn();
}

}  // namespace

void DoPrintPICT(const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag, int16_t medium) {
  // PICT data are decoded here; the print layer and the PDF writer take
  // the image.
  std::string png;
  if (!DecodedDocPicture(kDocPictKind, data, size, kPagePictureDpi, PdfMedium(medium) ? "PDF" : "Print", &png)) return;
  PictureOnPage(reinterpret_cast<const unsigned char*>(png.data()), int32_t(png.size()), rect, flag, medium);
}
void DoPrintBMP(const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag, int16_t medium) {
  PictureOnPage(data, size, rect, flag, medium);
}
void DoPrintPDF(const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag, int16_t medium) {
  if (!PdfMedium(medium)) {
    PictureOnPage(data, size, rect, flag, medium);
    return;
  }
  // Into a PDF the page goes as an image at print resolution, at its size
  // in points unless fitted.
  std::string png;
  if (!DecodedDocPicture(kDocPdfKind, data, size, kPagePictureDpi, "PDF", &png)) return;
  ValRect placed = rect;
  if (flag == 0 && png.size() >= 24) {
    // The size in pixels from the PNG's header.
    const auto* b = reinterpret_cast<const unsigned char*>(png.data());
    const auto be32 = [b](int at) {
      return double(uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]);
    };
    double left = 0, top = 0;
    ValToDouble(&rect.l, &left);
    ValToDouble(&rect.t, &top);
    SetM4Val(&placed.r, left + be32(16) * 72.0 / kPagePictureDpi);
    SetM4Val(&placed.b, top + be32(20) * 72.0 / kPagePictureDpi);
  }
  PictureOnPage(reinterpret_cast<const unsigned char*>(png.data()), int32_t(png.size()), placed, 1, medium);
}

void DrawDocPicture(int16_t kind, const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag,
                    int16_t medium) {
  if (CurrentMedia() == 6 && kind != kDocHtmlKind) {
    ScreenDocPicture(kind, data, size, rect, flag);
    return;
  }
  if (kind == kDocEpsKind) {
    DrawDocEps(data, size, rect, EpsBoundsRect(data, size), flag, medium);
    return;
  }
  if (HtmlMedium(CurrentMedia()) && kind != kDocHtmlKind) {
    // An <img> of the current row, its data embedded.
    std::string image;
    if (DecodedDocPicture(kind, data, size, kHtmlPictureDpi, "HTML", &image)) HtmlDocPicture(image, rect);
    return;
  }
  switch (kind) {
    case kDocPictKind: DoPrintPICT(data, size, rect, flag, medium); return;
    case kDocBmpKind: DoPrintBMP(data, size, rect, flag, medium); return;
    case kDocPdfKind: DoPrintPDF(data, size, rect, flag, medium); return;
    case kDocHtmlKind:
      if (CurrentMedia() == 6) {
        // On the screen a live web view over the rectangle of the window
        // being drawn (window coordinates: the document origin taken off),
        // on the previewed page only.
        const DocReplayJob& replay = ThreadDocReplayJob();
        if (replay.docPageCount != replay.docPreviewPage || ValToLong(&rect.b) < 0) return;
        const PrintJobArea& job = ThreadPrintJob();
        const int sides[4] = {int(ValToLong(&rect.t)) - job.OriginY, int(ValToLong(&rect.l)) - job.OriginX,
                              int(ValToLong(&rect.b)) - job.OriginY, int(ValToLong(&rect.r)) - job.OriginX};
        OSDisplayHTMLInRect(GetThreadgWn(), data, data && size > 0 ? int(size) : 0, sides, false);
        return;
      }
      if (CurrentMedia() == 1) {
        const int sides[4] = {int(ValToLong(&rect.t)), int(ValToLong(&rect.l)), int(ValToLong(&rect.b)),
                              int(ValToLong(&rect.r))};
        DoPrintHTML(data && size > 0 ? std::string(reinterpret_cast<const char*>(data), size_t(size)) : std::string(),
                    sides);
        return;
      }
      break;
    default: break;
  }
  PictureNotDrawn();
}
