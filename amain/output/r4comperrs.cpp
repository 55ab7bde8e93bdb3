#include "output/r4comperrs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// What the listing's job put aside on its thread: the report record and
// the criteria of the thread's last report, back when the job ends, so a
// report run later on the thread is not sent to the screen or titled by
// this one. And the listing's lines, for showing it again.
struct Listing {
  ReportRecordState record;
  std::unique_ptr<class record> criteria;
  std::vector<ListingLine> lines;
  bool replay = false;
};
thread_local std::unique_ptr<Listing> t_listing;

void Write(const ListingLine& line) {
  StartFormat(kRowHeight);
  if (line.hasFirst) OpM42s(0, "", &line.first, false);
  if (line.secondIsNumber) OpM42(kSecondItem, "", &line.number, M4Long, false);
  else if (line.hasSecond) OpM42s(kSecondItem, "", &line.second, false);
  End2Format();
}

void Add(ListingLine line) {
  Write(line);
  if (t_listing && t_listing->lines.size() < kKeptLinesMax) t_listing->lines.push_back(std::move(line));
}

ListingLine Text(const std::string& first) {
  ListingLine line;
  line.first = first;
  line.hasFirst = true;
  return line;
}

// The job on the screen medium of the calling thread, with the thread's
// report record and criteria put aside.
bool StartJob(std::unique_ptr<Listing> listing) {
  // A report of this thread is running (a maintenance run that rebuilds
  // the objects writes its own): its job is not cut short by another.
  if (ThreadJobMarker() >= 0) {
    LogCText("The compile errors are listed in the log only: a report is running", kVerbSilent, nullptr);
    return false;
  }
  listing->record = ThreadReportRecord();
  listing->criteria = ExchangeThreadReportCriteria(nullptr);
  ReportRecordState screen;
  screen.media = 6;
  SetThreadReportRecord(screen);
  t_listing = std::move(listing);
  StartReportTJob(kTitle, false);
  HdEnd();
  return true;
}

void EndJob();

// The listing of a job that found no window to show it in, written again
// into a new job from the main run loop: while the objects are rebuilt
// the report window's definition is not loaded, once they are it is.
void Replay(void* arg) {
  std::unique_ptr<Listing> kept(static_cast<Listing*>(arg));
  std::vector<ListingLine> lines = std::move(kept->lines);
  kept->lines.clear();
  kept->replay = true;
  if (!StartJob(std::move(kept))) return;
  for (const ListingLine& line : lines) Write(line);
  EndJob();
}

bool Start(const std::string& file) {
  if (!StartJob(std::make_unique<Listing>())) return false;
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
  // The job's window, before the job's end lets go of it. A job whose
  // objects go to a client is shown there.
  const bool shown = ReportScreenWindow() > 0 || SendRepObjs();
  End2Job();
  if (!t_listing) return;
  std::unique_ptr<Listing> listing = std::move(t_listing);
  SetThreadReportRecord(listing->record);
  (void)ExchangeThreadReportCriteria(std::move(listing->criteria));
  // Shown again once, on the desktop, where a window can open later.
  if (shown || listing->replay || !IsMainThread() || !OSGuiActive()) return;
  OSPerformAfterDelay(Replay, listing.release(), 0);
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
