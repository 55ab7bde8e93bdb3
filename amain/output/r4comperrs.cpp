#include "output/r4comperrs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "compiler/q4diag.h"
#include "files/f4log.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "platform/osgui.h"
#include "platform/osmainthread.h"
#include "records/m4record.h"
#include "wire/c4writers.h"

namespace {

constexpr const char* kTitle = "QSL Errors";
// Every line is one row of this height; a line's second item starts at
// this position.
constexpr int16_t kRowHeight = 15;
constexpr int16_t kSecondItem = 70;
// The most lines a listing keeps for showing it again (the log has all).
constexpr size_t kKeptLinesMax = 20000;

// One line of the listing: its first item at position 0, its second (a
// text, or the line number as a 32-bit integer) at kSecondItem; no item
// at all is the empty line.
struct ListingLine {
  std::string first;
  std::string second;
  int32_t number = 0;
  bool hasFirst = false;
  bool hasSecond = false;
  bool secondIsNumber = false;
};

void Write(const ListingLine& line) {
  StartFormat(kRowHeight);
  if (line.hasFirst) OpM42s(0, "", &line.first, false);
  if (line.secondIsNumber) OpM42(kSecondItem, "", &line.number, M4Long, false);
  else if (line.hasSecond) OpM42s(kSecondItem, "", &line.second, false);
  End2Format();
}

// The calling thread's listing: its lines, kept for showing them on the
// main thread later, and, while its job runs on this thread, what the job
// put aside: the report record and the criteria of the thread's last
// report, back when the job ends, so that a report run later on the
// thread is not sent to the screen or titled by this one.
struct Listing {
  bool writing = false;  // a job of this thread takes the lines
  bool replay = false;   // the lines are being shown a second time
  ReportRecordState record;
  std::unique_ptr<class record> criteria;
  std::vector<ListingLine> lines;
};
thread_local std::unique_ptr<Listing> t_listing;

void Add(ListingLine line) {
  if (!t_listing) return;
  if (t_listing->writing) Write(line);
  if (t_listing->lines.size() < kKeptLinesMax) t_listing->lines.push_back(std::move(line));
}

ListingLine Text(const std::string& first) {
  ListingLine line;
  line.first = first;
  line.hasFirst = true;
  return line;
}

// Starts the job on the screen medium of the calling thread, with the
// thread's report record and criteria put aside, and makes the listing
// the thread's.
void StartJob(std::unique_ptr<Listing> listing) {
  listing->writing = true;
  listing->record = ThreadReportRecord();
  listing->criteria = ExchangeThreadReportCriteria(nullptr);
  ReportRecordState screen;
  screen.media = 6;
  SetThreadReportRecord(screen);
  t_listing = std::move(listing);
  StartReportTJob(kTitle, false);
  HdEnd();
}

// A report of this thread is running (a maintenance run that rebuilds the
// objects writes its own): its job is not cut short by another.
bool ReportRunning() {
  if (ThreadJobMarker() < 0) return false;
  LogCText("The compile errors are listed in the log only: a report is running", kVerbSilent, nullptr);
  return true;
}

void EndJob();

// A listing that no window showed, written again into a new job on the
// main thread from its run loop. While the objects are rebuilt the report
// window's definition is not loaded; once they are, it is. A listing made
// on another thread comes here too: windows are the main thread's.
void Replay(void* arg) {
  std::unique_ptr<Listing> kept(static_cast<Listing*>(arg));
  if (t_listing || ReportRunning()) return;
  std::vector<ListingLine> lines = std::move(kept->lines);
  kept->lines.clear();
  kept->replay = true;
  StartJob(std::move(kept));
  for (const ListingLine& line : lines) Write(line);
  EndJob();
}

bool Start(const std::string& file) {
  if (t_listing || ReportRunning()) return false;
  auto listing = std::make_unique<Listing>();
  // The desktop application is made at its first need: on the main
  // thread this is one (the start's alert that the file failed follows).
  // An unattended run (a server, a script run, a tool) has nobody to see
  // a window.
  // A compilation that serves a client's request (a server installing
  // sources a client sent) keeps the listing in the log: the request's
  // answer says that the compilation failed, and a report sent into that
  // answer would break it for the client.
  if (SendRepObjs()) return false;
  const bool desktop = !UnattendedRun() && (IsMainThread() ? OSInitGUI() : OSGuiActive());
  if (desktop && IsMainThread()) {
    // The desktop's main thread shows it.
    StartJob(std::move(listing));
  } else if (desktop) {
    // Another thread of the desktop: the lines go to the main thread at
    // the end.
    t_listing = std::move(listing);
  } else {
    // No display, or an unattended run: the log keeps the listing.
    return false;
  }
  Add(Text("Compiling failed 1"));
  ListingLine fileLine = Text("File:");
  fileLine.second = file;
  fileLine.hasSecond = true;
  Add(std::move(fileLine));
  return true;
}

void ErrorLine(int line, const std::string& source) {
  Add(ListingLine{});
  ListingLine numbered = Text("Error in line:");
  numbered.number = line;
  numbered.secondIsNumber = true;
  Add(std::move(numbered));
  Add(Text(source));
}

void Message(const std::string& text) { Add(Text(text)); }

void EndJob() {
  std::unique_ptr<Listing> listing = std::move(t_listing);
  if (!listing) return;
  bool shown = false;
  if (listing->writing) {
    // The job's window, before the job's end lets go of it.
    shown = ReportScreenWindow() > 0;
    End2Job();
    SetThreadReportRecord(listing->record);
    (void)ExchangeThreadReportCriteria(std::move(listing->criteria));
    listing->writing = false;
  }
  // Shown again once, on the desktop.
  if (shown || listing->replay || !OSGuiActive()) return;
  if (IsMainThread()) OSPerformAfterDelay(Replay, listing.release(), 0);
  else OSPerformOnMainThread(Replay, listing.release(), false);
}

}  // namespace

void InstallCompileErrorReport() {
  CompileErrorListing listing;
  listing.start = Start;
  listing.errorLine = ErrorLine;
  listing.text = Message;
  listing.end = EndJob;
  SetCompileErrorListing(listing);
}
