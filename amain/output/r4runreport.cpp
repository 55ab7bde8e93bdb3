#include "output/r4runreport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "accounting/a4specnames.h"
#include "platform/ossystem.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4runmodes.h"
#include "base/m4codepage.h"
#include "base/m4filelock.h"
#include "base/m4thread.h"
#include "base/m4threadmaps.h"
#include "commands/w4fieldmoves.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8usererr.h"
#include "engine/d4desc.h"
#include "files/f4shutdown.h"
#include "impex/i4qslfiles.h"
#include "impex/i4regexport.h"
#include "links/l4reports.h"
#include "output/r4attachhtml.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4output.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4convert.h"
#include "records/m4dblog.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4savefile.h"
#include "winmgr/w4window.h"

namespace {

std::string RunRepText(const hstring& h) {
  return h.data() ? std::string(h.data(), size_t(h.length())) : std::string();
}

std::string RunRepName() {
  record* criteria = ThreadReportCriteria();
  if (!criteria || criteria->field_offset("repname") < 0) return std::string();
  hstring name;
  criteria->get_string("repname", name);
  return RunRepText(name);
}

// This machine's code page of export and text output ("" when none set).
std::string RunRepExportCodePage() {
  hstring name;
  if (!M4BlockGetText(kInstallationBlocks, "LocalMachineBlock", "DefExpCodepage", name)) return std::string();
  return RunRepText(name);
}

void RunRepUseCodePage(const std::string& name) {
  hstring h;
  h.copy_data(name.data(), int(name.size()));
  SetThreadExportMap(name.empty() ? nullptr : FindMapFromUCH(h));
}

}  // namespace

std::string DefaultExportExtension(const std::string& name) {
  if (name.size() >= 4 && name[name.size() - 4] == '.') return name.substr(name.size() - 3);
  return "TXT";
}

void PreStartJob(std::string& codePage, short medium) {
  codePage.clear();
  // A report asked from a handheld's window (compile types 2, 8 and 9)
  // is laid out for it; the windows are the main thread's.
  if (record* criteria = ThreadReportCriteria(); criteria && criteria->field_offset("PocketPC") >= 0) {
    const int type = IsMainThread() ? CurCompileType() : 0;
    criteria->set_integer("PocketPC", type == 2 || type == 8 || type == 9 ? 1 : 0);
  }
  SetThreadRepCancel(0);
  if (medium == 5 || medium == 20) {
    codePage = RunRepExportCodePage();
    RunRepUseCodePage(codePage);
    return;
  }
  if (medium != kMediaExportFile) return;
  // A script that created its export file first (CREATEFILE) writes the
  // report there: unattended runs have nobody to ask for a file.
  if (GetThreadExportFile() >= 0) return;
  // Cancelled until a file has been chosen and created.
  SetRepCancel("");
  const std::string repname = RunRepName();
  if (repname == "RunTimedTBEn") {
    // That export writes its own file.
    SetThreadRepCancel(0);
    return;
  }
  if (repname == "DatabaseTBEn" || repname == "ClientTBEn" || repname == "CompanyTBEn" ||
      repname == "DatabaseTBNoDWHEn") {
    // A text backup needs about a tenth of the database's size; the save
    // dialog still follows, and a file chosen there runs the job after all.
    int64_t needKB = 0;
    if (repname != "CompanyTBEn") {
      SetFreeDiskSpace();
      needKB = DatabaseSizeKB();
    }
    if (repname == "ClientTBEn") {
      // A client backup also writes the installation's settings blocks.
      const int company = GetThreadCompno();
      SetThreadCompno(0);
      needKB += DBBlocksStoredSize(true) / 1024;
      SetThreadCompno(company);
    }
    const int64_t freeKB = LocalFreeDiskSpace();
    if (freeKB > 0 && needKB / 10 > freeKB) {
      Error0(1982);
      SetRepCancel("CheckDBSize(): Not enough free disk space");
    }
  }
  if (repname == "MPEn") {
    const int64_t format = ReportBlockInt(GetThreadCompno(), "BankFileBlock", 0);
    if (format == 15 || format == 17 || format == 40) return;
  }
  codePage = RunRepExportCodePage();
  // The proposed name: the export's script routine, else the fixed names
  // of special exports.
  std::string proposed = GetSpecFileNameQSL(ThreadReportCriteria());
  if (proposed.empty() && ThreadReportCriteria()) GetSpecFileName(*ThreadReportCriteria(), proposed);
  char extension[256];
  std::snprintf(extension, sizeof extension, "%s", DefaultExportExtension(proposed).c_str());
  unsigned char name[256];
  name[0] = static_cast<unsigned char>(proposed.size() > 255 ? 255 : proposed.size());
  std::memcpy(name + 1, proposed.data(), name[0]);
  hstring choice;
  choice.copy_data(codePage.data(), int(codePage.size()));
  const bool chosen = M4SaveFileDialog(name, nullptr, extension, choice);
  codePage = RunRepText(choice);
  RunRepUseCodePage(codePage);
  if (!chosen || name[0] == 0) {
    SetThreadRepCancel(1);
    return;
  }
  hstring path;
  path.copy_data(reinterpret_cast<const char*>(name + 1), name[0]);
  if (!DoOpenExportQSLFile(path, false)) {
    // A file another program holds busy is named to the user.
    const std::string file(reinterpret_cast<const char*>(name + 1), name[0]);
    const int probe = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe >= 0) close(probe);
    else if (errno == ETXTBSY || errno == EBUSY) Error0(1559);
    return;
  }
  if (ftruncate(GetThreadExportFile(), 0) != 0) return;
  SetThreadRepCancel(0);
}

