#include "records/m4helpers.h"

#include "base/hstring.h"
#include "base/m4filelock.h"
#include "defs/d8types.h"
#include "records/m4convert.h"

int CompM4Rect(const M4Rect* a, const M4Rect* b) {
  return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right ? 1 : 0;
}

int16_t M4abs(int16_t v) { return v < 0 && v != INT16_MIN ? int16_t(-v) : v; }

void ISO_3166_2_to_3(const hstring& code2, hstring& code3) {
  unsigned char value[256];
  code2.topstr(reinterpret_cast<char*>(value), 255);
  unsigned char text[256];
  M4To2Str(value, M4StrSet, 255, text, 627);
  code3.copy_data(text + 1, text[0]);
}
