// The pipeline window's board as its column grid reads it: columns with
// their header items and the cards of each column. The board is filled
// where the pipeline is loaded (PipelineBoardOf); until the pipeline fill
// comes with the planner views a window's board is empty. Main thread only.
#pragma once

#include <vector>

#include "lists/u4listhead.h"

struct PipelineBoard {
  std::vector<pipeline_header_item> headers;
  std::vector<std::vector<pipeline_item>> cards;  // per column, top to bottom
};
// The board of window wn (made on first use); null outside 1..100.
PipelineBoard* PipelineBoardOf(int wn);
void ForgetPipelineBoard(int wn);

// The grid's rows (the longest column) and columns.
int CountColumnGridRows(int wn);
int CountColumnGridCols(int wn);
// The card at row and column; false when the cell is empty.
bool GetPipelineItem(int wn, int row, int column, pipeline_item* item);
// The header of a column; false when there is none.
bool GetPipelineHeaderItem(int wn, int column, pipeline_header_item* item);
