#include "forms/g4pdf.h"

#include <hpdf.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "base/hstring.h"
#include "compiler/q4callin.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4codepage.h"
#include "base/m4dynlib.h"
#include "base/m4langstate.h"
#include "base/m4log.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "controls/w4painthooks.h"
#include "defs/d8lang.h"
#include "defs/d8sets.h"
#include "defs/d8usererr.h"
#include "engine/d4slots.h"
#include "files/f4path.h"
#include "files/f4shutdown.h"
#include "files/f4tools.h"
#include "forms/g4docstate.h"
#include "forms/g4style.h"
#include "output/r4jobarea.h"
#include "output/r4docout.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "records/m4record.h"
#include "values/m4val.h"
#include "vm/m4exec.h"
#include "vm/m4routines.h"
#include "vm/m4valapi.h"
#include "users/m4session.h"
#include "winmgr/w4push.h"
#include "winmgr/w4savefile.h"
#include "wire/c4kinds.h"
#include "wire/c4writers.h"

namespace {

// ---- libharu, loaded at the first job ----

struct HaruApi {
  decltype(&::HPDF_NewEx) NewEx = nullptr;
  decltype(&::HPDF_Free) Free = nullptr;
  decltype(&::HPDF_SetCompressionMode) SetCompressionMode = nullptr;
  decltype(&::HPDF_AddPage) AddPage = nullptr;
  decltype(&::HPDF_Page_SetSize) Page_SetSize = nullptr;
  decltype(&::HPDF_Page_GetHeight) Page_GetHeight = nullptr;
  decltype(&::HPDF_Page_GetWidth) Page_GetWidth = nullptr;
  decltype(&::HPDF_GetFont) GetFont = nullptr;
  decltype(&::HPDF_Page_SetFontAndSize) Page_SetFontAndSize = nullptr;
  decltype(&::HPDF_Page_BeginText) Page_BeginText = nullptr;
  decltype(&::HPDF_Page_EndText) Page_EndText = nullptr;
  decltype(&::HPDF_Page_TextOut) Page_TextOut = nullptr;
  decltype(&::HPDF_Page_TextRect) Page_TextRect = nullptr;
  decltype(&::HPDF_Page_TextWidth) Page_TextWidth = nullptr;
  decltype(&::HPDF_Page_SetTextMatrix) Page_SetTextMatrix = nullptr;
  decltype(&::HPDF_Page_SetLineWidth) Page_SetLineWidth = nullptr;
  decltype(&::HPDF_Page_MoveTo) Page_MoveTo = nullptr;
  decltype(&::HPDF_Page_LineTo) Page_LineTo = nullptr;
  decltype(&::HPDF_Page_Stroke) Page_Stroke = nullptr;
  decltype(&::HPDF_Page_Rectangle) Page_Rectangle = nullptr;
  decltype(&::HPDF_Page_Fill) Page_Fill = nullptr;
  decltype(&::HPDF_Page_SetGrayStroke) Page_SetGrayStroke = nullptr;
  decltype(&::HPDF_Page_SetGrayFill) Page_SetGrayFill = nullptr;
  decltype(&::HPDF_Page_DrawImage) Page_DrawImage = nullptr;
  decltype(&::HPDF_SaveToFile) SaveToFile = nullptr;
  decltype(&::HPDF_ResetError) ResetError = nullptr;
  decltype(&::HPDF_UseUTFEncodings) UseUTFEncodings = nullptr;
  decltype(&::HPDF_SetCurrentEncoder) SetCurrentEncoder = nullptr;
  decltype(&::HPDF_LoadTTFontFromFile) LoadTTFontFromFile = nullptr;
  decltype(&::HPDF_LoadType1FontFromFile) LoadType1FontFromFile = nullptr;
  decltype(&::HPDF_LoadJpegImageFromMem) LoadJpegImageFromMem = nullptr;
  decltype(&::HPDF_LoadPngImageFromMem) LoadPngImageFromMem = nullptr;
  decltype(&::HPDF_LoadRawImageFromMem) LoadRawImageFromMem = nullptr;
  decltype(&::HPDF_Image_GetWidth) Image_GetWidth = nullptr;
  decltype(&::HPDF_Image_GetHeight) Image_GetHeight = nullptr;
};

const HaruApi* Haru() {
  static HaruApi api;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"HPDF_NewEx", M4DynSlot(api.NewEx)},
        {"HPDF_Free", M4DynSlot(api.Free)},
        {"HPDF_SetCompressionMode", M4DynSlot(api.SetCompressionMode)},
        {"HPDF_AddPage", M4DynSlot(api.AddPage)},
        {"HPDF_Page_SetSize", M4DynSlot(api.Page_SetSize)},
        {"HPDF_Page_GetHeight", M4DynSlot(api.Page_GetHeight)},
        {"HPDF_Page_GetWidth", M4DynSlot(api.Page_GetWidth)},
        {"HPDF_GetFont", M4DynSlot(api.GetFont)},
        {"HPDF_Page_SetFontAndSize", M4DynSlot(api.Page_SetFontAndSize)},
        {"HPDF_Page_BeginText", M4DynSlot(api.Page_BeginText)},
        {"HPDF_Page_EndText", M4DynSlot(api.Page_EndText)},
        {"HPDF_Page_TextOut", M4DynSlot(api.Page_TextOut)},
        {"HPDF_Page_TextRect", M4DynSlot(api.Page_TextRect)},
        {"HPDF_Page_TextWidth", M4DynSlot(api.Page_TextWidth)},
        {"HPDF_Page_SetTextMatrix", M4DynSlot(api.Page_SetTextMatrix)},
        {"HPDF_Page_SetLineWidth", M4DynSlot(api.Page_SetLineWidth)},
        {"HPDF_Page_MoveTo", M4DynSlot(api.Page_MoveTo)},
        {"HPDF_Page_LineTo", M4DynSlot(api.Page_LineTo)},
        {"HPDF_Page_Stroke", M4DynSlot(api.Page_Stroke)},
        {"HPDF_Page_Rectangle", M4DynSlot(api.Page_Rectangle)},
        {"HPDF_Page_Fill", M4DynSlot(api.Page_Fill)},
        {"HPDF_Page_SetGrayStroke", M4DynSlot(api.Page_SetGrayStroke)},
        {"HPDF_Page_SetGrayFill", M4DynSlot(api.Page_SetGrayFill)},
        {"HPDF_Page_DrawImage", M4DynSlot(api.Page_DrawImage)},
        {"HPDF_SaveToFile", M4DynSlot(api.SaveToFile)},
        {"HPDF_ResetError", M4DynSlot(api.ResetError)},
        {"HPDF_UseUTFEncodings", M4DynSlot(api.UseUTFEncodings)},
        {"HPDF_SetCurrentEncoder", M4DynSlot(api.SetCurrentEncoder)},
        {"HPDF_LoadTTFontFromFile", M4DynSlot(api.LoadTTFontFromFile)},
        {"HPDF_LoadType1FontFromFile", M4DynSlot(api.LoadType1FontFromFile)},
        {"HPDF_LoadJpegImageFromMem", M4DynSlot(api.LoadJpegImageFromMem)},
        {"HPDF_LoadPngImageFromMem", M4DynSlot(api.LoadPngImageFromMem)},
        {"HPDF_LoadRawImageFromMem", M4DynSlot(api.LoadRawImageFromMem)},
        {"HPDF_Image_GetWidth", M4DynSlot(api.Image_GetWidth)},
        {"HPDF_Image_GetHeight", M4DynSlot(api.Image_GetHeight)},
    };
    return M4DynLoad("HPDF", "libhpdf-2.3.0.so", "PDF output", symbols, int(std::size(symbols)));
  }();
  return loaded ? &api : nullptr;
}

