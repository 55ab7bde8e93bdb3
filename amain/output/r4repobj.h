// Replaying a report-object stream: each item is read and the matching
// operation of the report output runs on this thread's medium, as if the
// report ran here.
//
// The bytes come from a server or a file, so nothing in them stops the
// program: a code that cannot be read, an item that runs past the end or
// is out of step, refuses the rest of the chunk and cancels the report
// (logged with the offset). File names that arrive in a stream must be
// plain names (no folder, no ".."); their files land in "Export/".
#pragma once

#include <cstdint>
#include <string>

// Plays one block of a report-object stream on the calling thread's
// medium. *cancelled (when given) becomes 1 when the run stops because the
// report was cancelled (by the user or by a bad item); it is never
// cleared. *version is the caller's stream version: 2 for streams from a
// server, header and footer areas and printer passes, 0 for saved reports
// and document previews; item 74 changes it and the caller keeps it for
// its later blocks (null: 2 for this run only). A printer pass of the
// print view (PrinterReplayPass) starts at the job's replay position and
// stops before a second job.
void DoRepObj(const void* data, int size, unsigned char* cancelled, int32_t* version);
// Chunks and bytes taken so far (tests).
int64_t RepObjChunksTaken();
int64_t RepObjBytesTaken();
// The stream version at the end of the thread's last run.
int32_t ReplayStreamVersion();

struct handle_dummy_struct;
struct ValRect;

// Draws a document picture here by its target medium (kind 0 PICT, 1
// EPS, 2 BMP, 3 PDF, 4 HTML) through the operations below; on the screen
// (medium 6) into the window being drawn, HTML as a live web view.
void DrawDocPicture(int16_t kind, const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag,
                    int16_t medium);
// A stored picture (PICT or BMP data in any image format the print layer
// reads) or a PDF page into a report rectangle: on a PDF target medium into
// the PDF, on the printer (PICT, BMP) onto the page; elsewhere (the screen)
// not drawn, logged once. The flag fits the picture into the rectangle.
void DoPrintPICT(const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag, int16_t medium);
void DoPrintBMP(const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag, int16_t medium);
void DoPrintPDF(const unsigned char* data, int32_t size, const ValRect& rect, int16_t flag, int16_t medium);
// The local end of a chart in a report: the page (its "#ResourceFolder#"
// made the resource folder's URL) goes before the report's HTML text and
// the cell into the row at the column (media 21 and 24).
void DoEndChartReport(const std::string& page, const std::string& cell, int16_t column);
// The report-object file of medium 23: the objects of the thread's report
// appended to "tmp/<repname>.obj" (the wire's file sink; takes the
// handle).
void ReportObjectsToFile(handle_dummy_struct* objects, unsigned char last);
