// The installation's default data ("DEFAULT.TXT" in the country folder):
// the values that start-up reads from it before any company exists.
//
// Stand-in until the default data is imported: the values come from the
// installation's settings blocks (records/m4blocks.h).
#pragma once

#include <cstdint>

// "VATLaw" of the company block ("CYBlock") of the default data; -1 when
// it has none.
int16_t GetDefaultVATLaw();