// ---- The job ----

struct EmbeddedFont {
  std::string file;
  std::string loadedName;
};

struct PdfJob {
  HPDF_Doc doc = nullptr;
  HPDF_Page page = nullptr;
  float PdfPageHeight = 842;
  float PdfPageWidth = 595;
  std::string fileName;
  bool HeaderFont = false;
  std::vector<EmbeddedFont> fonts;
  int16_t LastError = 0;
  // The right end of the previous string on the current report line and
  // that line's position (overlap avoidance).
  float lineRight = -1;
  int32_t lineY = -1;
};

// The one job of the process, its owner and the wait for its end.
std::mutex g_mutex;
std::condition_variable g_ended;
PdfJob* g_job = nullptr;
// Set while a job is open (whichever thread owns it).
bool PdfJobOpen = false;
std::thread::id g_owner;
bool PdfKeepOpen = false;
int16_t g_tempCounter = 0;
// The temporary files of previews sent to clients.
constexpr char kPreviewPdfPrefix[] = "tmp/preview-";
std::atomic<uint32_t> g_previewCounter{0};
std::string g_presetName;

// The job of the calling thread; null when it owns none.
PdfJob* PdfOwnJob() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_job && g_owner == std::this_thread::get_id() ? g_job : nullptr;
}

glDoc2Type& PdfDoc() {
  if (glDoc2Type* d = GetThreadGlDoc()) return *d;
  thread_local glDoc2Type own{};
  return own;
}

constexpr int16_t kMediaPdfFax = 25;
constexpr int16_t kMediaPdfMail = 27;
// The message naming a PDF file that could not be written.
constexpr int kTextPdfNotWritten = 40127;

int PdfLeftMargin(const PdfJob* job) {
  if (job->PdfPageWidth > job->PdfPageHeight) return 32;
  return job->PdfPageWidth > 0 ? int(job->PdfPageWidth) / 10 : 64;
}
int PdfTopMargin(const PdfJob* job) {
  return job->PdfPageWidth > job->PdfPageHeight ? int(job->PdfPageHeight) / 40 : 32;
}
constexpr int kPdfBottomMargin = 32;

void error_handler(HPDF_STATUS errorNo, HPDF_STATUS, void*);

void* haru_malloc(HPDF_UINT size) { return m4malloc(int(size)); }
void haru_free(void* block) { m4free(block); }

