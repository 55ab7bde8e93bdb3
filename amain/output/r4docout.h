// Document output: the operations form documents print through (job and
// page bracketing, lines and frames on a label sheet, pictures, text
// areas, text and receipt printer options, the stored printer settings).
// Each one writes its report object when the thread sends report objects
// (a client then prints the document on its own printer, PDF or screen)
// and otherwise runs the document back end here. Unlike the report
// operations they write their objects even when the report is cancelled.
#pragma once

#include <cstdint>
#include <string>

#include "output/r4replaystate.h"

struct ValRect;
struct m4style;
struct m4val;
struct handle_dummy_struct;

// ---- The operations ----

// Starts a document job; the sending path always answers true.
bool DocStartJob(int16_t dialogMode, const std::string& title, const std::string& destination,
                 const std::string& codePage, bool preview, bool landscape);
void DocEndJob(int16_t unused = 0);
void DocStartPage(const std::string& pageName);
void DocEndPage();
void DocGrayText(int32_t textNumber);
void DocPictAtOffSet(int16_t picture, int16_t x, int16_t y);
// Once per label cell of the document's label grid, the rectangle moved
// by the cell's offset; nothing without label columns.
void PsDrawLine(const ValRect& rect, const m4val& width, bool flag);
void PsDrawFrame(const ValRect& rect, const m4val& width, int16_t frame);
// Pictures: the rectangle less the document origin; sent as a picture
// record in pieces of kPicturePieceBytes.
void PrintPICT(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium);
void PrintPDF(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium);
void PrintBMP(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium);
void PrintHTML(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium);
void PrintEPSF(handle_dummy_struct* eps, handle_dummy_struct* second, const ValRect& rect, const ValRect& box,
               int16_t flag, int16_t medium);
// A text area: the lines, the area, the style, the layout arguments in
// the order of DoFFA2 (first line, line heights, align, clip, wrap, row
// page), the row kind and the texts before and after.
void FFA2(const std::string* lines, int32_t count, const ValRect& area, const m4style& style, int16_t firstLine,
          handle_dummy_struct* heights, int16_t align, int16_t clip, int16_t wrap, int16_t rowPage,
          int16_t rowKind, const std::string& before, const std::string& after);
void SetPCOptions();
void SetReceiptPrinterOptions();
// Sends the report's stored printer settings to the client (nothing
// when this thread sends no report objects).
void SendPRecToClient(handle_dummy_struct* settings, bool flag);
void StartPrintDialogGroup();
void EndPrintDialogGroup();

// The end of a chart in a report: the chart's page and its cell at the
// column, sent (unless cancelled) or put into the HTML here.
void EndChartReport(const std::string& page, const std::string& cell, int16_t column);
