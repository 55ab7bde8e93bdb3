// Painting screen report windows ("RepWClass") and chat windows
// ("ChatWClass") from their row store (r4screenlines): the page-header rows
// at the top, the body rows under the scroll position, each text row with
// its alignment, font or style, link colour and overstrike line, dividers
// as lines, pictures; the fixed lines around the report body and the
// fixed parts of document previews. With the HTML-reports switch on the
// body is handed to the platform's web view. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct M4Rect;
struct m4style;
struct ValRect;
struct m4val;

// Paints the report body of window wn; inset is the part of the body
// below the last full row (the window painter passes 20).
void UpSRep(short wn, int16_t inset);
// Draws the rows between top and top + height of the scrolled body (the
// scroll position of control sb).
void DispRep(short wn, int sb, int top, int height);
// Draws the page-header rows: written 500 above their line, drawn 3
// pixels above it.
void DispRepHead(short wn);
// One text row at vertical position v (the content rectangle's top is
// added). widthCache: the row's cached width (-1 until measured) or null.
// A text of exactly "|" draws a vertical rule; a row with an action is a
// link (pattern 15, underlined).
struct ScrStrArgs {
  int16_t column = 0;
  int16_t column2 = -1;
  int v = 0;
  bool right = false;
  int16_t overstrike = 0;
  bool fixed = false;
  bool header = false;
  int16_t* widthCache = nullptr;
  bool selected = false;
  const char* action = nullptr;
  const m4style* style = nullptr;
  int16_t mirror = -1;
  // With the second column negated: the text is cut to end there.
  bool wrap = false;
};
void ScrDrawM4Str(short wn, const ScrStrArgs& a, const std::string& text);
// A picture at h, v on the medium (6 the screen: 20 pixels of top margin,
// 1, 22, 25, 27: 32, others 0), width by height: in window wn on the
// screen, fitted into that rectangle on the printer and the PDF media.
void RepDrawImage(short wn, int medium, int h, int width, int height, int v, const std::string& image);
// Styled text in a rectangle of window wn given in window pixels as
// decimals (a document object already scaled): alignment -1 right, 0 left,
// 1 centred. Unless keep is set, or the style is a binary (barcode) font
// or rotated: fit mode 0 widens the rectangle to the text, any other fit
// mode cuts whole characters off the end until the text fits the width.
// clip: drawing is clipped to the rectangle.
void ScreenStylText(short wn, const std::string& text, const ValRect& rect, const m4style& style, int16_t align,
                    int16_t fitMode, int16_t keep, int16_t clip);
// The text style as the current font of the drawing.
void SetOSStyle(const m4style& style);
// A document's line (from its top left to its bottom right), filled box
// and frame on the screen: document coordinates less the job's document
// origin are window coordinates. The line's width is taken whole, the
// frame's as given.
void DoScreenDrawLine(const m4val& width, const ValRect& rect);
void DoScreenFillBox(const ValRect& rect);
void DoScreenDrawFrame(const m4val& width, const ValRect& rect);
// The fixed lines around the report body.
void UpRepFix(short wn);
// The page separators and the page label of a document preview (its pages:
// forms/g4docpre).
void UpDocPreFix(short wn);