void PdfLog(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

void CancelJobStart() {
  SetRepCancel("PrintRpStrtJob(): User canceled");
}

bool PdfLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string LocalName(const std::string& name) {
  unsigned char src[256], dst[1024];
  const size_t n = std::min<size_t>(name.size(), 255);
  src[0] = static_cast<unsigned char>(n);
  std::memcpy(src + 1, name.data(), n);
  std::memset(dst, 0, sizeof dst);
  FileNameToLocal(src, dst);
  return std::string(reinterpret_cast<const char*>(dst + 1), dst[0]);
}

std::string PdfHText(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

// The folder of the last save dialog, else the current folder (where
// the dialog starts).
std::string SaveDialogFolder() {
  unsigned char folder[256] = {0};
  M4SaveFileDialogPath(folder);
  if (folder[0] == 0) GetM4CurPath(folder);
  std::string out(reinterpret_cast<const char*>(folder + 1), folder[0]);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool FileThere(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// folder/name.pdf, else folder/name-1.pdf, name-2.pdf ... the first that
// does not exist. A name is one file name: separators become "_".
std::string NumberedPdfInFolder(const std::string& folder, const std::string& jobName) {
  std::string name = jobName;
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  const std::string stem = folder + "/" + name;
  if (!FileThere(stem + ".pdf")) return stem + ".pdf";
  for (int n = 1; n < 100000; n++) {
    const std::string candidate = stem + "-" + std::to_string(n) + ".pdf";
    if (!FileThere(candidate)) return candidate;
  }
  return stem + "-" + std::to_string(100000) + ".pdf";
}

// Chooses the job's file name; false when the user cancelled.
bool ChooseFile(const std::string& jobName, std::string* file) {
  glDoc2Type& doc = PdfDoc();
  const short m = CurrentMedia();
  if (doc.PdfTempFile) {
    std::string name = m == kMediaPdfMail ? "tmp/" + jobName : "tmp/temp";
    if (g_tempCounter != 0) {
      std::lock_guard<std::mutex> lock(g_mutex);
      name += std::to_string(g_tempCounter);
      g_tempCounter++;
    }
    *file = name + ".pdf";
    return true;
  }
  const std::string preset = PdfPresetName();
  if (!preset.empty()) {
    *file = preset;
    return true;
  }
  // A PDF that only goes to the client as its preview (a web client's
  // document on the server, where no one answers a save dialog): a
  // temporary file of its own, removed once sent.
  if (doc.SendPreview) {
    *file = kPreviewPdfPrefix + std::to_string(g_previewCounter.fetch_add(1) + 1) + ".pdf";
    return true;
  }
  std::string name = jobName;
  const int mode = ThreadPrintJob().jobDf;
  if (mode == 3) {
    // The pages of a print-dialog group after its first dialog: into the
    // folder that dialog chose, numbered past the files already there.
    *file = NumberedPdfInFolder(SaveDialogFolder(), name);
  } else if (mode <= 2) {
    if (mode == 0) name += ".pdf";
    if (m == kMediaPdfMail) {
      std::string letters;
      for (char c : jobName)
        if (PdfLetter(c)) letters += c;
      name = letters + ".pdf";
    } else if (m == 22) {
      unsigned char p[256];
      const size_t n = std::min<size_t>(name.size(), 255);
      p[0] = static_cast<unsigned char>(n);
      std::memcpy(p + 1, name.data(), n);
      hstring choice;
      char extra[256] = {0};
      if (!M4SaveFileDialog(p, extra, "pdf", choice)) return false;
      name.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    }
    *file = name;
  } else {
    *file = name;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    PdfKeepOpen = false;
  }
  return true;
}

// Takes the job for the calling thread, waiting while another thread has
// one open, as long as this thread's report is not cancelled; false at
// once when the open job is this thread's own.
bool TakeJob() {
  std::unique_lock<std::mutex> lock(g_mutex);
  // A second start on the thread whose job is open (a stream that starts
  // a job twice) would wait for its own end: the report is cancelled.
  if (PdfJobOpen && g_owner == std::this_thread::get_id()) {
    lock.unlock();
    SetRepCancel("PDF job started while the thread's job is open");
    return false;
  }
  while (PdfJobOpen) {
    if (GetThreadRepCancel()) return false;
    g_ended.wait_for(lock, std::chrono::milliseconds(200));
  }
  g_job = new PdfJob();
  PdfJobOpen = true;
  g_owner = std::this_thread::get_id();
  return true;
}

void DropJob() {
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_job;
  g_job = nullptr;
  PdfJobOpen = false;
  g_owner = std::thread::id();
  g_ended.notify_all();
}

void SelectFont(PdfJob* job, const char* name, const char* encoder, float size) {
  const HaruApi* h = Haru();
  HPDF_Font font = h->GetFont(job->doc, name, encoder);
  if (font) h->Page_SetFontAndSize(job->page, font, size);
}

// The report's usable page length.
void SetPageBottom(PdfJob* job) {
  PrintJobArea& area = ThreadPrintJob();
  const int lineHeight = area.rowHeight > 0 ? area.rowHeight : 12;
  area.pageBottom = int32_t(job->PdfPageHeight) - PdfTopMargin(job) - kPdfBottomMargin - 2 * lineHeight;
}

}  // namespace

namespace {

void error_handler(HPDF_STATUS errorNo, HPDF_STATUS, void*) {
  PdfLog("PDF Error: " + std::to_string(errorNo));
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_job) {
    g_job->LastError = int16_t(errorNo);
    if (g_job->doc && Haru()) Haru()->ResetError(g_job->doc);
  }
}

}  // namespace

// ---- File names ----

bool PdfFileNameAllowed(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  if (name[0] == '/') return !ServingClient();
  return true;
}

void SetPdfPresetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_presetName = name.size() > 255 ? name.substr(0, 255) : name;
}

std::string PdfPresetName() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_presetName;
}

void SetPdfKeepOpen(bool keep) {
  std::lock_guard<std::mutex> lock(g_mutex);
  PdfKeepOpen = keep;
}

bool PdfKeptOpen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return PdfKeepOpen;
}

void SetPdfTempCounter(int16_t counter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tempCounter = counter;
}

int16_t PdfTempCounter() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_tempCounter;
}

bool PdfJobOpenHere() { return PdfOwnJob() != nullptr; }

bool PdfAnyJobOpen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return PdfJobOpen;
}

std::string PdfJobFileName() {
  PdfJob* job = PdfOwnJob();
  return job ? job->fileName : std::string();
}

float PdfJobPageHeight() {
  PdfJob* job = PdfOwnJob();
  return job ? job->PdfPageHeight : 0;
}

// ---- Jobs ----

bool PdfRpStartJob(const char* name, int) {
  const HaruApi* h = Haru();
  if (!h) {
    SetRepCancel("PrintRpStrtJob(): User canceled");
    return false;
  }
  if (!TakeJob()) return false;
  PdfJob* job = PdfOwnJob();
  std::string file;
  if (!ChooseFile(name ? name : "", &file)) {
    CancelJobStart();
    DropJob();
    return false;
  }
  if (!PdfFileNameAllowed(file)) {
    PdfLog("PDF file refused: " + file);
    SetRepCancel("PDF file refused");
    DropJob();
    return false;
  }
  job->fileName = file.size() > 255 ? file.substr(0, 255) : file;
  const std::string local = LocalName(job->fileName);
  // An earlier file of the name goes; anything else of the name (a device,
  // a folder, a link) is never removed or replaced.
  struct stat st;
  if (lstat(local.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      PdfLog("PDF file refused: " + file + " is not a regular file");
      SetRepCancel("PDF file refused");
      DropJob();
      return false;
    }
    unlink(local.c_str());
  }

  PrintJobArea& area = ThreadPrintJob();
  area.headerCount = -1;
  for (int i = 0; i < kColumns; i++) area.columnsRight[i] = -1;
  const glDoc2Type& doc = PdfDoc();
  job->PdfPageWidth = doc.Landscape ? 842 : 595;
  job->PdfPageHeight = doc.Landscape ? 595 : 842;
  area.columns[10] = int16_t(job->PdfPageWidth - PdfLeftMargin(job) - 32);
  SetPageBottom(job);

  job->doc = h->NewEx(error_handler, haru_malloc, haru_free, 0, nullptr);
  if (!job->doc) {
    CancelJobStart();
    DropJob();
    return false;
  }
  h->SetCompressionMode(job->doc, HPDF_COMP_ALL);
  // The first page's header lines are set in the header face too.
  job->HeaderFont = true;
  return true;
}

bool PdfDocStartJob(int16_t, const char* name) {
  if (PdfOwnJob()) return true;
  PrintJobArea& area = ThreadPrintJob();
  area.OriginX = area.OriginY = 0;
  const bool ok = PdfRpStartJob(name, 0);
  if (ok) area.headerCount = -1;
  return ok && !GetThreadRepCancel();
}

