// The product definition file "init.obj" in the QOB folder: which edition
// this installation is and which optional product features it carries.
//
// File (big-endian signed 16-bit words):
//   0 edition number (program type) | 2 index into the edition-name table
//   | 4 reserved, 0 | 6 feature-list marker (1; list read only when > 0)
//   | 8.. feature entries to the end of the file
// Feature entry: a 16-bit tag; tag 1 is followed by a 16-bit length and
// that many bytes of feature name. A tag of 0 or below, or the end of the
// file, ends the list; another positive tag is the tag alone.
#pragma once

#include "base/m4productcode.h"

// Reads "init.obj" and sets the product name, the edition-number text
// (UI string 1800), the product-name text (UI string 2800) and, for each
// feature N, the global booleans N and "proddef_"N with default state 2.
void InitProduct();
