#include "forms/g4bisums.h"

std::vector<bi_sum> GetBISums(const bi_filter&, int16_t, int16_t, int16_t, uint8_t* notReady) {
  *notReady = 1;
  return {};
}

std::vector<m4val> GetBIDateRangeSums(const bi_filter&, const m4date&, const m4date&, int16_t, int16_t,
                                      uint8_t* notReady) {
  *notReady = 1;
  return {};
}

// The cube is never built here (the sums answer "not ready"), so no build
// is ever started.
bool InitBIIfNeeded(bool force) {
  (void)force;
  return false;
}