namespace {

void AddPage(PdfJob* job) {
  const HaruApi* h = Haru();
  job->page = h->AddPage(job->doc);
  h->Page_SetSize(job->page, HPDF_PAGE_SIZE_A4, PdfDoc().Landscape ? HPDF_PAGE_LANDSCAPE : HPDF_PAGE_PORTRAIT);
  job->PdfPageHeight = h->Page_GetHeight(job->page);
  job->PdfPageWidth = h->Page_GetWidth(job->page);
  job->lineRight = -1;
  job->lineY = -1;
}

std::string EncoderName() {
  std::string enc = "CP1252";
  SetEncStr(&enc);
  return enc;
}

}  // namespace

void PdfStartPage() {
  PdfJob* job = PdfOwnJob();
  if (!job) return;
  ThreadPrintJob().yPos = 0;
  AddPage(job);
  SelectFont(job, "Times-Roman", EncoderName().c_str(), 10);
  if (job->HeaderFont) {
    HdOut();
    job->HeaderFont = false;
  }
}

void PdfDocStartPage(const char*) {
  PdfJob* job = PdfOwnJob();
  if (!job) return;
  AddPage(job);
}

void PdfEndPage(int16_t, bool forDocument) {
  PdfJob* job = PdfOwnJob();
  if (!job || !job->page) return;
  PrintJobArea& area = ThreadPrintJob();
  if (area.headerCount < 0) return;
  job->HeaderFont = true;
  area.yPos = area.pageBottom + 20;
  const float y = job->PdfPageHeight - float(PdfTopMargin(job) + area.yPos);
  const int left = PdfLeftMargin(job);
  const int16_t c1 = PrScaleCol(area.columns, 1);
  if (c1 >= 0) {
    pdfPrintM4Str(float(c1 + left), y, -1, 0, -1, 0, FooterPageText(area.pageNumber), nullptr, false, false, 0);
  }
  const int16_t c0 = PrScaleCol(area.columns, 0);
  if (c0 >= 0) {
    std::string text = PaintProgramName();
    if (forDocument || area.pageNumber == 1) {
      hstring mark;
      HSetStr(mark, forDocument ? 1054 : 1414);
      text += " (" + PdfHText(mark) + ") ";
    }
    pdfPrintM4Str(float(c0 + left), y, 0, 0, -1, 0, text, nullptr, false, false, 0);
  }
}

void PdfDocEndPage() { PdfEndPage(0, true); }

namespace {

// Runs a script routine with text arguments; its boolean result is not
// used.
void CallPdfRoutine(const char* name, std::initializer_list<std::string> arguments) {
  glExecType* exec = GetThreadExec();
  if (!exec) return;
  const int32_t before = exec->stackSz;
  Push_bool(0, exec);
  for (const std::string& a : arguments) {
    hstring text;
    text.copy_data(a.data(), int(a.size()));
    Push_hstr(text, exec);
  }
  (void)CallQsl(name);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
}

// The preview of a client's document: the written PDF goes to the
// client's screen as a pushed image of kind 4.
void SendPdfPreview(const std::string& file) {
  if (!ServingClient()) return;
  std::string bytes;
  if (!ReadFileBytes(file, &bytes, true) || bytes.size() > size_t(kMaxPushedImage)) {
    PdfLog("PDF preview not sent: " + file);
    return;
  }
  m4area* body = NewM4Area();
  Send_DisplayImage(body, bytes.data(), int32_t(bytes.size()), 4);
  hstring message;
  M4AreaToHStr(body, message);
  FreeM4Area(body);
  if (!SendServerMessageToSlot(GetThreadSlotno(), smDisplayFile, message))
    PdfLog("PDF preview not sent to the client: " + file);
}

thread_local int t_filesNotWritten = 0;

// Saves the document under its local name. The error handler resets
// libharu's error state so that a job goes on after an error, which also
// makes the save answer success when its file could not be opened or
// written: an error raised during the save counts as a failed save.
bool SaveJobFile(PdfJob* job, const std::string& local) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    job->LastError = 0;
  }
  const bool saved = Haru()->SaveToFile(job->doc, local.c_str()) == HPDF_OK;
  std::lock_guard<std::mutex> lock(g_mutex);
  return saved && job->LastError == 0;
}

}  // namespace

int PdfFilesNotWrittenHere() { return t_filesNotWritten; }

void PdfEndJob() {
  PdfJob* job = PdfOwnJob();
  if (!job) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (PdfKeepOpen) return;
  }
  const HaruApi* h = Haru();
  if (!job->fileName.empty()) {
    const std::string local = LocalName(job->fileName);
    glDoc2Type& doc = PdfDoc();
    const short m = CurrentMedia();
    if (!SaveJobFile(job, local)) {
      // A file that could not be written (no such folder, no right, a full
      // disk) is not left half made; the user is told which file it was and
      // the report ends as cancelled, so that no fax, mail or preview goes
      // out with a file that is not there.
      PdfLog("PDF file not written: " + local);
      t_filesNotWritten++;
      unlink(local.c_str());
      Error1(kTextPdfNotWritten, job->fileName.c_str());
      SetRepCancel("PDF file not written");
      doc.SendPreview = 0;
    } else if (m == kMediaPdfFax && QslRoutineDefined("PamFaxSendFax"))
      // The fax and mail media hand the file to the scripts that send it.
      CallPdfRoutine("PamFaxSendFax", {local, ThreadReportRecord().faxno});
    else if (m == kMediaPdfMail && QslRoutineDefined("AttachFilePdfAndEmail"))
      CallPdfRoutine("AttachFilePdfAndEmail", {job->fileName});
    if (doc.SendPreview) {
      doc.SendPreview = 0;
      SendPdfPreview(local);
      if (job->fileName.rfind(kPreviewPdfPrefix, 0) == 0) unlink(local.c_str());
    }
  }
  h->Free(job->doc);
  job->doc = nullptr;
  DropJob();
}

// ---- Text ----

