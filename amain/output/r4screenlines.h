// The rows of screen report windows ("RepWClass") and chat windows
// ("ChatWClass"): every string, divider and picture a screen report writes
// becomes one row of the window's row store; the layout gives each row its
// display line and builds the line index that painting, searching and
// hit-testing start from. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct m4style;

// Row kinds.
constexpr int16_t kScreenRowText = 0;
constexpr int16_t kScreenRowDivider = 1;
constexpr int16_t kScreenRowImage = 2;
// The most bytes a window's row store may take.
constexpr int64_t kScreenRowStoreMax = 536870896;
// The longest action name a row keeps.
constexpr size_t kScreenRowActionMax = 20;

struct ScreenRepRow {
  int32_t displayLine = 0;
  int32_t writtenLine = 0;
  std::string actionArg;
  std::string text;  // at most 255 bytes
  int16_t column = 0;
  int16_t column2 = -1;
  int16_t kind = kScreenRowText;
  bool right = false;
  int32_t pattern = 0;
  int16_t overstrike = 0;
  int16_t width = -1;  // measured once, then kept
  int16_t rowHeight = 0;
  std::string action;  // at most 20 bytes; "" or "0": none
  bool wrap = false;
  bool fixed = false;
  const m4style* style = nullptr;  // interned, not owned
  int16_t imageWidth = 0;
  int16_t imageHeight = 0;
  std::string image;
  int16_t mirror = -1;
};

// The arguments of one row written (the text a length-byte string's
// worth: longer texts are cut at 255 bytes).
struct ScreenRowArgs {
  int32_t line = 0;
  int16_t column = 0;
  int16_t column2 = -1;
  int16_t kind = kScreenRowText;
  const char* action = nullptr;
  bool right = false;
  int16_t overstrike = 0;
  bool wrap = false;
  bool fixed = false;
  std::string text;
  std::string actionArg;
  int32_t pattern = 0;
  const m4style* style = nullptr;
  std::string image;
  int16_t imageWidth = 0;
  int16_t imageHeight = 0;
  int16_t mirror = -1;
};

// Appends one row to window wn (1 to 100, open). A style is interned
// first, even for a window that turns out invalid. A right-aligned row is
// anchored at the larger of its two columns, a left-aligned one starts at
// the smaller. A store that would pass kScreenRowStoreMax refuses the row
// and cancels the report.
void ScreenWrite(int wn, const ScreenRowArgs& row);
// Empties window wn before new output (rows and line index).
void StartScreenPrint(int wn);
// Releases what the rows own (texts, arguments, images), keeping the rows.
void DisposeRepImages(int wn);
// Lays the rows of window wn out again: display lines and line index.
void RedoRowbreak(int wn);

// The rows of window wn (empty for a window without output) and its line
// index: (display line, first row of that line) for each change of display
// line in row order; absent (empty) before the first layout.
const std::vector<ScreenRepRow>& ScreenRepRows(int wn);
const std::vector<std::pair<int32_t, int32_t>>& ScreenRepLineIndex(int wn);
// The display line of the last laid-out row (0 when empty).
int32_t ScreenRepContentHeight(int wn);

// The horizontal position, in column units, of a column of window wn: its
// entry in the window's column table (0 to 10), 1 meaning the right edge
// (480); mirrored in a right-to-left window. -1: the row is not placed.
int32_t ScreenColumnPosition(int wn, int16_t column);
// x scaled by the window's column scaling ("Scaling" of its report record,
// columns 10 and 1 of its table).
int32_t WinScaleCol(int wn, int32_t x);
// The pixel position of a position in column units in window wn: scaled,
// 10 pixels in (26 right to left), left added before scaling; -1 stays -1
// (not placed).
int32_t ScreenPositionPixel(int wn, int32_t position, int32_t left);
// The same of a column (ScreenColumnPosition first).
int32_t ScreenColumnPixel(int wn, int16_t column, int32_t left);
// The width in pixels a text row of window wn keeps to when its second
// column is given negated (below -1) with wrap set: the span from its
// column to that one. -1 for a text that is not cut.
int32_t ScreenCutSpan(int wn, int16_t column, int16_t column2, bool wrap);
// Sets column 10 of both column tables of window wn.
void SetRepWinMaxCol(int wn, int value);
// A document layout window keeps its marked objects in the place of the
// row store: the first marked object, -1 when none is marked.
int16_t DocFirstMarked(int wn);

// The text lines of window wn by display line after the layout: the texts
// of a line's text rows, non-empty ones joined by a TAB.
std::vector<std::string> ScreenReportLines(int wn);
// A chat message into the window of the conversation (found or opened by
// the window layer): the sender at column 0 and the message at column 150
// on the next chat line, 15 pixels further down each time.
void ReceiveChat(int32_t conversation, const std::string& text, const std::string& sender);
// Writes the window's text lines to a text file (the chat window's save): the thread's export
// file when one is selected, else a new file "tmp/chat<n>.txt". The path
// written (empty for the export file or when nothing was written).
std::string ScreenRepPrint(int wn, int medium);
