// Field types as script value types, for sorting and report values.
#pragma once

#include "vm/m4atom.h"

// The stack type that holds a field of the type (M4Type, by its base
// type); STYP_UNK for types without one.
stack_type M4TypeToStyp(int m4type);
