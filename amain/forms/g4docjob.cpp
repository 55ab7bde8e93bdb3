#include "forms/g4docjob.h"

#include <cstring>

#include "platform/osprint.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4codepage.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "commands/w4languages.h"
#include "commands/w4shell.h"
#include "controls/w4repaint.h"
#include "forms/g4docpre.h"
#include "forms/g4docstate.h"
#include "forms/g4pdf.h"
#include "forms/g4textprint.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4replaystate.h"
#include "records/m4record.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"

namespace {

struct PortMedium {
  const char* port;
  short medium;
};

const PortMedium kPorts[] = {
    {"0", -15},     {"P", 1},       {"S", 6},       {"1", 10},      {"5", 10},      {"LPT1", 10},
    {"LPT2", 10},   {"LPT3", 10},   {"LPT4", 10},   {"USB", 10},    {"COM1", 10},   {"COM2", 10},
    {"COM3", 10},   {"COM4", 10},   {"COM5", 10},   {"COM6", 10},   {"COM7", 10},   {"COM8", 10},
    {"COM9", 10},   {"COM1:", 10},  {"RLPT1", 13},  {"RLPT2", 13},  {"RLPT3", 13},  {"RLPT4", 13},
    {"RUSB", 13},   {"RCOM1", 13},  {"RCOM2", 13},  {"RCOM3", 13},  {"RCOM4", 13},  {"RCOM5", 13},
    {"RCOM6", 13},  {"RCOM7", 13},  {"RCOM8", 13},  {"RCOM9", 13},  {"RCOM1:", 13}, {"F", 16},
};

void StorePort(unsigned char* field, const std::string& port) {
  const size_t n = port.size() > 255 ? 255 : port.size();
  field[0] = static_cast<unsigned char>(n);
  std::memcpy(field + 1, port.data(), n);
}

// A screen job: the document's report objects are recorded from here to
// the job's end and then handed to a preview window ("DocPreWClass")
// opened with the job's report record. A window that does not open (or
// whose number is beyond the window table) fails the start, and so does
// a job off the main thread, which owns the windows.
bool StartPreviewJob(const std::string& title) {
  PrintJobArea& job = ThreadPrintJob();
  PageCounter(ThreadDocReplayJob()) = 0;
  record* rc = ThreadReportCriteria();
  const int16_t wn = IsMainThread() ? WNamedOpen("DocPreWClass", rc ? rc->get_dpr() : nullptr) : 0;
  if (wn <= 0 || wn > 98) {
    LogCText(("Document preview: no window for " + title).c_str(), kVerbSilent, nullptr);
    return false;
  }
  job.PreviewWindow = wn;
  if (WindDesc* d = WindowDesc(wn)) {
    d->namearg.copy_data(title.data(), int(title.size() > 255 ? 255 : title.size()));
    SetWindowTitle(wn);
  }
  job.OriginX = job.OriginY = 0;
  job.yPos = 0;
  StartJobRecording(job);
  RecordOutput(job) = true;
  return true;
}

// The end of a screen job: the recorded report objects become the preview
// window's pages (when the window is still open) and the thread's own
// report-object area is restored.
void EndPreviewJob() {
  PrintJobArea& job = ThreadPrintJob();
  RecordOutput(job) = false;
  m4area* recorded = EndJobRecording(job);
  if (!recorded) return;
  const short wn = job.PreviewWindow;
  if (wn > 0 && wn <= 100 && WindowDesc(wn)) {
    hstring bytes;
    M4AreaToHStr(recorded, bytes);
    SetDocPreStream(wn, std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length())),
                    PageCounter(ThreadDocReplayJob()));
    SetUpdate(wn);
  }
  FreeM4Area(recorded);
}

// A printer job records its pages from its start; at its end they are
// printed in one print operation (OSPrintJob) into the job's paper. A
// job that starts while that operation plays draws straight onto it.
void StartPrinterRecording() {
  if (OSPrintBusy()) return;
  PrintJobArea& job = ThreadPrintJob();
  StartJobRecording(job);
  RecordOutput(job) = true;
}

