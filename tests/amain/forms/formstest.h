// What the document drawing tests share: a document rectangle from four
// numbers.
#pragma once

#include "values/m4val.h"

namespace formstest {

inline ValRect Rect(double top, double left, double bottom, double right) {
  ValRect r;
  SetM4Val(&r.t, top);
  SetM4Val(&r.l, left);
  SetM4Val(&r.b, bottom);
  SetM4Val(&r.r, right);
  return r;
}

}  // namespace formstest
