#include "forms/g4docpre.h"

#include <map>
#include <memory>

#include "platform/osdraw.h"
#include "platform/osheadless.h"  // M4Rect
#include "platform/oswindows.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4replaystate.h"
#include "output/r4repwinhooks.h"
#include "records/m4record.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

struct DocPreStore {
  uint32_t serial = 0;
  std::string stream;
  int current = 1, count = 1;
};

std::map<int, DocPreStore>& DocPreStores() {
  static std::map<int, DocPreStore> stores;
  return stores;
}

// The store of the window's current opening (made at its first use); null
// for a window that is not open.
DocPreStore* DocPreOf(short wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return nullptr;
  DocPreStore& s = DocPreStores()[wn];
  if (s.serial != d->serial) s = DocPreStore{d->serial, std::string(), 1, 1};
  return &s;
}

// Erases the window's rectangle with the window as the drawing window
// (and draws its page separators and labels again when asked).
void EraseInWindow(short wn, bool pageLabels) {
  const int16_t before = GetThreadgWn();
  SetThreadgWn(wn);
  M4Rect w{};
  OSWindowRect(wn, &w);
  EraseM4Rect(w);
  if (pageLabels) gRepWinHooks.upDocPreFix(wn);
  SetThreadgWn(before);
}

}  // namespace

void SetDocPreStream(short wn, const std::string& stream, int pages) {
  if (DocPreStore* s = DocPreOf(wn)) {
    s->stream = stream;
    s->current = 1;
    s->count = pages > 0 ? pages : 1;
  }
}

void SetDocPrePages(short wn, int current, int count) {
  if (DocPreStore* s = DocPreOf(wn)) {
    s->current = current;
    s->count = count;
  }
}

void GetDocPrePages(short wn, int* current, int* count) {
  *current = *count = 1;
  if (const DocPreStore* s = DocPreOf(wn)) {
    *current = s->current;
    *count = s->count;
  }
}

const std::string& DocPreStream(short wn) {
  static const std::string none;
  const DocPreStore* s = DocPreOf(wn);
  return s ? s->stream : none;
}

void UpDocPre(short wn) {
  DocReplayJob& job = ThreadDocReplayJob();
  // A document job on this thread may run the event loop while it waits:
  // the preview is painted once it is done.
  if (DocJobActive(job)) return;
  const std::string& stream = DocPreStream(wn);
  FileDesc2* reg = WindowFile(wn);
  if (stream.empty() || !reg || !GetRa(wn)) return;
  std::unique_ptr<record> savedCriteria;
  if (record* had = ThreadReportCriteria()) savedCriteria = std::make_unique<record>(*had);
  const int16_t savedPage = PreviewPage(job), savedCount = PageCounter(job);
  const int16_t savedOrigin = ThreadPrintJob().OriginY;
  const int16_t savedWindow = ThreadPrintJob().PreviewWindow;
  // Screen drawing goes to this window while its pages replay.
  ThreadPrintJob().PreviewWindow = wn;
  const bool savedCancel = GetThreadRepCancel();
  record rc(reg);
  rc.copy(GetRa(wn));
  // The window's record is the job's report record; its pages replay on
  // the screen whatever medium the record was opened with.
  const short savedMedia = CurrentMedia();
  SetThreadReportCriteria(&rc);
  SetMedia(6);
  int current = 1, count = 1;
  GetDocPrePages(wn, &current, &count);
  PreviewPage(job) = int16_t(current);
  PageCounter(job) = 0;
  const acdesc* bar = WindowAcd(wn, FirstScrollbar(wn));
  ThreadPrintJob().OriginY = int16_t((bar ? bar->scroll : 0) - WindowDesc(wn)->contentRect.top);
  M4Rect w{};
  OSWindowRect(wn, &w);
  const long long clip = PaintClip(wn, w);
  unsigned char cancelled = 0;
  int32_t version = 0;
  gRepWinHooks.replay(stream.data(), int(stream.size()), &cancelled, &version);
  PaintRestoreClip(wn, clip);
  // A damaged stream was logged by the replay; the window keeps going.
  SetThreadRepCancel(savedCancel ? 1 : 0);
  ThreadPrintJob().OriginY = savedOrigin;
  ThreadPrintJob().PreviewWindow = savedWindow;
  PreviewPage(job) = savedPage;
  PageCounter(job) = savedCount;
  SetMedia(savedMedia);
  SetThreadReportCriteria(savedCriteria.get());
}

void DocPreWSetScr(short wn, int value) {
  if (!WindowDesc(wn)) return;
  acdesc* bar = WindowAcd(wn, FirstScrollbar(wn));
  if (!bar) return;
  bar->scroll = value < 0 ? 0 : value > bar->rows ? bar->rows : value;
  EraseInWindow(wn, false);
  SetUpdate(wn);
}

void DocPreBrowse(short wn, short delta) {
  if (!WindowDesc(wn)) return;
  int current = 1, count = 1;
  GetDocPrePages(wn, &current, &count);
  int page = current + delta;
  if (page > count) page = count;
  if (page < 1) page = 1;
  if (page == current) return;
  SetDocPrePages(wn, page, count);
  EraseInWindow(wn, true);
  SetUpdate(wn);
}
