// Printing a record's document on this thread or on a script thread:
// the thread's document state is prepared and the document routine runs.
#include "forms/g4docprint.h"

#include <strings.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <system_error>

#include "accounting/a4qslrcp.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4langstate.h"
#include "base/m4log.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "client/m4langstate.h"
#include "defs/d8lang.h"
#include "defs/d8regtables.h"
#include "forms/g4docstate.h"
#include "forms/g4formdoc.h"
#include "forms/g4formpict.h"
#include "forms/g4pdf.h"
#include "forms/g4runs.h"
#include "links/l4reccode.h"
#include "lists/u4regnames.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "vm/m4areas.h"
#include "vm/m4execarea.h"
#include "vm/m4remote.h"
#include "vm/m4vmhooks.h"
#include "vm/q4hash.h"
#include "wire/c4reqheader.h"
#include "wire/c4writers.h"

namespace {

// A document printed for a client speaks the language of the company it
// is printed in: the thread's language state is switched for the run and
// given back (to the client's side as well) afterwards.
class CompanyLanguageScope {
 public:
  CompanyLanguageScope() : switched_(ServingClient()) {
    if (!switched_) return;
    SaveLanguageState(&saved_);
    SetCompanyLangState(int16_t(GetThreadCompno()));
  }
  ~CompanyLanguageScope() {
    if (switched_) RestoreLanguageState(&saved_, true);
  }
  CompanyLanguageScope(const CompanyLanguageScope&) = delete;
  CompanyLanguageScope& operator=(const CompanyLanguageScope&) = delete;

 private:
  bool switched_;
  m4LangState saved_{};
};

void StoreJobName(glDoc2Type* doc, const std::string& title) {
  const size_t n = title.size() > 255 ? 255 : title.size();
  doc->JobName[0] = static_cast<unsigned char>(n);
  std::memcpy(doc->JobName + 1, title.data(), n);
}

}  // namespace

std::string ThreadDocumentName() {
  record* rc = ThreadReportCriteria();
  if (rc && rc->field_offset("repname") >= 0) {
    hstring h;
    rc->get_string("repname", h);
    return std::string(h.data() ? h.data() : "", size_t(h.length()));
  }
  return ThreadReportRecord().repname;
}

void PrepareForQslDocument(FileDesc2* reg, void* image, bool preview, std::string* documentName, bool sendPreview) {
  glDoc2Type* doc = ThreadDocState();
  *documentName = ThreadDocumentName();
  doc->Preview = preview ? 1 : 0;
  doc->SendPreview = sendPreview ? 1 : 0;
  std::string title;
  if (reg && std::strcmp(GetView2Name(reg), "RcVc") == 0) {
    // A document of the report record itself: the title its registration
    // gives it (none when no registration has the name).
    for (const Rp2Desc& e : GetDocRecp())
      if (strcasecmp(e.name.c_str(), documentName->c_str()) == 0) {
        title = e.title;
        break;
      }
  } else if (reg) {
    if (*documentName == "RemForm") {
      hstring text;
      HSetStr(text, 1806);
      title.assign(text.data() ? text.data() : "", size_t(text.length()));
    } else {
      title = FindNameFromVc(GetView2Name(reg));
    }
    unsigned char code[256] = {0};
    if (image) RegisterCodeP(reg, image, code);
    title += " " + std::string(reinterpret_cast<const char*>(code) + 1, code[0]);
  }
  StoreJobName(doc, title);
  doc->DocRecord = image;
  doc->DocRegister = reg;
}

