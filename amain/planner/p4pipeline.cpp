#include "planner/p4pipeline.h"

#include <algorithm>
#include <map>

namespace {
std::map<int, PipelineBoard> g_boards;  // main thread only
}  // namespace

PipelineBoard* PipelineBoardOf(int wn) {
  if (wn < 1 || wn > 100) return nullptr;
  return &g_boards[wn];
}

void ForgetPipelineBoard(int wn) { g_boards.erase(wn); }

int CountColumnGridRows(int wn) {
  auto it = g_boards.find(wn);
  if (it == g_boards.end()) return 0;
  size_t rows = 0;
  for (const auto& column : it->second.cards) rows = std::max(rows, column.size());
  return int(rows);
}

int CountColumnGridCols(int wn) {
  auto it = g_boards.find(wn);
  return it == g_boards.end() ? 0 : int(it->second.headers.size());
}

bool GetPipelineItem(int wn, int row, int column, pipeline_item* item) {
  auto it = g_boards.find(wn);
  if (it == g_boards.end() || row < 0 || column < 0 || size_t(column) >= it->second.cards.size()) return false;
  const auto& cards = it->second.cards[size_t(column)];
  if (size_t(row) >= cards.size()) return false;
  *item = cards[size_t(row)];
  return true;
}

bool GetPipelineHeaderItem(int wn, int column, pipeline_header_item* item) {
  auto it = g_boards.find(wn);
  if (it == g_boards.end() || column < 0 || size_t(column) >= it->second.headers.size()) return false;
  *item = it->second.headers[size_t(column)];
  return true;
}
