#include "builtins/b4table.h"

#include <array>

const BuiltinRow kBuiltinRows[] = {
#include "builtins/b4table.inc"
};

const int kBuiltinRowCount = int(sizeof kBuiltinRows / sizeof kBuiltinRows[0]);

namespace {

constexpr int kFirstFamily = 0x80;
constexpr int kFamilySpan = 9;  // 0x80 .. 0x88

// Row number + 1 of the first row of each pair, 0 when none.
using PairIndex = std::array<std::array<int16_t, 256>, kFamilySpan>;

const PairIndex& pair_index() {
  static const PairIndex index = [] {
    PairIndex built{};
    for (int i = kBuiltinRowCount - 1; i >= 0; i--)
      built[kBuiltinRows[i].family - kFirstFamily][kBuiltinRows[i].index] = int16_t(i + 1);
    return built;
  }();
  return index;
}

}  // namespace

const BuiltinRow* FindBuiltinRow(int family, int index) {
  if (family < kFirstFamily || family >= kFirstFamily + kFamilySpan || index < 0 || index > 255) return nullptr;
  int row = pair_index()[family - kFirstFamily][index];
  return row ? &kBuiltinRows[row - 1] : nullptr;
}