namespace {

bool PrintDocumentHere(FileDesc2* reg, void* image, bool preview, bool sendPreview) {
  glDoc2Type* doc = ThreadDocState();
  const short m = CurrentMedia();
  if (m == 22 || m == 25 || m == 27) {
    record* rc = ThreadReportCriteria();
    SetPdfKeepOpen(rc && rc->field_offset("MultiPageJob") >= 0 && rc->get_integer("MultiPageJob") != 0);
    doc->PdfTempFile = 0;
  }
  std::string name;
  bool ran = false;
  const int notWritten = PdfFilesNotWrittenHere();
  {
    CompanyLanguageScope language;
    PrepareForQslDocument(reg, image, preview, &name, sendPreview);
    ran = !name.empty() && CallQslDocWithRcp(name, reg, image);
  }
  if (!ran) doc->SendPreview = 0;
  const bool multiDoc = gbasep && gbasep->sw.multiDocPdf;
  if (!multiDoc && PdfKeptOpen()) {
    SetPdfKeepOpen(false);
    PdfEndJob();
  }
  // A preview the document did not end in a PDF is not waited for: the
  // thread's next output goes to its client as before.
  if (!PdfKeptOpen()) doc->SendPreview = 0;
  // A document whose PDF could not be written is not printed, though its
  // routine ran: the caller must not go on as if the file were there.
  return ran && PdfFilesNotWrittenHere() == notWritten;
}

// The request's report record as the thread's for a scope; the thread's
// own record and medium come back at its end.
class CriteriaScope {
 public:
  CriteriaScope(FileDesc2* rcReg, void* rcImage) : medium_(CurrentMedia()) {
    if (!rcReg || !rcImage) return;
    active_ = true;
    if (record* before = ThreadReportCriteria()) saved_ = std::make_unique<record>(*before);
    record criteria(rcReg);
    criteria.copy(rcImage);
    SetThreadReportCriteria(&criteria);
  }
  ~CriteriaScope() {
    if (!active_) return;
    SetThreadReportCriteria(saved_.get());
    SetMedia(medium_);
  }
  CriteriaScope(const CriteriaScope&) = delete;
  CriteriaScope& operator=(const CriteriaScope&) = delete;

