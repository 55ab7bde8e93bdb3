// Drawing of form documents on the job's medium: lines, frames, filled
// boxes, the grey background text, text areas (plain text, barcodes drawn
// as bars, QR codes) and pictures. PDF media (22, 25, 27) draw here; the
// printer and the screen preview draw through the print layer once it
// exists; text printers draw no graphics.
#pragma once

#include <cstdint>
#include <string>

struct m4style;
struct m4val;
struct ValRect;
struct handle_dummy_struct;

// A document rectangle of whole units.
ValRect DocIntRect(int top, int left, int bottom, int right);

void m4DrawLine(const ValRect& rect, const m4val& width, uint8_t flag = 0);
void m4DrawFrame(const ValRect& rect, const m4val& width, int16_t pattern = 0);
void m4FillBox(const ValRect& rect);
void DoDocGrayText(int textNo);

// Picture n by number (g4pixnum.h) with its top left at (x, y) of the
// page on the printer, the PDF media and in the screen preview (the
// origin taken off); in the screen window of a report being written and
// on the HTML media it goes into the current row at x as a column is
// placed. Other media,
// and a number that no picture has, draw nothing.
void DoDocPictAtOffSet(int16_t picture, int16_t x, int16_t y);
// An EPS picture whose bounding box is epsBounds placed at target (fit 1:
// stretched into it, else unscaled and upright with the bounding box's
// lower-left corner on the target's bottom-left); the second handle is
// not used. Medium 6 shows it in the screen preview, the printer renders
// it into the target, the PDF media embed it as an image at 300 dpi and
// the HTML media as an <img> of the current row; each is rendered by
// ghostscript in its safe mode (g4picrender.h). Data that do not render
// draw nothing (the preview shows its placeholder); other media draw
// nothing.
void DoPrintEPSF(handle_dummy_struct* eps, handle_dummy_struct* second, const ValRect& target,
                 const ValRect& epsBounds, int16_t fit, int16_t medium);
void DrawDocEps(const unsigned char* data, int32_t size, const ValRect& target, const ValRect& epsBounds,
                int16_t fit, int16_t medium);
// Where an EPS picture of bounds lands for target and fit (document units).
ValRect EpsPlacement(const ValRect& target, const ValRect& bounds, int16_t fit);
// The bounding box of EPS data as a rectangle: top the upper-right y, left
// the lower-left x, bottom the lower-left y, right the upper-right x; all
// zero without one.
ValRect EpsBoundsRect(const unsigned char* data, int32_t size);

// A picture of a document (kind: kDocPictKind, kDocEpsKind, kDocBmpKind,
// kDocPdfKind) in the screen preview: on the page the preview shows, in
// its window, the origin taken off; bitmaps and PDFs as images, EPS and
// PICT pictures rendered (a placeholder, a frame and its diagonals, when
// they do not render). flag 1 centres the image (EPS: fits it).
void ScreenDocPicture(int16_t kind, const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag);
// Picture data of a kind as PNG, JPEG or BMP data an image reader takes:
// PICT, PDF and EPS rendered at dpi (false, logged as what, when they do
// not render), the others as they are.
bool DecodedDocPicture(int16_t kind, const unsigned char* data, int32_t size, int dpi, const char* what,
                       std::string* png);
// An image (PNG, JPEG, GIF or BMP data) of a document rectangle on the
// HTML media: an <img> of the current row at the rectangle's left, at its
// size.
void HtmlDocPicture(const std::string& image, const ValRect& rect);

// The sum of the first count line heights (big-endian 16-bit values) of a
// text area; 0 without heights or for count 0 or less.
int16_t CalcLinePixelsDown(int16_t count, const unsigned char* heights, int32_t heightsLength);

// Draws the QR code of text into the area from its top-left corner; a text
// longer than one symbol of the style's version gives several symbols,
// each in a cell of its own, left to right and then downwards.
void PrintQRCode(const std::string& text, const ValRect& area, const m4style& style);

// The lines of a text area (display text, UTF-8): each line becomes what
// the style asks for (text, a barcode, a QR code) and is placed on the
// current medium. heights: the big-endian line heights of the whole area
// (may be null).
void DoFFA2(const std::string* lines, int count, const ValRect& area, const m4style& style, int16_t firstLineIndex,
            const unsigned char* heights, int32_t heightsLength, int16_t align, int16_t clipToArea,
            int16_t wrapInArea, int16_t rowPage, int16_t rowKind, const std::string& before,
            const std::string& after);
