// Report, import, export and maintenance requests: a client runs on the
// server what a single-user program runs locally, named by a criteria
// record of "RcVc" ("repname" names the run).
//
// Bodies (wire writers of wire/c4writers; frozen):
//   13  name (length-byte string, not used); criteria record. No reply.
//   24  criteria record; output file name (string). No reply.
//   34  criteria record. Reply: no fields.
//   82  report definition (handle) and variable pool. No reply.
//   22  import end position (32); criteria record; flag (boolean).
//   23  criteria record; flag (boolean). The uploaded file is "Attach/"
//       and the criteria's "f6".
//   31  register (C string, 255); criteria record; the record; flag
//       (boolean). Reply: the record, the result (boolean).
//   84/120 none. Reply: the report list.
//   93  name (length-byte string, not used); report identifier (string).
//
// Every run is checked against the session's rights by its name and kind
// (reports 13 and 82, documents 31, exports 24, imports 22 and 23,
// maintenance 34); a text backup (24) also not for a user of limited
// access, and of the whole installation only with "AdminClient". A
// report (13) reads on the session's word: a register closed to its user
// stops it, and he is told in a system message. The
// export's file is one name inside the export folder; the uploaded import file one attachment name inside "Attach/",
// removed once the import was tried. 93 cancels the session's own
// reports, or anyone's with "AdminClient".
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "accounting/a4runs.h"
#include "accounting/m4textbackup.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4open.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "forms/g4runs.h"
#include "impex/i4runs.h"
#include "net/s4send.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "server/s4atreception.h"
#include "server/s4dispatch.h"
#include "server/s4reception.h"
#include "server/s4services.h"
#include "server/s4transfer_int.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// Media numbers a server sets in the criteria record (frozen).
constexpr int16_t kMediaClientImport = 11;
constexpr int16_t kMediaServerImport = 2;
// The message a client sees when an import must wait for other clients.
constexpr int kOneClientMessage = 1402;
// The client type of a web client (frozen).
constexpr int32_t kWebClientType = 9;

// Set while an uploaded file is imported (ServerImportRunning).
bool g_serverImport = false;

FileDesc2* CriteriaRegister() { return NameToVc(gdefsp, "RcVc"); }

// Reads the criteria record into image; false when it does not read.
bool GetRcp(mem_reader& in, FileDesc2* criteria, void* image) {
  return criteria && in.get_post(criteria, image, 1) && in.complete();
}