 private:
  bool active_ = false;
  short medium_;
  std::unique_ptr<record> saved_;
};

bool PrintDocumentForCriteriaHere(FileDesc2* reg, void* image, bool preview, bool sendPreview, FileDesc2* rcReg,
                                  void* rcImage) {
  const short medium = CurrentMedia();
  bool ran = false;
  {
    CriteriaScope criteria(rcReg, rcImage);
    ran = PrintDocumentHere(reg, image, preview, sendPreview);
  }
  SetMedia(medium);
  return ran;
}

// A document for a script thread: its own copies of the record, the
// report record, the print job area and the document state's job
// members; for a client's request, where its output and answer go.
struct QueuedDocument {
  ~QueuedDocument() { DisposePrintJobArea(printJob); }
  glExecAreasType* area = nullptr;
  std::string name;
  std::unique_ptr<record> rec;
  std::unique_ptr<record> criteria;
  glDoc2Type state{};
  PrintJobArea* printJob = nullptr;
  bool serving = false;
  ReportStream stream;
  std::optional<DocumentRequest> request;
};

int32_t SessionOfSlot(int32_t slot) { return gVmHooks.slotSession ? gVmHooks.slotSession(slot) : 0; }

// The reply to the client's request: the record after the run and the
// result, as the main thread answers a print it runs itself.
void AnswerRequest(const DocumentRequest& request, record& rec, bool ran) {
  if (SessionOfSlot(request.slot) != request.session) {
    LogCText("Document on a script thread: the session ended before the reply, not sent", kVerbSilent, nullptr);
    return;
  }
  m4area* reply = NewM4Area();
  ROSendPost(reply, rec.get_fnr(), rec.get_dpr());
  ROSendBool(reply, ran ? 1 : 0);
  InsertM4RpyHeader(reply, "", -1, msgOK);
  if (!gVmHooks.replyToSlot || !gVmHooks.replyToSlot(request.slot, reply, request.counter, request.requestId))
    LogCText("Document on a script thread: its reply could not be sent", kVerbSilent, nullptr);
  FreeM4Area(reply);
}

void RunQueuedDocument(void* data) {
  std::unique_ptr<QueuedDocument> job(static_cast<QueuedDocument*>(data));
  bool ran = false;
  {
    ThreadAreaScope scope(job->area);
    if (job->printJob) std::swap(ThreadPrintJob(), *job->printJob);
    const bool savedServing = ServingClient();
    const ReportStream savedStream = CurrentReportStream();
    SetServingClient(job->serving);
    SetReportStream(job->stream);
    glDoc2Type* doc = ThreadDocState();
    CopyGlDocForQslDocument(doc, &job->state);
    doc->DocRecord = job->rec->get_dpr();
    const short medium = CurrentMedia();
    SetThreadReportCriteria(job->criteria.get());
    SetThreadRepCancel(0);
    const int notWritten = PdfFilesNotWrittenHere();
    {
      CompanyLanguageScope language;
      ran = CallQslDocWithRcp(job->name, job->rec->get_fnr(), job->rec->get_dpr());
    }
    if (!ran) LogCText(("Document routine not run: Do" + job->name).c_str(), kVerbSilent, nullptr);
    if (!(gbasep && gbasep->sw.multiDocPdf) && PdfKeptOpen()) {
      SetPdfKeepOpen(false);
      PdfEndJob();
    }
    if (PdfFilesNotWrittenHere() != notWritten) ran = false;
    if (!PdfKeptOpen()) doc->SendPreview = 0;
    SetThreadReportCriteria(nullptr);
    SetMedia(medium);
    doc->DocRecord = nullptr;
    doc->DocRegister = nullptr;
    SetReportStream(savedStream);
    SetServingClient(savedServing);
    if (job->printJob) std::swap(ThreadPrintJob(), *job->printJob);
    if (job->request) AnswerRequest(*job->request, *job->rec, ran);
  }
  DisposeExecArea(job->area, false);
  m4free(job->area);
}

bool QueueDocumentHere(FileDesc2* reg, void* image, bool preview, int32_t argument, const DocumentRequest* request,
                       FileDesc2* rcReg, void* rcImage) {
  CriteriaScope criteria(rcReg, rcImage);
  std::string name;
  // Only a web client's request sends the preview: a queued document of
  // any other caller has no one to show it to.
  PrepareForQslDocument(reg, image, preview, &name, request && request->sendPreview);
  // The preview is the queued job's: this thread's next output goes to
  // its own client as before, whether or not the job is queued.
  struct PreviewStaysWithTheJob {
    ~PreviewStaysWithTheJob() { ThreadDocState()->SendPreview = 0; }
  } previewStaysWithTheJob;
  VmRoutine routine{};
  if (name.empty() || name.size() > 250 || !QslRoutine(("Do" + name).c_str(), &routine, nullptr) ||
      (routine.flags & kRoutineUpdatingFlag) != 0)
    return false;
  auto job = std::make_unique<QueuedDocument>();
  job->name = name;
  job->rec = std::make_unique<record>(reg);
  job->rec->copy(image);
  if (record* rc = ThreadReportCriteria()) job->criteria = std::make_unique<record>(*rc);
  CopyGlDocForQslDocument(&job->state, ThreadDocState());
  job->printJob = DupPrintJobArea(&ThreadPrintJob());
  job->serving = ServingClient();
  job->stream = CurrentReportStream();
  if (request) job->request = *request;
  job->area = NewThreadReportArea(k4IdleDocument, GetThreadSlotno());
  if (!job->area) return false;
  job->area->reply_id = argument;
  QueueDocumentJob(job.release());
  return true;
}

}  // namespace

namespace {

// The records CREATEANDATTACHPDF holds for the idle step.
struct HeldPdfAttach {
  std::unique_ptr<record> target, source;
};
std::mutex g_attachMutex;
HeldPdfAttach g_attach;

}  // namespace

