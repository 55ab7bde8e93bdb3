#include "records/m4helpers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4filelock.h"
#include "engine/d4types.h"
#include "records/m4setvalues.h"
#include "records/m4convert.h"

namespace {

struct Iso3166 {
  char two[3];
  char three[4];
};
// Sorted by the two-letter code.
constexpr Iso3166 kIso3166[] = {
#include "records/m4iso3166.inc"
};

}  // namespace

int CompM4Rect(const M4Rect* a, const M4Rect* b) {
  return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right ? 1 : 0;
}

int16_t M4abs(int16_t v) { return v < 0 && v != INT16_MIN ? int16_t(-v) : v; }

void ISO_3166_2_to_3(const hstring& code2, hstring& code3) {
  int index = 0;
  hstring text;
  GetStrSetFromID(627, code2, &index, text);
  if (index > 0) {
    code3 = text;
    return;
  }
  std::string two(code2.data() ? code2.data() : "", size_t(code2.length()));
  for (char& c : two) c = char(std::toupper(static_cast<unsigned char>(c)));
  const auto at = std::lower_bound(std::begin(kIso3166), std::end(kIso3166), two,
                                   [](const Iso3166& e, const std::string& key) { return e.two < key; });
  if (two.size() == 2 && at != std::end(kIso3166) && two == at->two) code3.copyc(at->three);
  else code3 = code2;
}
