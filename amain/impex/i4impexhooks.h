// What the import and export layer asks of the layers above it. The
// start-up seams fill the table (startup/m4seams.h); each member has a
// harmless default until then.
#pragma once

#include <cstdint>

struct ImpexHooks {
  // The current company's VAT law (-1: none known), which picks the
  // product's import folders.
  int16_t (*vatLaw)() = [] { return int16_t(-1); };
};
extern ImpexHooks gImpexHooks;
