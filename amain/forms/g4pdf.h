// PDF output of reports and documents (media 22, 25 and 27): the one PDF
// job of the process with its file, pages and page footers; text in the
// 14 built-in fonts or embedded font files, in an 8-bit encoding chosen
// from the document or the language; lines, frames, filled boxes, report
// dividers and pictures. libharu does the writing; it is loaded at the
// first job ("PDF output is not available: ..." once when it is missing,
// and the job is refused).
//
// Document coordinates are points with y growing downwards; the page is
// A4 (595 x 842, landscape 842 x 595) and y is flipped against the page
// height when drawn.
//
// One job exists at a time in the process: the thread that opens it owns
// it until it ends; another thread's job start waits for that end (as
// long as its own report is not cancelled). Every drawing operation does
// nothing on a thread that does not own the open job.
#pragma once

#include <cstdint>
#include <string>

struct m4style;
struct m4val;
struct ValRect;
struct handle_dummy_struct;

// ---- Jobs and pages ----

// Opens the PDF job of a report or document called name; false when the
// file was refused or cancelled, or libharu is missing (the thread's report
// is then cancelled).
bool PdfRpStartJob(const char* name, int unused = 0);
// A document job: joins the job this thread has open, else opens one.
bool PdfDocStartJob(int16_t jobKind, const char* name);
void PdfStartPage();
void PdfDocStartPage(const char* pageName);
// The page footer of a report page (page text and program name).
void PdfEndPage(int16_t unused, bool forDocument);
void PdfDocEndPage();
// Saves the file and closes the job (nothing while PdfKeepOpen is set).
void PdfEndJob();
// How many of the calling thread's jobs ended with a file that could not
// be written: a caller compares it before and after a run to know whether
// the run's PDF is there.
int PdfFilesNotWrittenHere();
// Whether the calling thread has the PDF job open.
bool PdfJobOpenHere();
// Whether any thread has a PDF job open.
bool PdfAnyJobOpen();
// The file name of the open job (empty without one).
std::string PdfJobFileName();
// The page size of the open job, in points.
float PdfJobPageHeight();

// The multi-document flag: while set, ending a job keeps the file open.
void SetPdfKeepOpen(bool keep);
bool PdfKeptOpen();
// At the end of a script run whose documents went into one PDF (the
// "EnMultiDocPdf" switch) and whose PDF is still open: the file is ended.
// A client that plays the documents ends the job it made; here the PDF job
// ends.
void EndRunMultiDocPdf();
// The file name a script set in advance (SETDOCUMENTFILENAME); empty for
// none. Kept for the process, at most 255 bytes.
void SetPdfPresetName(const std::string& name);
std::string PdfPresetName();
// The numbering of temporary PDF files (0: not numbered).
void SetPdfTempCounter(int16_t counter);
int16_t PdfTempCounter();

// Whether a file name for a PDF may be written: a relative path without
// ".." segments (inside the data folder), or an absolute path from a local
// run that serves no client.
bool PdfFileNameAllowed(const std::string& name);

// ---- Text ----

// The encoding name for the current document ("CP1252", ...); unchanged
// for an unknown encoding type.
void SetEncStr(std::string* name);
// The PDF font of a style: true when an embedded font file is used (its
// text is then UTF-8). size is the style's size (left when it gives none).
bool getPdfFontName(const m4style* style, std::string* fontName, float* size);
// A family name and face (0 plain, 1 bold, 2 italic, 3 bold italic) to the
// nearest of the 14 built-in fonts.
void nearestpdffont(std::string* fontName, int16_t face);
// Text at (x, y) in PDF points, y upwards. align 0 left, 1 centred in
// width, -1 right-aligned ending at x. Several lines at line feeds.
void pdfPrintM4Str(float x, float y, int16_t align, float width, float areaHeight, int16_t overstrike,
                   const std::string& text, const m4style* style, bool avoidOverlap, bool cutToWidth, int16_t wrap);
void pdfPrintM4Str2(float x, float y, int16_t align, float width, float areaHeight, int16_t overstrike,
                    const std::string& text, const m4style* style, bool avoidOverlap, bool cutToWidth, int16_t wrap);
// A report string at a report column on the current report line. With
// cutToWidth and a second column given negated (below -1), the text is cut
// to end at that column, as on paper and on the screen.
void PdfDrawM4Str(int16_t, int16_t column, int16_t column2, bool rightAligned, int16_t overstrike, bool cutToWidth, uint8_t,
                  const std::string& text, const m4style* style);
// One line of a document text area; offset is the height of the area's
// lines above it.
void PdfFFA2(const std::string& text, const ValRect& area, const m4style* style, int16_t offset, int16_t align,
             int16_t clipToArea, int16_t wrapInArea);
// The grey background text (user-interface text textNo) of a page.
void PdfDocGrayText(int textNo);

// ---- Lines, boxes, dividers, pictures ----

void DoPdfDrawLine(const ValRect& rect, const m4val& width, uint8_t unused = 0);
void DoPdfDrawFrame(const ValRect& rect, const m4val& width, uint8_t unused = 0, int16_t pattern = 0);
void DoPdfFillBox(const ValRect& rect);
// A report divider from one report column to another at the report's
// vertical position y; pattern 4 grey, 6 heavy, others black.
void PdfDrawDivider(int16_t fromColumn, int16_t toColumn, int16_t y, int16_t pattern);
// A JPEG, PNG or 24-bit BMP picture with its top-left corner at the
// rectangle's; fit scales it to the rectangle. Damaged data draws nothing
// (logged). The data are not changed.
void PrintImageToPdf(const unsigned char* data, int32_t length, const ValRect& rect, int16_t fit);
void PrintImageToPdf(handle_dummy_struct* image, const ValRect& rect, int16_t fit);
