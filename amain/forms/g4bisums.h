// Sums over the business-intelligence cube. The cube is not built here
// yet: every request answers "not ready" with no sums, as the cube's
// first build would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/m4val.h"

struct bi_filter;

// Starts building the cube when none was started yet, or a rebuild when
// force is set and the last build has finished; otherwise nothing. True
// when a build was started.
bool InitBIIfNeeded(bool force);
struct m4date;

struct bi_sum {
  m4val sum{};
  std::string key;
};

// Sums of the facts of the data set that pass the filter, one per group
// key; *notReady 1 (and no sums) while the cube is not built.
std::vector<bi_sum> GetBISums(const bi_filter& filter, int16_t grouping, int16_t valueKind, int16_t dataSet,
                              uint8_t* notReady);
// One sum per month-long period from start to end; the same flag.
std::vector<m4val> GetBIDateRangeSums(const bi_filter& filter, const m4date& start, const m4date& end,
                                      int16_t valueKind, int16_t dataSet, uint8_t* notReady);
