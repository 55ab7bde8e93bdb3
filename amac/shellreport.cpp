#include "platform/osreport.h"

#include <cstdint>
#include <map>
#include <string>

#include "platform/osdesktop.h"
#include "platform/osdraw.h"
#include "platform/osprint.h"
#include "amac/shellviews.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "records/m4image.h"
#include "web/h4served.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// The length of the report text last shown, per window opening.
struct Shown {
  uint32_t serial = 0;
  int32_t length = -1;
};
std::map<int, Shown>& LastShown() {
  static std::map<int, Shown> shown;
  return shown;
}

int LastReportView(int wn) {
  int found = -1;
  const int count = WdCntControls(short(wn));
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind == k4ReportView) found = cn;
  }
  return found;
}

}  // namespace

void OSDispRep(int wn, int, int, int) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !gbasep || !gbasep->sw.htmlReports) return;
  const int view = LastReportView(wn);
  if (view < 0) return;
  // The report's HTML: a copy of the thread's screen text.
  handle_dummy_struct* h = GetThreadScrTxtH();
  const std::string html =
      IsLoadedHandle(h) ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : std::string();
  Shown& shown = LastShown()[wn];
  if (shown.serial != d->serial) shown = Shown{d->serial, -1};
  if (int32_t(html.size()) == shown.length) return;
  shown.length = int32_t(html.size());
  std::string page = "<html><head><meta http-equiv='Content-Type' content='text/html;charset=utf-8'>";
  CatHtmlResource(page, "<script type='text/javascript' src='", "/jquery-1.5.1-htmlrep.js", "'></script>");
  CatHtmlResource(page, "<script type='text/javascript' src='", "/htmlrep.js", "'></script>");
  CatHtmlResource(page, "<link rel='stylesheet' type='text/css' href='", "/htmlrep.css", "'>");
  page += "</head><body><div class='k4TarnoReport'>";
  page += html;
  page += "</div></body></html>";
  OSSetWebPageData(wn, view, page);
}

void OsRepSearch(int wn, const char* text) {
  if (!text || !gbasep || !gbasep->sw.htmlReports || !gOSHtmlViewShell.search) return;
  gOSHtmlViewShell.search(wn, text);
}

OSPrintHtmlState& OSThreadPrintHtml() {
  thread_local OSPrintHtmlState state;
  return state;
}

OSHtmlViewShell gOSHtmlViewShell;

void OSReleaseHtmlView() {
  OSPrintHtmlState& state = OSThreadPrintHtml();
  if (state.view && gOSHtmlViewShell.release) gOSHtmlViewShell.release(state.view);
  state.view = nullptr;
  state.laidOut = false;
  state.scale = 1;
  state.scrolled = 0;
}

namespace {

// The frame of the rectangle in the view (the view's orientation).
OSRectF html_frame(int window, void* target, const int rect[4]) {
  double width = 0, height = 0;
  bool flipped = true;
  if (gOSViewHooks.viewSize) (void)gOSViewHooks.viewSize(target, &width, &height, &flipped);
  M4Rect r{};
  r.top = int16_t(rect[0]);
  r.left = int16_t(rect[1]);
  r.bottom = int16_t(rect[2]);
  r.right = int16_t(rect[3]);
  OSRectF frame;
  M4WindowRectToNSRect(window, r, &frame, flipped);
  return frame;
}

// Places the view (page 1, or any page on the screen) and scrolls it to
// its page: not again within a point of where it was scrolled.
void html_show(OSPrintHtmlState& state, bool place) {
  const OSRectF frame{state.frame[0], state.frame[1], state.frame[2], state.frame[3]};
  if (place || state.page == 1) gOSHtmlViewShell.place(state.view, frame, state.scale);
  if (!state.laidOut) return;
  const double target = HtmlPageScroll(state.page, frame.height, state.scale);
  if (!HtmlScrollNeeded(state.scrolled, target)) return;
  gOSHtmlViewShell.scroll(state.view, target);
  state.scrolled = target;
}

// The page has loaded: its scale and page count at the rectangle.
void html_laid_out(void* view, double docWidth, double docHeight) {
  OSPrintHtmlState& state = OSThreadPrintHtml();
  if (view != state.view) return;
  const OSHtmlPages layout = HtmlPageLayout(docWidth, docHeight, state.frame[2], state.frame[3]);
  state.scale = layout.scale;
  state.pageCount = layout.pages;
  state.laidOut = true;
  html_show(state, true);
}

}  // namespace

void OSDisplayHTMLInRect(int window, const void* html, int size, const int rect[4], bool create) {
  OSPrintHtmlState& state = OSThreadPrintHtml();
  const std::string text(html && size > 0 ? static_cast<const char*>(html) : "", html && size > 0 ? size_t(size) : 0);
  const double width = rect[3] - rect[1] + 1, height = rect[2] - rect[0] + 1;
  if (window == -1 && create) {
    state.blocks++;
    state.html = text;
    for (int i = 0; i < 4; i++) state.rect[i] = rect[i];
    state.pageCount = 0;
    // Laid out at the rectangle's width: its pages at the scale that fits.
    double docWidth = 0, docHeight = 0;
    if (gOSPrintShell.htmlSize && gOSPrintShell.htmlSize(state.html, width, &docWidth, &docHeight))
      state.pageCount = HtmlPageLayout(docWidth, docHeight, width, height).pages;
    return;
  }
  const OSHtmlViewShell& shell = gOSHtmlViewShell;
  if (!shell.create || !shell.place || !shell.scroll) return;
  void* target = window > 0 ? ViewForTab(window, 0) : ViewForTab(window, GetThreadgTn());
  if (!target) return;
  PrintJobArea& job = ThreadPrintJob();
  const bool screen = CurrentMedia() == 6;
  const OSRectF frame = html_frame(window, target, rect);
  // A view shown in another view is made again there, and so is one whose
  // window went.
  if (state.view && shell.parent) {
    void* parent = shell.parent(state.view);
    if (!parent || (screen && parent != target)) OSReleaseHtmlView();
  }
  if (screen) job.PrintViewPage = 1;
  state.page = job.PrintViewPage > 0 ? job.PrintViewPage : 1;
  state.frame[0] = frame.x;
  state.frame[1] = frame.y;
  state.frame[2] = frame.width;
  state.frame[3] = frame.height;
  if (!state.view) {
    state.html = text;
    state.laidOut = false;
    state.scale = 1;
    state.scrolled = 0;
    state.pageCount = 1;
    state.view = shell.create(window, target, frame, text, html_laid_out);
    return;
  }
  html_show(state, screen);
}