std::string Field(FileDesc2* reg, void* image, const char* name) {
  unsigned char text[256];
  F3Get(reg, image, name, text, 0);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void SetMedia(FileDesc2* reg, void* image, int16_t media) {
  if (FieldFdescC(reg, "Media")) F4SetInt(reg, image, "Media", media);
}

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// The full-disk watch of the report run this thread serves (null: none).
thread_local const D4DiskFullWatch* t_runDisk = nullptr;

// Whether the report run's objects may leave past its request's hold:
// while it holds no transaction open and the full disk gave none of its
// writes up, nothing its output may tell of can still be given up (a
// journal sync still pending holds them by itself).
bool RunFramesMayPass() {
  const DataBaseVersionType* v = D4Thread().dv;
  return t_runDisk && v && v->holdCnt == 0 && !t_runDisk->Full();
}

// For the run's time, its report objects stream to the client as they are
// made, not only once the request is answered. A run inside another (a
// request treated inline) gives the outer one its watch back.
class RunFramesPastHold {
 public:
  RunFramesPastHold() : outer_(t_runDisk) {
    t_runDisk = &disk_;
    SetThreadReportFramesPastHold(RunFramesMayPass);
  }
  ~RunFramesPastHold() {
    t_runDisk = outer_;
    SetThreadReportFramesPastHold(outer_ ? RunFramesMayPass : nullptr);
  }
  RunFramesPastHold(const RunFramesPastHold&) = delete;
  RunFramesPastHold& operator=(const RunFramesPastHold&) = delete;

 private:
  D4DiskFullWatch disk_;
  const D4DiskFullWatch* outer_;
};

int16_t Report(mem_reader& in) {
  unsigned char name[256];
  in.get_to_pstring(name, 255);
  FileDesc2* criteria = CriteriaRegister();
  ZeroedImage rc(criteria);
  if (!GetRcp(in, criteria, rc.get())) return ServiceRefuse(mpDoReport, "criteria record does not read");
  const std::string run = Field(criteria, rc.get(), "repname");
  if (!ServiceRunAllowed(mpDoReport, kAccessReport, run)) return kStatusNotAllowed;
  // One timer per process: parallel reports would end each other's timing.
  std::optional<JobTimerScope> timer;
  if (!ParallelReportsOn()) timer.emplace();
  hstring routine;
  routine.copyc(run.c_str());
  // The report reads on the session's word: nothing of a register
  // closed to its user, none of the records his limited access hides. A
  // read refused stops the report, and the session is told the report is
  // not for him, where it would have seen what was left of it.
  ThreadRightsScope rights(GetThreadSlotno(), true);
  const RunFramesPastHold streaming;
  const int16_t result = Do_Report(criteria, rc.get(), ClassifyReport(GetThreadExec(), routine) == 4);
  if (rights.refusals() == 0) return result;
  TellReportClosedToSession(GetThreadSlotno(), run);
  return ServiceRefuse(mpDoReport, ("the report " + run + " read what the user's access rights close").c_str());
}

// A text backup holds every record of what it covers: none for a user
// who sees only his own records or his group's, and one of the whole
// installation (every company, the users with their password hashes, the
// mail logins) only for a user with the right "AdminClient". Refusals are
// logged.
bool TextBackupAllowed(const std::string& run) {
  const m4_slot_id slot = GetThreadSlotno();
  if (SlotLimitedAccess(slot) != 0) {
    ServiceRefuse(mpDoExport, ("the text backup " + run + " for a user of limited access").c_str());
    return false;
  }
  const bool oneCompany = run == "CompanyTBEn" || run == "SpecCompTBEn";
  if (!oneCompany && !RequestMayAdminister(slot)) {
    ServiceRefuse(mpDoExport, ("the text backup " + run + " of the whole installation without the right AdminClient")
                                  .c_str());
    return false;
  }
  return true;
}

int16_t Export(mem_reader& in) {
  FileDesc2* criteria = CriteriaRegister();
  ZeroedImage rc(criteria);
  if (!GetRcp(in, criteria, rc.get())) return ServiceRefuse(mpDoExport, "criteria record does not read");
  hstring file;
  in.get_string(file);
  if (!in.complete()) return ServiceRefuse(mpDoExport, "body does not read");
  const std::string run = Field(criteria, rc.get(), "repname");
  hstring repname;
  repname.copyc(run.c_str());
  const bool backup = IsTextBackupExport(repname);
  // The client names a file, never a place: one name in the export folder.
  const std::string name = Text(file);
  if (!transfer::AttachmentNameOk(name)) {
    transfer::Refuse("export file", name);
    return kStatusNotAllowed;
  }
  const std::string path = std::string(kExportFolder) + name;
  // The client fetches a text backup from here once this request is
  // served: an older file of the name goes first, so that a backup refused
  // or not written is not there to be taken for this one. Only a session
  // that may fetch it (the right "AdminClient") has it removed: no one
  // else may take files from the export folder, nor remove them.
  const bool refused = !ServiceRunAllowed(mpDoExport, kAccessExport, run) || (backup && !TextBackupAllowed(run));
  if (backup && (!refused || RequestMayAdminister(GetThreadSlotno()))) (void)unlink(path.c_str());
  if (refused) return kStatusNotAllowed;
  JobTimerScope timer;
  record spec(criteria);
  spec.copy(rc.get());
  const int16_t result = DoExport2(spec, path, true);
  // A text backup not written whole (a full disk, say) is answered as not
  // done, and no part of it stays to be fetched.
  if (backup && !IsFullBackupFile(path)) {
    (void)unlink(path.c_str());
    return ServiceRefuse(mpDoExport, ("the text backup " + path + " was not written").c_str());
  }
  return result;
}

int16_t Maintenance(mem_reader& in) {
  FileDesc2* criteria = CriteriaRegister();
  ZeroedImage rc(criteria);
  if (!GetRcp(in, criteria, rc.get())) return ServiceRefuse(mpMaint, "criteria record does not read");
  const std::string run = Field(criteria, rc.get(), "repname");
  if (!ServiceRunAllowed(mpMaint, kAccessMaintenance, run)) return kStatusNotAllowed;
  JobTimerScope timer;
  return Do_Maint(criteria, rc.get());
}

int16_t GenerateReport(mem_reader& in) {
  // The definition names no run the rights list by name: the rights to
  // reports in general (an access row of the report type with no name).
  if (!ServiceRunAllowed(mpGenerateReport, kAccessReport, "")) return kStatusNotAllowed;
  std::string why;
  if (!gReceiveGenerateReport) return ServiceRefuse(mpGenerateReport, "no report generator");
  switch (gReceiveGenerateReport(in, &why)) {
    case ReceiveResult::kUnreadable: return ServiceRefuse(mpGenerateReport, "body does not read");
    case ReceiveResult::kRefused: return ServiceRefuse(mpGenerateReport, why.c_str());
    case ReceiveResult::kRun: break;
  }
  return kStatusOK;
}

void OneClientRefusal(int16_t type) {
  const std::string line = std::string(AcToCstr(type)) + ": user message " + std::to_string(kOneClientMessage) +
                           " (other clients are connected), nothing imported";
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

int16_t Import(mem_reader& in) {
  const int32_t end = in.get_long();
  FileDesc2* criteria = CriteriaRegister();
  ZeroedImage rc(criteria);
  if (!GetRcp(in, criteria, rc.get())) return ServiceRefuse(mpDoImport, "criteria record does not read");
  const bool flag = in.get_bool() != 0;
  if (!in.complete()) return ServiceRefuse(mpDoImport, "body does not read");
  const std::string run = Field(criteria, rc.get(), "repname");
  if (!ServiceRunAllowed(mpDoImport, kAccessImport, run)) return kStatusNotAllowed;
  SetImportEOF(end);
  SetMedia(criteria, rc.get(), kMediaClientImport);
  if (OneClientTest(false, 0)) {
    JobTimerScope timer;
    Do4Import(run, flag);
  } else {
    OneClientRefusal(mpDoImport);
  }
  return kStatusOK;
}

int16_t ServerImport(mem_reader& in) {
  FileDesc2* criteria = CriteriaRegister();
  ZeroedImage rc(criteria);
  if (!GetRcp(in, criteria, rc.get())) return ServiceRefuse(mpServerImport, "criteria record does not read");
  const bool flag = in.get_bool() != 0;
  if (!in.complete()) return ServiceRefuse(mpServerImport, "body does not read");
  const std::string run = Field(criteria, rc.get(), "repname");
  if (!ServiceRunAllowed(mpServerImport, kAccessImport, run)) return kStatusNotAllowed;
  // The upload is one attachment name inside "Attach/": never a path.
  const std::string name = Field(criteria, rc.get(), "f6");
  if (!transfer::AttachmentNameOk(name)) {
    transfer::Refuse("uploaded import file", name);
    return kStatusNotAllowed;
  }
  const std::string path = "Attach/" + name;
  if (!ServerImportAllowed(path)) {
    unlink(path.c_str());
    return kStatusNotAllowed;
  }
  SetMedia(criteria, rc.get(), kMediaServerImport);
  if (OneClientImportTest(run)) {
    g_serverImport = true;
    {
      JobTimerScope timer;
      DoServerImport(run, path, flag);
    }
    g_serverImport = false;
  } else {
    OneClientRefusal(mpServerImport);
  }
  unlink(path.c_str());
  return kStatusOK;
}

int16_t PrintDocument(mem_reader& in, m4area* out) {
  char name[256];
  in.get_cstring(name, 255);
  FileDesc2* reg = in.complete() ? NameToVc(gdefsp, name) : nullptr;
  if (!reg) return ServiceRefuse(mpPrintDocument, "unknown register");
  FileDesc2* criteria = CriteriaRegister();
  ZeroedImage rc(criteria);
  if (!GetRcp(in, criteria, rc.get())) return ServiceRefuse(mpPrintDocument, "criteria record does not read");
  ZeroedImage rec(reg);
  if (!in.get_post(reg, rec.get(), 1)) return ServiceRefuse(mpPrintDocument, "record does not read");
  const bool flag = in.get_bool() != 0;
  if (!in.complete()) return ServiceRefuse(mpPrintDocument, "body does not read");
  if (RequestAccessRefused(name, false)) return kStatusNotAllowed;
  if (!ServiceRunAllowed(mpPrintDocument, kAccessDocument, Field(criteria, rc.get(), "repname")))
    return kStatusNotAllowed;
  // The flag means a web client's document only for a web client (type 9).
  const bool webClient = flag && SlotClientType(GetThreadSlotno()) == kWebClientType;
  // With background document printing the document goes to a script
  // thread, which answers the request when it is done; a web client's
  // PDF preview goes to it from there before the reply.
  if (gbasep && gbasep->sw.backgroundDocPrinting) {
    RequestHead head;
    DocumentRequest request;
    request.slot = int32_t(GetThreadSlotno());
    request.session = SlotSessionId(GetThreadSlotno());
    request.sendPreview = webClient;
    if (ReadRequestHead(in.data, in.length, &head)) {
      request.counter = head.counter;
      request.requestId = head.requestId;
      if (QueuePrintDocumentForRequest(reg, rec.get(), flag, request, criteria, rc.get())) {
        MarkRequestHandedOff();
        return kStatusOK;
      }
    }
    LogCText("Failed to queue document to a background thread, treating it on the main thread instead...",
             kVerbSilent, nullptr);
  }
  const bool result = Do_PrintDocumentForCriteria(reg, rec.get(), flag, webClient, criteria, rc.get());
  ROSendPost(out, reg, rec.get());
  ROSendBool(out, result ? 1 : 0);
  return kStatusOK;
}

int16_t CancelReport(mem_reader& in) {
  unsigned char name[256];
  in.get_to_pstring(name, 255);
  hstring id;
  in.get_string(id);
  if (!in.complete()) return ServiceRefuse(mpCancelReport, "body does not read");
  // Another session's reports only with "AdminClient".
  DoCancelReport(Text(id), int32_t(GetThreadSlotno()), RequestMayAdminister(GetThreadSlotno()));
  return kStatusOK;
}

}  // namespace

bool ServerImportRunning() { return g_serverImport; }

bool IsRunRequest(int16_t type) {
  switch (type) {
    case mpDoReport: case mpDoExport: case mpMaint: case mpGenerateReport: case mpDoImport: case mpServerImport:
    case mpPrintDocument: case mpGetReportList: case mpGetReportListAsync: case mpCancelReport:
      return true;
  }
  return false;
}

int16_t DoRunRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpDoReport: return Report(in);
    case mpDoExport: return Export(in);
    case mpMaint: return Maintenance(in);
    case mpGenerateReport: return GenerateReport(in);
    case mpDoImport: return Import(in);
    case mpServerImport: return ServerImport(in);
    case mpPrintDocument: return PrintDocument(in, out);
    case mpGetReportList:
    case mpGetReportListAsync: SendReportList(out); return kStatusOK;
    case mpCancelReport: return CancelReport(in);
  }
  return kStatusNotAllowed;
}
