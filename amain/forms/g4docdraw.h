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
// scaled into it, else unscaled and flipped upright); the second handle
// is not used. Medium 6 shows its placeholder in the screen preview. On the printer and the PDF media (1, 22, 25, 27) its PostScript
// goes into the document's PostScript stream: a prolog defining
// BeginEPSF/EndEPSF, the placement, the data between "%%BeginDocument"
// and "%%EndDocument", "EndEPSF". With no print pipe here the stream is
// a file next to the open PDF job's file (its name + ".ps", appended to);
// without a PDF job the PostScript goes nowhere (logged once).
void DoPrintEPSF(handle_dummy_struct* eps, handle_dummy_struct* second, const ValRect& target,
                 const ValRect& epsBounds, int16_t fit, int16_t medium);

// A picture of a document (kind: kDocPictKind, kDocEpsKind, kDocBmpKind,
// kDocPdfKind) in the screen preview: on the page the preview shows, in
// its window, the origin taken off; bitmaps and PDFs as images, EPS as a
// placeholder (a frame and its diagonals). flag 1 centres the image.
void ScreenDocPicture(int16_t kind, const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag);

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