bool CreateAndAttachPdf(FileDesc2* sourceReg, void* sourceRec, FileDesc2* targetReg, void* targetRec, glExecType*,
                        const std::string&) {
  if (!sourceReg || !sourceRec || !targetReg || !targetRec) return false;
  CompanyLanguageScope language;
  glDoc2Type* doc = ThreadDocState();
  SetPdfTempCounter(1);
  doc->Preview = 0;
  {
    std::lock_guard<std::mutex> lock(g_attachMutex);
    g_attach.target = std::make_unique<record>(targetReg);
    g_attach.target->copy(targetRec);
    g_attach.source = std::make_unique<record>(sourceReg);
    g_attach.source->copy(sourceRec);
  }
  std::string name;
  PrepareForQslDocument(sourceReg, sourceRec, false, &name, false);
  doc->PdfTempFile = 1;
  bool ran = false;
  if (!name.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories("tmp", ignored);
    // The run writes the first numbered file afresh: one left by an
    // earlier run is never taken for this one's.
    std::filesystem::remove("tmp/temp1.pdf", ignored);
    // The PDF is attached on this machine, so it is written here: a
    // thread serving a client does not send it on as report objects.
    const bool wasHere = ReportRunsHere();
    SetReportRunsHere(true);
    ran = CallQslDocWithRcp(name, sourceReg, sourceRec);
    SetReportRunsHere(wasHere);
  }
  if (!ran) LogCText(("CREATEANDATTACHPDF: document routine not run: Do" + name).c_str(), kVerbSilent, nullptr);
  doc->DocRecord = nullptr;
  doc->DocRegister = nullptr;
  // A PDF written here and closed is attached at once: a server's thread
  // or a one-shot run has no idle pass to wait for. Output that went
  // elsewhere (a report-object stream) waits for the idle pass.
  std::error_code ignored;
  if (ran && !PdfAnyJobOpen() && std::filesystem::exists("tmp/temp1.pdf", ignored))
    for (int step = 0; step < 1000 && PdfTempCounter() > 0; step++) AttachTempPdfs();
  return ran;
}

void AttachTempPdfs() {
  // The idle pass and a run that attaches at once take turns.
  static std::mutex stepMutex;
  std::lock_guard<std::mutex> step(stepMutex);
  int16_t counter = PdfTempCounter();
  if (counter <= 0 || PdfAnyJobOpen()) return;
  // The files go from the last one made down to the first, one per call.
  counter = int16_t(counter - 1);
  SetPdfTempCounter(counter);
  if (counter >= 1) {
    std::unique_ptr<record> source, target;
    {
      std::lock_guard<std::mutex> lock(g_attachMutex);
      if (g_attach.source && g_attach.target) {
        source = std::make_unique<record>(g_attach.source->get_fnr());
        source->copy(g_attach.source->get_dpr());
        target = std::make_unique<record>(g_attach.target->get_fnr());
        target->copy(g_attach.target->get_dpr());
      }
    }
    if (source && target) {
      FileDesc2* sourceReg = source->get_fnr();
      unsigned char code[256] = {0};
      RegisterCodeP(sourceReg, source->get_dpr(), code);
      const std::string file = "tmp/temp" + std::to_string(counter) + ".pdf";
      const std::string shown = FindNameFromVc(GetView2Name(sourceReg)) + " " +
                                std::string(reinterpret_cast<const char*>(code) + 1, code[0]) +
                                (counter >= 2 ? "-" + std::to_string(counter) : "") + ".pdf";
      const bool ok = gFormAttachHooks.attach &&
                      gFormAttachHooks.attach(file, target->get_fnr(), target->get_dpr(), GetThreadCompno(), shown);
      if (!ok) LogCText(("PDF not attached: " + file + " as " + shown).c_str(), kVerbSilent, nullptr);
    }
    if (counter > 1) return;
  }
  {
    std::lock_guard<std::mutex> lock(g_attachMutex);
    g_attach = HeldPdfAttach{};
  }
  SetPdfTempCounter(0);
  ThreadDocState()->PdfTempFile = 0;
}

void InstallDocumentPrinting() {
  gDocumentPrintHooks.print = PrintDocumentHere;
  gDocumentPrintHooks.printForCriteria = PrintDocumentForCriteriaHere;
  gDocumentPrintHooks.queue = QueueDocumentHere;
  gVmHooks.documentJobRunner = RunQueuedDocument;
}
