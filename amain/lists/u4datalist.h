// The rows of a data list's area (big-endian): the row count (4), the
// last row's start (4), then the rows. A row: its whole length (4, this
// field included), a 16-bit value, the row text (length-byte string), two
// 16-bit values, then pairs of length-byte strings (column name, value)
// until the row's length is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct DataListRow {
  std::string text;
  std::vector<std::pair<std::string, std::string>> pairs;
};

// Calls visit for each row in order until it returns false. The area comes
// from scripts: a row length below the row head or past the area ends the
// walk, and a pair cut by the row's end is left out.
void WalkDataList(const uint8_t* area, size_t size, const std::function<bool(const DataListRow&)>& visit);
