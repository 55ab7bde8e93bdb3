// Field types as script value types and back: report variables and
// selections, text backups, field editing and array sorting.
#pragma once

#include "engine/d4types.h"
#include "vm/m4atom.h"

// The stack type that holds a field of the type (by its base type);
// STYP_UNK for types without one and for values outside the field types.
stack_type FieldToStackType(int m4type);
// The same without booleans and 64-bit unsigned fields (STYP_UNK for
// both): the value types report variables of a field take.
stack_type M4TypeToStyp(int m4type);
// The field type of a stack type; 0 (no type) for stack types without
// one.
M4Type StackToFieldType(stack_type type);