void EndPrinterRecording() {
  PrintJobArea& job = ThreadPrintJob();
  RecordOutput(job) = false;
  if (!SavedOutput(job)) return;
  // The print puts the thread's own area back before it replays.
  if (CurrentMedia() == 1) OSPrintJob();
  FreeM4Area(EndJobRecording(job));
}

}  // namespace

bool DoDocStartJob(int16_t jobKind, const std::string& title, const std::string& givenPort,
                   const std::string& codePage, bool preview, int16_t media, bool landscape) {
  glDoc2Type& doc = *ThreadDocState();
  PrintJobArea& job = ThreadPrintJob();
  if (const LanguageSeams seams = GetLanguageSeams(); seams.vatLaw && seams.vatLaw() == 15) TextColumns(job) = 130;
  FormFeed(job) = true;
  const std::string port = CurrentMedia() == 16 ? std::string(1, 'F') : givenPort;
  StorePort(doc.Port, port);
  for (const PortMedium& p : kPorts)
    if (port == p.port) SetMedia(p.medium);
  if (port.empty()) {
    const short m = CurrentMedia();
    if (media >= 0) SetMedia(media);
    else if (m != 22 && m != 25 && m != 27) SetMedia(1);
    if (preview) SetMedia(doc.SendPreview ? 22 : 6);
  }
  DocReplayJob& replay = ThreadDocReplayJob();
  switch (CurrentMedia()) {
    case 10:
    case 13:
      job.OriginX = job.OriginY = 0;
      if (!codePage.empty()) {
        hstring name;
        name.copy_data(codePage.data(), int(codePage.size()));
        SetTextPrinterMap(FindMapFromUCH(name));
      } else {
        SetTextPrinterMap(nullptr);
      }
      if (CurrentMedia() == 13) {
        job.docPageLines = 250;
        TextColumns(job) = 100;
        job.ReceiptWidth = 40;
        job.RowCodeCounts.assign(250, 0);
      }
      return true;
    case 1: {
      // Paper: the printer job (the user may cancel its panel); its pages
      // are recorded and printed when the job ends.
      job.PreviewWindow = -1;
      PageCounter(replay) = 0;
      const bool started = PrintDocStartJob(0, title.c_str());
      if (started) StartPrinterRecording();
      return started;
    }
    case 6:
      return StartPreviewJob(title);
    case 27:
      doc.PdfTempFile = 1;
      [[fallthrough]];
    case 22:
    case 25:
      doc.Landscape = landscape ? 1 : 0;
      return PdfDocStartJob(jobKind, title.c_str());
    default:
      return true;
  }
}

void DoDocEndJob(int16_t) {
  const short m = CurrentMedia();
  if (PdfMedium(m)) PdfEndJob();
  if (m == 1) {
    EndPrinterRecording();
    PrintDocEndJob();
  }
  if (m == 6) EndPreviewJob();
  SetTextPrinterMap(nullptr);
  DocJobActive(ThreadDocReplayJob()) = false;
}

void DoDocStartPage(const std::string& pageName) {
  const short m = CurrentMedia();
  if (m == 10 || m == 13) TextPrinterStartPage(m, ThreadDocState()->Port);
  else if (PdfMedium(m) && !GetThreadRepCancel()) PdfDocStartPage(pageName.c_str());
  else if (m == 1 && !GetThreadRepCancel()) PrintStartPage();
}

void DoDocEndPage() {
  const short m = CurrentMedia();
  if (m == 10 || m == 13) TextPrinterEndPage(m);
  else if (PdfMedium(m)) PdfDocEndPage();
  else if (m == 1) PrintEndPage(false, true);
}

bool NewDocEditWindow() { return false; }

bool FaxOneFromQueue(glExecType*, handle_dummy_struct*, const std::string&, const m4date&, const M4TimeRec&) {
  return false;
}
