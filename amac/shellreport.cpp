#include "amac/osreport.h"

#include <cstdint>
#include <map>
#include <string>

#include "amac/osdesktop.h"
#include "amac/osprint.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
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

OSPrintHtmlState& OSThreadPrintHtml() {
  thread_local OSPrintHtmlState state;
  return state;
}

void OSDisplayHTMLInRect(int window, const void* html, int size, const int rect[4], bool create) {
  if (window != -1 || !create) return;
  OSPrintHtmlState& state = OSThreadPrintHtml();
  state.blocks++;
  state.html.assign(html && size > 0 ? static_cast<const char*>(html) : "", html && size > 0 ? size_t(size) : 0);
  for (int i = 0; i < 4; i++) state.rect[i] = rect[i];
  state.pageCount = 0;
  // Laid out at the rectangle's width: its pages at the scale that fits.
  double docWidth = 0, docHeight = 0;
  const double width = rect[3] - rect[1] + 1, height = rect[2] - rect[0] + 1;
  if (gOSPrintShell.htmlSize && gOSPrintShell.htmlSize(state.html, width, &docWidth, &docHeight))
    state.pageCount = HtmlPageLayout(docWidth, docHeight, width, height).pages;
}
