// The platform's side of screen reports: with HTML reports switched on a
// report window shows its report in the web view of its report-view
// control instead of drawing rows. Main thread only.
#pragma once

#include <string>

// Shows the thread's report text (its screen text, which the HTML medium
// fills) in the web view of window wn's last report-view control (kind 85),
// when there is one and HTML reports are on. The page is loaded again only
// when the text's length changed since the last time it was shown in this
// opening of the window. The last three arguments (the scroll bar, the top
// and the height of the body) are not needed by the web view.
void OSDispRep(int wn, int control, int top, int height);
// With HTML reports on, the web view of window wn's report-view control
// searches its page for the text (forwards, ignoring case, wrapping);
// nothing without a desktop or such a view.
void OsRepSearch(int wn, const char* text);

// An HTML block of a report in a rectangle (top, left, bottom, right, in
// the window's coordinates).
// - Create mode with window -1 (the print job lays its HTML out before it
//   prints): the block is laid out off screen at the rectangle's size and
//   kept, with its page count, for the calling thread's print job; each
//   block replaces the one before (the print layer draws the pages).
// - Otherwise the block is shown live in a web view placed over the
//   rectangle of window wn's view (wn 0 or less: the view of the current
//   tile). The view is made at the first show and made again when the
//   show is in another view (or its window went). Its page loads while
//   the program goes on; once loaded it is measured, shrunk to the
//   rectangle's width with a margin, and its page count set from its
//   height. On the screen medium (6) it shows page 1; on another medium it
//   is placed only for page 1 of the job's print view page and scrolled
//   to that page. The page is outside input: it gets no script bridge.
void OSDisplayHTMLInRect(int window, const void* html, int size, const int rect[4], bool create);
struct OSPrintHtmlState {
  int blocks = 0;
  std::string html;
  int rect[4] = {0, 0, 0, 0};
  int pageCount = 0;
  // The live view (null none), whether its page has been laid out, the
  // scale it shows the document at, where it was last scrolled to
  // (document points), its frame and the page it is to show.
  void* view = nullptr;
  bool laidOut = false;
  double scale = 1;
  double scrolled = 0;
  double frame[4] = {0, 0, 0, 0};  // x, y, width, height
  int page = 1;
};
OSPrintHtmlState& OSThreadPrintHtml();
// The thread's live HTML view goes (the print job or the window ended).
void OSReleaseHtmlView();

// The desktop's web views over report rectangles (null members: none).
struct OSRectF;
struct OSHtmlViewShell {
  // A web view of window wn at the frame of parent (a view of ViewForTab)
  // loading the HTML, without the script bridge. Once the page has loaded
  // laidOut gets the view and the document's size, unshrunk (0 x 0 when
  // it is not known or the page did not load); never after release.
  void* (*create)(int wn, void* parent, const OSRectF& frame, const std::string& html,
                  void (*laidOut)(void* view, double docWidth, double docHeight)) = nullptr;
  // The view the web view sits in.
  void* (*parent)(void* view) = nullptr;
  // Gives the view the frame, shrunk by the scale, shown on top.
  void (*place)(void* view, const OSRectF& frame, double scale) = nullptr;
  // Scrolls the document to y (document points).
  void (*scroll)(void* view, double y) = nullptr;
  void (*release)(void* view) = nullptr;
  // The search of OsRepSearch in the window's report view.
  void (*search)(int wn, const char* text) = nullptr;
};
extern OSHtmlViewShell gOSHtmlViewShell;
