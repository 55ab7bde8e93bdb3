// The pipeline window's buffer and the board its column grid reads:
// columns with their header items and the cards of each column.
//
// The buffer (big-endian; strings as a 4-byte length, the bytes and a pad
// byte after an odd length, every field at an even position): column
// count C, row count R, C column headers (caption, first value, first
// comment, second value, second comment, colour number, card count), then
// the cards of column 0, of column 1, ... (kind; for kinds 0..2 a number,
// for kind 3 a record id string; caption, value, customer and user
// strings; icon number, 16-bit unread flag, tag, an 8-byte date of 16-bit
// day, month and year, spare). The buffer comes from the scripts: it is
// read with the message reader, which stops at the end and at an
// unaligned field; what was read before stays on the board and the fault
// is logged once per window and load. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "lists/u4listhead.h"

class hstring;
struct mem_reader;

struct PipelineBoard {
  std::vector<pipeline_headeritem> headers;
  std::vector<std::vector<pipeline_item>> cards;  // per column, top to bottom
  int32_t rows = -1;  // the buffer's row count R; -1: the longest column
  std::vector<uint8_t> buffer;  // the window's pipeline buffer as stored
};
// The board of window wn (made on first use); null outside 1..100.
PipelineBoard* PipelineBoardOf(int wn);
void ForgetPipelineBoard(int wn);

// The grid's rows (the buffer's R, or the longest column of a board made
// without a buffer) and columns.
int CountColumnGridRows(int wn);
int CountColumnGridCols(int wn);
// The card at row and column; false when the cell is empty.
bool GetPipelineItem(int wn, int row, int column, pipeline_item* item);
// The header of a column; false when there is none.
bool GetPipelineHeaderItem(int wn, int column, pipeline_headeritem* item);

// Reads one card at the reader's position into item (texts cut to their
// capacities at a character boundary) and leaves the reader after it.
void Do_GetPipelineItem(pipeline_item* item, mem_reader& reader);
// Reads a buffer into board; false when the buffer was damaged or cut
// short (the board keeps what was read before).
bool ReadPipelineBuffer(const uint8_t* bytes, int32_t size, PipelineBoard* board);

// Replaces the window's buffer with a copy of bytes (none for an empty
// buffer) and reads it into the board; logs a damaged buffer once.
void SetPipelineBuffer(int wn, const uint8_t* bytes, int32_t size);
// "PutPipelineArea": the buffer a script delivers; the window is
// repainted with its lists reloaded, the scroll extents are kept.
void PutPilelineArea(int wn, const uint8_t* bytes, int32_t size);
// Fills the window's buffer through "FillPipelineOverviewClient" (or
// starts "FillPipelineOverviewClientAsync"); after a synchronous fill the
// last row scroll control (kind 16) gets 87 pixels a row and the last
// column scroll control (kind 107) 240 a column, and the lists reload.
// Nothing while the thread waits for the server.
void FillPipelineOverviewW(int wn);
// Sets the unread flag of every record card of the record id in the
// window's buffer in place (00 00 read, 00 01 unread); no repaint.
void PunchPipelineItem(int wn, bool unread, const hstring& recid);
