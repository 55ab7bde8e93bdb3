// The installation's default data as the import layer reads it.
#pragma once

#include <cstdint>

// "VATLaw" of the company block ("CYBlock") of the installation's default
// data; -1 when it has none. The values come from the installation's
// settings blocks until the default data is imported.
int16_t GetDefaultVATLaw();