void DoRep3(record& criteria) {
  const uint8_t* const savedMap = ThreadExportMap();
  // The print-dialog mode of the caller's job comes back after the run.
  const int16_t savedJobDf = ThreadPrintJob().jobDf;
  const short media = criteria.field_offset("Media") >= 0 ? criteria.get_integer("Media") : 0;
  // The run sees this record as its report record; the one the thread
  // had comes back afterwards.
  std::unique_ptr<record> saved;
  if (record* had = ThreadReportCriteria()) saved = std::make_unique<record>(*had);
  const short savedMedia = CurrentMedia();
  SetThreadReportCriteria(&criteria);
  if (media == 1 && !OSCanPrint()) {
    Error0(1984);
  } else {
    std::string codePage;
    PreStartJob(codePage, media);
    if (!GetThreadRepCancel()) DoReport(criteria);
    FinishDestructiveMedias();
  }
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) SetThreadExportMap(savedMap);
  ThreadPrintJob().jobDf = savedJobDf;
  SetThreadReportCriteria(saved.get());
  SetMedia(savedMedia);
}

bool PrSelOK(int wn) {
  FileDesc2* reg = WindowFile(wn);
  void* image = GetRa(wn);
  if (!reg || !image || std::strcmp(reg->cname, "PrintSelVc") != 0) return false;
  if (!m4_RecordStore(reg, image, true)) return false;
  CloseCmd(wn, false);
  return true;
}

void SetupReportU() {
  DisposeThreadScrTxtH();
  // The program's fonts are set up at their first use, once the settings
  // they read are open.
  int16_t lines = 66;
  uint8_t formFeed = 1;
  hstring text;
  HSetStr(text, 2031);
  if (!text.empty()) M4FromStr(&lines, M4Int, 2, text, 0, 0);
  HSetStr(text, 2032);
  if (!text.empty()) M4FromStr(&formFeed, M4Bool, 1, text, 0, 0);
  SetDocPageDefaults(lines, formFeed != 0);
  PrintJobArea& job = ThreadPrintJob();
  job.docPageLines = lines;
  job.docFormFeed = formFeed != 0;
}

// ---- A run's own output state ----

ThreadOutputState::ThreadOutputState() { SetupPrintJobArea(&job); }

ThreadOutputState::~ThreadOutputState() {
  FreeM4Area(objects);
  FreeM4Area(job.savedOutArea);
}

void CaptureThreadOutput(ThreadOutputState& state) {
  state.reportRecord = ThreadReportRecord();
  if (const record* criteria = ThreadReportCriteria()) state.criteria = std::make_unique<record>(*criteria);
  state.runsHere = ReportRunsHere();
  state.stream = CurrentReportStream();
  state.serving = ServingClient();
}

namespace {

template <class T, class Get, class Set>
void ExchangeWith(T& kept, Get get, Set set) {
  T now = get();
  set(kept);
  kept = now;
}

}  // namespace

void SwapThreadOutput(ThreadOutputState& state) {
  std::swap(ThreadPrintJob(), state.job);
  state.objects = SwapThreadRepObjArea(state.objects);
  ExchangeWith(state.marker, ThreadJobMarker, SetThreadJobMarker);
  ExchangeWith(state.kind, ThreadReportKind, SetThreadReportKind);
  // The criteria record first: setting it also sets the medium, which the
  // report record then puts right.
  state.criteria = ExchangeThreadReportCriteria(std::move(state.criteria));
  ExchangeWith(state.reportRecord, ThreadReportRecord, SetThreadReportRecord);
  ExchangeWith(state.runsHere, ReportRunsHere, SetReportRunsHere);
  ExchangeWith(state.stream, CurrentReportStream, SetReportStream);
  ExchangeWith(state.serving, ServingClient, SetServingClient);
  ExchangeWith(state.cancel, [] { return GetThreadRepCancel() ? 1 : 0; }, SetThreadRepCancel);
}