void SetEncStr(std::string* name) {
  glDoc2Type& doc = PdfDoc();
  int32_t type = doc.PdfEncoding;
  if (type == 0) {
    const m4LangState* ls = CurrentLangState();
    const int mode = ls ? ls->langMode : 0;
    const std::string code = ls ? std::string(ls->langCode, strnlen(ls->langCode, sizeof ls->langCode)) : "";
    switch (mode) {
      case 18: case 25: case 26: case 39: case 40: case 42: type = 5; break;
      case 24: case 27: case 28: type = 8; break;
      case 32: case 45: case 46: type = 9; break;
      default:
        if (code == "EST" || code == "LAT" || code == "LIT") type = 8;
        else if (code == "RUS" || code == "UKR") type = 9;
        else if (code == "POL" || code == "HUN" || code == "SVK" || code == "SER" || code == "SLO") type = 5;
        else type = 7;
    }
    doc.PdfEncoding = type;
  }
  static const char* const kNames[] = {nullptr,      "CP1252", "ISO8859-4", "ISO8859-5", "ISO8859-15",
                                       "CP1250",     "CP1251", "CP1252",    "CP1257",    "KOI8-R"};
  if (type >= 1 && type <= 9) *name = kNames[type];
}

void nearestpdffont(std::string* fontName, int16_t face) {
  if (!PdfOwnJob()) return;
  struct Family {
    const char* prefix;
    const char* faces[4];
  };
  static const Family kFamilies[] = {
      {"Times", {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"}},
      {"Courier", {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"}},
      {"Helvetica", {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}},
      {"Arial", {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}},
      {"Symbol", {"Symbol", "Symbol", "Symbol", "Symbol"}},
      {"ZapfDingbats", {"ZapfDingbats", "ZapfDingbats", "ZapfDingbats", "ZapfDingbats"}},
  };
  const int f = face >= 0 && face <= 3 ? face : 0;
  const std::string given = *fontName;
  if (PdfOwnJob()->HeaderFont && given.compare(0, 5, "Times") == 0) {
    *fontName = "Times-Bold";
    return;
  }
  for (const Family& fam : kFamilies) {
    if (given.compare(0, std::strlen(fam.prefix), fam.prefix) == 0) {
      *fontName = fam.faces[f];
      return;
    }
  }
  *fontName = "Times-Roman";
}

namespace {

std::string StyleText(const hstring& h) { return PdfHText(h); }

std::string DefaultFontName() {
  // The settings blocks' "reportFont" is not kept by this layer yet.
  return "Times";
}

const char* EmbedReason(int16_t error) {
  switch (error) {
    case 4119: return "Cannot open file.";
    case 4189: return "Font cannot be embedded (license restriction).";
    case 4190: return "Unsupported ttf format (cannot find unicode cmap).";
    case 4191: return "Unsupported ttf format.";
    case 4192: return "Unsupported ttf format (cannot find a necessary table).";
    case 4193: return "Internal error. Data consistency was lost.";
    default: return "Unknown error.";
  }
}

bool PdfEndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The family name of string set 473's entry for a style's PDF font.
std::string PdfFontFamily(int16_t index) {
  std::vector<StrSetEntry> entries;
  LangStructType* lang = GetThreadCurLangStruct();
  if (lang && FindStrSet(lang, 473, &entries) && index >= 1 && size_t(index) <= entries.size()) {
    hstring text;
    if (entries[size_t(index - 1)].stringNumber != 0) HSetStr(text, entries[size_t(index - 1)].stringNumber);
    if (!text.empty()) return PdfHText(text);
    return entries[size_t(index - 1)].code;
  }
  return DefaultFontName();
}

}  // namespace

bool getPdfFontName(const m4style* style, std::string* fontName, float* size) {
  PdfJob* job = PdfOwnJob();
  if (style && style->PdfFont == 0 && !style->PdfFontFile.empty() && job) {
    *size = style->PdfSize;
    const std::string file = StyleText(style->PdfFontFile);
    for (const EmbeddedFont& f : job->fonts) {
      if (f.file == file) {
        *fontName = f.loadedName;
        return true;
      }
    }
    const HaruApi* h = Haru();
    const std::string local = LocalName(file);
    const char* loaded = nullptr;
    job->LastError = 0;
    if (PdfEndsWith(file, ".afm") || PdfEndsWith(file, ".pfb")) {
      const std::string stem = local.substr(0, local.size() - 3);
      loaded = h->LoadType1FontFromFile(job->doc, (stem + "afm").c_str(), (stem + "pfb").c_str());
    } else {
      loaded = h->LoadTTFontFromFile(job->doc, local.c_str(), HPDF_TRUE);
    }
    if (loaded) {
      job->fonts.push_back(EmbeddedFont{file, loaded});
      *fontName = loaded;
      return true;
    }
    PdfLog(std::string("PDF error embedding font: ") + file + ": " + EmbedReason(job->LastError));
    PdfLog("Times-Roman will be used instead.");
    job->LastError = 0;
    *fontName = "Times-Roman";
    return false;
  }
  std::string name = DefaultFontName();
  nearestpdffont(&name, 0);
  *fontName = name;
  if (!style) return false;
  if (style->PdfFont != 0) {
    std::string family = PdfFontFamily(style->PdfFont);
    *size = style->PdfSize;
    nearestpdffont(&family, style->PdfFace);
    *fontName = family;
    return false;
  }
  for (const StylePlatformLook& p : PlatformLooks(*style)) {
    if (p.font->empty()) continue;
    std::string family = StyleText(*p.font);
    nearestpdffont(&family, p.face);
    *fontName = family;
    *size = p.size;
  }
  return false;
}

namespace {

// UTF-8 to the 8-bit encoding: the code-page table of that name, else the
// system converter; characters the encoding lacks become "?".
std::string ToEncoding(const std::string& text, const std::string& encoding) {
  hstring name;
  name.copyc(encoding.c_str());
  if (const uint8_t* map = FindMapFromUCH(name)) {
    char out[256];
    const int n = Utf8ToCp(text.data(), int(text.size()), out, 255, map);
    return std::string(out, size_t(n));
  }
  std::string sys = encoding;
  if (sys.compare(0, 7, "ISO8859") == 0) sys = "ISO-8859" + sys.substr(7);
  iconv_t cd = iconv_open(sys.c_str(), "UTF-8");
  if (cd == iconv_t(-1)) return text.substr(0, 255);
  std::string out;
  size_t i = 0;
  while (i < text.size() && out.size() < 255) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = text.size() - i;
    char in[4];
    std::memcpy(in, text.data() + i, len);
    char buf[8];
    char* ip = in;
    char* op = buf;
    size_t il = len, ol = sizeof buf;
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || op == buf)
      out += '?';
    else
      out.append(buf, size_t(op - buf));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    i += len;
  }
  iconv_close(cd);
  return out;
}

// The text's width in points (whole points) in the page's current font and
// size: libharu's page text width is already scaled by the size.
float TextWidth(PdfJob* job, const std::string& text, float) {
  return float(int(Haru()->Page_TextWidth(job->page, text.c_str())));
}

}  // namespace

void pdfPrintM4Str(float x, float y, int16_t align, float width, float areaHeight, int16_t overstrike,
                   const std::string& text, const m4style* style, bool avoidOverlap, bool cutToWidth, int16_t wrap) {
  float size = 10;
  std::string font;
  if (style && style->PdfFont == 0 && !style->PdfFontFile.empty())
    size = style->PdfSize;  // the font file is loaded once, for the line
  else if (PdfOwnJob())
    getPdfFontName(style, &font, &size);
  if (size < 1) size = 10;
  size_t start = 0;
  int k = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const float step = float(k) * (size + 2);
    pdfPrintM4Str2(x, y - step, align, width, areaHeight - step, overstrike, text.substr(start, end - start), style,
                   avoidOverlap, cutToWidth, wrap);
    start = end + 1;
    k++;
  }
}

void pdfPrintM4Str2(float x, float y, int16_t align, float width, float areaHeight, int16_t overstrike,
                    const std::string& given, const m4style* style, bool avoidOverlap, bool cutToWidth, int16_t wrap) {
  PdfJob* job = PdfOwnJob();
  if (!job || !job->page || given.empty()) return;
  const HaruApi* h = Haru();
  std::string font;
  float size = 0;
  const bool embedded = getPdfFontName(style, &font, &size);
  if (size <= 0) size = 10;
  std::string encoder;
  std::string text;
  if (embedded) {
    h->UseUTFEncodings(job->doc);
    encoder = "UTF-8";
    text = given;
  } else {
    encoder = EncoderName();
    text = ToEncoding(given, encoder);
  }
  HPDF_Font f = h->GetFont(job->doc, font.c_str(), encoder.c_str());
  if (!f) return;
  h->Page_SetFontAndSize(job->page, f, size);
  float tw = TextWidth(job, text, size);
  if (width > 0 && cutToWidth) {
    while (!text.empty() && tw > width) {
      text.pop_back();
      tw = TextWidth(job, text, size);
    }
  }
  if (align == 1) x += (width - tw) / 2;
  else if (align == -1) x -= tw;
  if (avoidOverlap && !job->HeaderFont) {
    PrintJobArea& area = ThreadPrintJob();
    if (job->lineY == area.yPos && x < job->lineRight) {
      const int16_t spacing = area.rowHeight > 0 ? area.rowHeight : 12;
      NewLin2(spacing);
      y -= spacing;
    }
    job->lineY = area.yPos;
    job->lineRight = x + tw;
  }
  if (areaHeight > 0 && wrap) {
    h->Page_BeginText(job->page);
    HPDF_UINT used = 0;
    HPDF_STATUS st = h->Page_TextRect(job->page, x, y, x + width, y - areaHeight, text.c_str(), HPDF_TALIGN_LEFT,
                                      &used);
    std::string rest = used < text.size() ? text.substr(used) : std::string();
    float down = 0;
    const float limit = width - 5;
    while (st == HPDF_PAGE_INSUFFICIENT_SPACE && !rest.empty()) {
      size_t n = rest.size() > 1 ? rest.size() - 1 : 1;
      while (n > 1 && TextWidth(job, rest.substr(0, n), size) > limit) n--;
      std::string broken = rest.substr(0, n) + " " + rest.substr(n);
      down += size;
      used = 0;
      st = h->Page_TextRect(job->page, x, y - down, x + width, y - down - areaHeight, broken.c_str(),
                            HPDF_TALIGN_LEFT, &used);
      std::string next = used < broken.size() ? broken.substr(used) : std::string();
      if (next.size() >= rest.size()) break;  // no progress: the rectangle takes nothing more
      rest = next;
    }
    h->Page_EndText(job->page);
  } else {
    h->Page_BeginText(job->page);
    h->Page_TextOut(job->page, x, y, text.c_str());
    h->Page_EndText(job->page);
  }
  if (overstrike != 0) {
    h->Page_SetLineWidth(job->page, 0.5);
    h->Page_MoveTo(job->page, x, y + 3);
    h->Page_LineTo(job->page, x + tw, y + 3);
    h->Page_Stroke(job->page);
    h->Page_SetGrayStroke(job->page, 0);
    h->Page_SetLineWidth(job->page, 1);
  }
}

void PdfDrawM4Str(int16_t, int16_t column, int16_t column2, bool rightAligned, int16_t overstrike, bool cutToWidth,
                  uint8_t, const std::string& text, const m4style* style) {
  PdfJob* job = PdfOwnJob();
  if (!job) return;
  const PrintJobArea& area = ThreadPrintJob();
  const int16_t pos = PrScaleCol(area.columns, column);
  if (pos < 0) return;
  const float x = float(pos + PdfLeftMargin(job));
  const float y = job->PdfPageHeight - float(PdfTopMargin(job)) - float(area.yPos);
  // A text cut at its second column keeps to the span between the two;
  // a span that is not there leaves the text whole.
  float width = 0;
  if (cutToWidth && column2 < -1) {
    const int16_t to = PrScaleCol(area.columns, int16_t(-column2));
    if (to > pos) width = float(to - pos);
  }
  pdfPrintM4Str(x, y, rightAligned ? -1 : 0, width, -1, overstrike, text, style, true, width > 0, 0);
}

namespace {

int16_t PdfSat16(const m4val& v) {
  double d = 0;
  ValToDouble(&v, &d);
  if (d > 32767) return 32767;
  if (d < -32768) return -32768;
  return int16_t(d);
}

double PdfDbl(const m4val& v) {
  double d = 0;
  ValToDouble(&v, &d);
  return d;
}

}  // namespace

void PdfFFA2(const std::string& text, const ValRect& area, const m4style* style, int16_t offset, int16_t align,
             int16_t clipToArea, int16_t wrapInArea) {
  PdfJob* job = PdfOwnJob();
  if (!job) return;
  const int16_t T = PdfSat16(area.t), L = PdfSat16(area.l), B = PdfSat16(area.b), R = PdfSat16(area.r);
  const int16_t H = int16_t(job->PdfPageHeight);
  const int16_t h = int16_t(int16_t(H - 7 - T) - int16_t(H - B));
  if (clipToArea > 0 && h < offset) return;
  float x;
  if (align == 0 || align == 1) x = L;
  else if (align == -1) x = R;
  else return;
  pdfPrintM4Str(x, float(H - T - offset - 7), align, float(R - L), h, 0, text, style, false, clipToArea != 0,
                wrapInArea);
}

void PdfDocGrayText(int textNo) {
  PdfJob* job = PdfOwnJob();
  if (!job || !job->page) return;
  const HaruApi* h = Haru();
  hstring text;
  HSetStr(text, textNo);
  HPDF_Font f = h->GetFont(job->doc, "Times-Roman", EncoderName().c_str());
  if (!f) return;
  h->Page_SetGrayFill(job->page, 0.85f);
  h->Page_BeginText(job->page);
  h->Page_SetFontAndSize(job->page, f, 80);
  h->Page_SetTextMatrix(job->page, 0.7071f, 0.7071f, -0.7071f, 0.7071f, 250, 400);
  h->Page_TextOut(job->page, 250, 400, PdfHText(text).c_str());
  h->Page_EndText(job->page);
  h->Page_SetGrayFill(job->page, 0);
}

// ---- Lines, boxes, dividers ----

namespace {

struct Box {
  double T, L, B, R;
};

Box DocBox(const ValRect& rect) {
  const PrintJobArea& area = ThreadPrintJob();
  return Box{PdfDbl(rect.t) - area.OriginY, PdfDbl(rect.l) - area.OriginX, PdfDbl(rect.b) - area.OriginY,
             PdfDbl(rect.r) - area.OriginX};
}

}  // namespace

namespace {

// Strokes a path of the document rectangle (flipped against the page
// height) at the width; line width 1 afterwards.
template <class Path>
void StrokeDocPath(const ValRect& rect, const m4val& width, Path path) {
  PdfJob* job = PdfOwnJob();
  if (!job || !job->page) return;
  const HaruApi* h = Haru();
  h->Page_SetLineWidth(job->page, float(PdfDbl(width)));
  path(h, job->page, DocBox(rect), double(job->PdfPageHeight));
  h->Page_Stroke(job->page);
  h->Page_SetLineWidth(job->page, 1);
}

}  // namespace

void DoPdfDrawLine(const ValRect& rect, const m4val& width, uint8_t) {
  StrokeDocPath(rect, width, [](const HaruApi* h, HPDF_Page page, const Box& b, double H) {
    h->Page_MoveTo(page, float(b.L), float(H - b.T));
    h->Page_LineTo(page, float(b.R), float(H - b.B));
  });
}

void DoPdfDrawFrame(const ValRect& rect, const m4val& width, uint8_t, int16_t) {
  StrokeDocPath(rect, width, [](const HaruApi* h, HPDF_Page page, const Box& b, double H) {
    h->Page_Rectangle(page, float(b.L), float(H - b.T), float(b.R - b.L), float((H - b.B) - (H - b.T)));
  });
}

void DoPdfFillBox(const ValRect& rect) {
  PdfJob* job = PdfOwnJob();
  if (!job || !job->page) return;
  const HaruApi* h = Haru();
  const Box b = DocBox(rect);
  const double H = job->PdfPageHeight;
  h->Page_SetLineWidth(job->page, 0.1f);
  h->Page_Rectangle(job->page, float(b.L), float(H - b.B), float(b.R - b.L), float(b.B - b.T));
  h->Page_Fill(job->page);
  h->Page_SetLineWidth(job->page, 1);
}

namespace {
constexpr float kDividerRaise = 10;
}  // namespace

void PdfDrawDivider(int16_t fromColumn, int16_t toColumn, int16_t y, int16_t pattern) {
  PdfJob* job = PdfOwnJob();
  if (!job || !job->page) return;
  const HaruApi* h = Haru();
  const PrintJobArea& area = ThreadPrintJob();
  const int left = PdfLeftMargin(job);
  const float x1 = float(PrScaleCol(area.columns, fromColumn) + left);
  const float x2 = float(PrScaleCol(area.columns, toColumn) + left);
  // The rule goes 10 points above the baseline text at y gets. A divider
  // after a row comes after the row's line end, with y one above the next
  // row's line: for rows 15 apart the rule lies 4 points below the row it
  // closes, clear of its descenders and of the next row's accented
  // capitals, which a rule 8 points up ran through.
  const float height = job->PdfPageHeight - float(PdfTopMargin(job) + y) + kDividerRaise;
  float gray = 0, width = 0.2f;
  if (pattern == 4) gray = 0.5f, width = 0.1f;
  else if (pattern == 6) gray = 0, width = 1;
  h->Page_SetGrayStroke(job->page, gray);
  h->Page_SetLineWidth(job->page, width);
  h->Page_MoveTo(job->page, x1, height);
  h->Page_LineTo(job->page, x2, height);
  h->Page_Stroke(job->page);
  h->Page_SetGrayStroke(job->page, 0);
  h->Page_SetLineWidth(job->page, 1);
}

// ---- Pictures ----

namespace {

uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// A 24-bit bitmap as packed RGB rows from top to bottom; false (logged)
// when the header does not describe data inside the buffer.
bool BmpToRgb(const unsigned char* data, int32_t length, std::vector<unsigned char>* rgb, int32_t* w, int32_t* hgt) {
  if (length < 54 || Le16(data + 28) != 24) return false;
  const uint32_t offset = Le32(data + 10);
  const int32_t width = int32_t(Le32(data + 18));
  const int32_t height = int32_t(Le32(data + 22));
  if (width <= 0 || height == 0 || height == INT32_MIN || width > 65535) return false;
  const uint64_t absH = uint64_t(height < 0 ? -int64_t(height) : height);
  if (absH > 65535) return false;
  const uint64_t row = uint64_t(width) * 3;
  const uint64_t padded = (row + 3) / 4 * 4;
  if (uint64_t(offset) + padded * absH > uint64_t(length)) {
    PdfLog("PDF picture refused: the bitmap's rows lie outside its data");
    return false;
  }
  rgb->resize(size_t(row * absH));
  for (uint64_t r = 0; r < absH; r++) {
    const uint64_t fileRow = height > 0 ? absH - 1 - r : r;
    const unsigned char* src = data + offset + fileRow * padded;
    unsigned char* dst = rgb->data() + r * row;
    for (int32_t x = 0; x < width; x++) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  *w = width;
  *hgt = int32_t(absH);
  return true;
}

uint32_t Be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The largest image data a picture may unpack to.
constexpr uint64_t kMaxPngRaw = 64u << 20;

// Whether a PNG is whole before libharu reads it (libpng stops the process
// on a damaged file there): chunks inside the data with their checksums,
// a valid header first, a palette where one is needed, the end chunk, and
// image data that inflates to exactly the rows the header gives, each row
// with a known filter.
bool PngLooksWhole(const unsigned char* d, int32_t n) {
  if (n < 57) return false;
  const size_t size = size_t(n);
  size_t at = 8;
  uint32_t width = 0, height = 0;
  int depth = 0, colour = -1, interlace = 0;
  bool header = false, palette = false, end = false;
  std::vector<unsigned char> packed;
  while (at + 12 <= size && !end) {
    const uint32_t len = Be32(d + at);
    if (len > size - at - 12) return false;
    const unsigned char* type = d + at + 4;
    for (int i = 0; i < 4; i++)
      if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    if (uint32_t(crc32(0, type, len + 4)) != Be32(d + at + 8 + len)) return false;
    const unsigned char* body = d + at + 8;
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (!header && name != "IHDR") return false;
    if (name == "IHDR") {
      if (header || len != 13) return false;
      header = true;
      width = Be32(body);
      height = Be32(body + 4);
      depth = body[8];
      colour = body[9];
      interlace = body[12];
      if (width == 0 || height == 0 || width > 65535 || height > 65535 || body[10] != 0 || body[11] != 0 ||
          interlace > 1)
        return false;
      const bool ok = (colour == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                      (colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                      ((colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16));
      if (!ok) return false;
    } else if (name == "PLTE") {
      if (len == 0 || len % 3 != 0 || len > 768) return false;
      palette = true;
    } else if (name == "IDAT") {
      if (packed.size() + len > kMaxPngRaw) return false;
      packed.insert(packed.end(), body, body + len);
    } else if (name == "IEND") {
      end = true;
    } else if (name[0] >= 'A' && name[0] <= 'Z') {
      return false;  // an unknown critical chunk
    }
    at += 12 + len;
  }
  if (!header || !end || (colour == 3 && !palette) || packed.empty()) return false;
  const int channels = colour == 0 || colour == 3 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4;
  const uint64_t bits = uint64_t(channels) * uint64_t(depth);
  // The rows of each pass: (start column, start row, column step, row step).
  static const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  struct Pass {
    uint64_t rows, rowBytes;
  };
  std::vector<Pass> passes;
  if (interlace == 0) {
    passes.push_back(Pass{height, 1 + (uint64_t(width) * bits + 7) / 8});
  } else {
    for (const auto& p : kAdam7) {
      const uint64_t cols = width > uint32_t(p[0]) ? (width - uint32_t(p[0]) + uint32_t(p[2]) - 1) / uint32_t(p[2]) : 0;
      const uint64_t rows = height > uint32_t(p[1]) ? (height - uint32_t(p[1]) + uint32_t(p[3]) - 1) / uint32_t(p[3]) : 0;
      if (cols && rows) passes.push_back(Pass{rows, 1 + (cols * bits + 7) / 8});
    }
  }
  uint64_t expected = 0;
  for (const Pass& p : passes) expected += p.rows * p.rowBytes;
  if (expected == 0 || expected > kMaxPngRaw) return false;
  std::vector<unsigned char> raw(size_t(expected) + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = packed.data();
  z.avail_in = uInt(packed.size());
  z.next_out = raw.data();
  z.avail_out = uInt(raw.size());
  const int rc = inflate(&z, Z_FINISH);
  const uint64_t out = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out != expected) return false;
  uint64_t pos = 0;
  for (const Pass& p : passes) {
    for (uint64_t r = 0; r < p.rows; r++, pos += p.rowBytes)
      if (raw[size_t(pos)] > 4) return false;
  }
  return true;
}

}  // namespace

void PrintImageToPdf(const unsigned char* data, int32_t length, const ValRect& rect, int16_t fit) {
  PdfJob* job = PdfOwnJob();
  if (!job || !job->page || !data || length < 4) return;
  const HaruApi* h = Haru();
  h->SetCompressionMode(job->doc, HPDF_COMP_ALL);
  HPDF_Image image = nullptr;
  if (data[0] == 255 && data[1] == 216 && data[2] == 255) {
    image = h->LoadJpegImageFromMem(job->doc, data, HPDF_UINT(length));
  } else if (data[0] == 137 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') {
    if (!PngLooksWhole(data, length)) {
      PdfLog("PDF picture refused: the PNG data are damaged");
      return;
    }
    image = h->LoadPngImageFromMem(job->doc, data, HPDF_UINT(length));
  } else {
    std::vector<unsigned char> rgb;
    int32_t w = 0, hgt = 0;
    if (!BmpToRgb(data, length, &rgb, &w, &hgt)) return;
    image = h->LoadRawImageFromMem(job->doc, rgb.data(), HPDF_UINT(w), HPDF_UINT(hgt), HPDF_CS_DEVICE_RGB, 8);
  }
  if (!image) return;
  const int16_t T = PdfSat16(rect.t), L = PdfSat16(rect.l), B = PdfSat16(rect.b), R = PdfSat16(rect.r);
  int w = int(h->Image_GetWidth(image));
  int hgt = int(h->Image_GetHeight(image));
  if (fit) {
    w = int16_t(R - L);
    hgt = int16_t(B - T);
  }
  if (hgt < 0) hgt = -hgt;
  h->Page_DrawImage(job->page, image, float(L), job->PdfPageHeight - float(T) - float(hgt), float(w), float(hgt));
}

void PrintImageToPdf(handle_dummy_struct* image, const ValRect& rect, int16_t fit) {
  if (!image) return;
  PrintImageToPdf(reinterpret_cast<const unsigned char*>(image), HandleSize(image), rect, fit);
}

glDoc2Type* ThreadDocState() { return &PdfDoc(); }

void EndRunMultiDocPdf() {
  if (!gbasep || !gbasep->sw.multiDocPdf || !PdfKeptOpen()) return;
  SetPdfKeepOpen(false);
  record* rc = ThreadReportCriteria();
  if (SendRepObjs())
    DocEndJob(rc && rc->field_offset("Priority") >= 0 ? int16_t(rc->get_integer("Priority")) : 0);
  else
    PdfEndJob();
}
