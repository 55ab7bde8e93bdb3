// Rounding of m4val amounts by a rule that callers assemble from company,
// currency or report settings.
#pragma once

#include <cstdint>

#include "values/m4val.h"

// A rounding rule, 32 bits passed by value (and carried by scripts and
// messages as these 32 bits); byte 0 is the lowest byte:
//   byte 0  decimals to keep: 0..6; any larger value (read unsigned)
//           leaves the number unchanged
//   byte 1  step: 0 plain rounding to the decimals; 1 halves (multiples of
//           5 in the place after the last decimal: 0.05 for 2 decimals);
//           2 quarters (multiples of 25 two places after it: 0.025 for 2
//           decimals); any other value leaves the number unchanged
//   byte 2  tie rule, what an exact half does: 0 half up (toward plus
//           infinity), 1 half down (toward minus infinity), 2 half to
//           even, 3 half to odd, 4 truncate always; any other value: exact
//           halves go toward zero, everything else to nearest
//   byte 3  symmetric flag: non-zero makes rules 0 and 1 act on the
//           magnitude (half away from zero, half toward zero)
typedef uint32_t roundoff_t;

constexpr uint8_t kRoundHalfUp = 0;
constexpr uint8_t kRoundHalfDown = 1;
constexpr uint8_t kRoundHalfEven = 2;
constexpr uint8_t kRoundHalfOdd = 3;
constexpr uint8_t kRoundTruncate = 4;

constexpr uint8_t kRoundStepNone = 0;
constexpr uint8_t kRoundStepHalves = 1;
constexpr uint8_t kRoundStepQuarters = 2;

constexpr roundoff_t MakeRoundoff(uint8_t decimals, uint8_t step, uint8_t tieRule, uint8_t symmetric) {
  return roundoff_t(decimals) | (roundoff_t(step) << 8) | (roundoff_t(tieRule) << 16) |
         (roundoff_t(symmetric) << 24);
}

// dst = src rounded by the rule; dst may be src. A blank stays blank.
void M4ValRound(const m4val* src, roundoff_t rule, m4val* dst);
// Rounds v in place to the decimals of byte 0 read as a signed byte (-1
// rounds to tens), by bytes 2 and 3; byte 1 is not read. The state is kept,
// so a negative value that rounds to zero is a negative zero. Decimals
// outside -23..6 leave v unchanged.
void DoM4ValRoundNoStep(m4val* v, roundoff_t rule);
