// The HTML media of the report output: 17 writes to the HTTP reply of the
// web request the thread serves, 21 and 24 collect the page in the
// thread's text handle. Rows and cells are laid out in percent of the
// design width; the header block, dividers and the closing of rows and
// tables follow the layout steps of the job.
//
// Escaping: a cell's drill-down routine and argument are escaped for the
// attribute they land in (& < > " ' and the backslash), and so is the
// text of a typed value or record field; strings written with OutStr keep
// their markup.
#pragma once

#include <cstdint>
#include <string>

bool HtmlMedium(short medium);
// The text escaped for HTML text and attribute values.
std::string HtmlEscape(const std::string& text);
// A cell's text in its text style: a span that sets the style's font
// family, size, bold and italic face (0 plain, 1 bold, 2 italic, 3 both)
// as this platform's style names them (the Linux font, else the macOS,
// else the Windows one); the text alone without a style or a font.
struct m4style;
std::string HtmlStyled(const m4style* style, const std::string& text);
// An image's tag with its data embedded (a data: address, so the page
// names no file): PNG, JPEG, GIF and BMP data by their first bytes, shown
// at width x height when they are above 0; empty for data of another kind
// (logged once).
std::string HtmlImage(const unsigned char* data, size_t size, int width, int height);
// The percent of the design width of a column (its table entry for 0 to
// 10 while the table is on).
int32_t HtmlPercent(int16_t column);

// One cell on medium 17 (the reply) or 21/24 (the text handle). The
// routine and argument are the cell's drill-down (medium 24).
void HtmlCell(const std::string& text, int16_t column, bool right, const std::string& routine,
              const std::string& argument);
// Row start and end; divider; header output at a page start; job end.
void HtmlRowStart(bool chartRow, int16_t height);
void HtmlRowEnd();
// The row end of medium 17 (the pending cell, then the row and its table
// closed) and of media 21 and 24 (the pending cell, then the row closed).
void FlushFormat();
void FlushFormatHandle();
void HtmlDivider(int16_t from, int16_t to, int16_t pattern);
// The row a divider opens when it starts the page (media 21 and 24).
void HtmlDividerRowStart();
void HtmlHeaderStart();
void HtmlHeaderOut();
void HtmlJobEnd();
