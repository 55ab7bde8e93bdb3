#include "values/m4round.h"

using namespace m4val_detail;

void DoM4ValRoundNoStep(m4val* v, roundoff_t rule) {
  int decimals = int8_t(rule & 0xFF);
  uint8_t tieRule = uint8_t(rule >> 16);
  bool symmetric = (rule >> 24) != 0;
  if (decimals > kM4ValDecimals - 1 || decimals < -(kM4ValIntDigits - 1)) return;

  // The rounding digit is nibble 24 + decimals; in the digit field it sits
  // at bit `shift`, the later digits below it, the kept digits above.
  int shift = 4 * (kM4ValDecimals - 1 - decimals);
  u128 d = Digits(v);
  unsigned roundDigit = unsigned(d >> shift) & 0xF;
  bool laterDigits = (d & ((u128(1) << shift) - 1)) != 0;
  u128 kept = (d >> (shift + 4)) << (shift + 4);
  bool negative = TestNegVal(v);

  bool up;
  if (tieRule == kRoundTruncate) {
    up = false;
  } else if (roundDigit != 5) {
    up = roundDigit > 5;
  } else if (laterDigits) {
    up = true;
  } else {
    unsigned lastKept = unsigned(kept >> (shift + 4)) & 0xF;
    switch (tieRule) {
      case kRoundHalfUp: up = !negative || symmetric; break;
      case kRoundHalfDown: up = negative && !symmetric; break;
      case kRoundHalfEven: up = (lastKept & 1) != 0; break;
      case kRoundHalfOdd: up = (lastKept & 1) == 0; break;
      default: up = false; break;
    }
  }
  if (up) {
    bool carry;  // a carry beyond nibble 0 is lost
    kept = BcdAdd(kept, u128(1) << (shift + 4), &carry);
  }
  SetDigits(v, kept, M4ValState(v));
}

void M4ValRound(const m4val* src, roundoff_t rule, m4val* dst) {
  CopyM4Val(dst, src);
  uint8_t decimals = uint8_t(rule & 0xFF);
  uint8_t step = uint8_t(rule >> 8);
  if (decimals > kM4ValDecimals - 1 || M4ValBlankTest(src)) return;
  if (step == kRoundStepNone) {
    DoM4ValRoundNoStep(dst, rule);
    return;
  }
  if (step != kRoundStepHalves && step != kRoundStepQuarters) return;
  // Halves and quarters: round m times the value to one decimal less, then
  // divide by m again. Both the product and the quotient are exact here.
  m4val factor, scaled;
  SetM4IntVal(&factor, step == kRoundStepHalves ? 2 : 4);
  (void)MulM4Val(src, &factor, &scaled);
  roundoff_t oneLess = (rule & 0xFFFFFF00u) | uint8_t(int8_t(decimals) - 1);
  DoM4ValRoundNoStep(&scaled, oneLess);
  (void)DivM4Val(&scaled, &factor, dst);
}
